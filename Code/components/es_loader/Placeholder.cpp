// Removed once the loader has sources of its own.
