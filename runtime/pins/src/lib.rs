//! Compiles to nothing: this package exists for its manifest, which pins
//! the crates generated packages use into the workspace's lock file.
