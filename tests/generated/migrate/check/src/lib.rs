// The destination core is the dependency under test.
