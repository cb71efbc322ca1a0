// Placeholder so the library has a source until the core code lands.
