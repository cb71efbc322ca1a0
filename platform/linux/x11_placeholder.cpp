// Placeholder so the library has a source until the X11 code lands.
