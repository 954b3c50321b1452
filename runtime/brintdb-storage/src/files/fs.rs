//! The file seam of the runtime packages: every file the engine opens
//! (columns, tombstones, manifests, logs, the journal) goes through these
//! names. On a native target they are `std::fs` itself, so files and their
//! formats are what the operating system gives; in the browser
//! (`wasm32-unknown-unknown`) they are blobs of `store` keyed by path, with
//! the same API and errors, and syncs that do nothing.

#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
pub use std::fs::{
    DirEntry, File, FileType, Metadata, OpenOptions, ReadDir, create_dir_all, exists, metadata, read, read_dir, remove_dir_all,
    remove_file, rename, write,
};

#[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
pub use crate::files::blob_fs::{
    DirEntry, File, FileType, Metadata, OpenOptions, ReadDir, create_dir_all, exists, metadata, read, read_dir, remove_dir_all,
    remove_file, rename, write,
};

/// Flushes the directory entry of a path (its creation or a rename into it);
/// nothing to do in the browser.
pub use crate::files::file_io::sync_parent_dir;
