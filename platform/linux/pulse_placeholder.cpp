// Placeholder so the library has a source until the sound code lands.
