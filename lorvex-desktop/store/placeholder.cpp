// Keeps the library non-empty while the store is being built.
