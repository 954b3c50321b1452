//! The files of a model's directory and the seam every file goes through.
//!
//! Owns: the column files (`fixed`: `width` bytes per row; `variable`: a
//! data file and 16-byte offset entries), the tombstone file that anchors the
//! row count, a model's files opened together (`opening`), `manifest.json`,
//! the data directory's lock, and the file seam (`fs`, `file_io`) with its
//! browser backends (`blob_fs`, `store`, `persist`); and what reading a
//! column's bytes takes: mapped and borrowed point reads (`read_map`,
//! `borrow`, with the prefetches of `hint`), bulk gathers of a column's
//! values (`gather`), the decoding of stored values and log entries
//! (`decode`), the column exports Arrow consumers keep (`export`), the
//! buffers scans hand back for reuse (`scratch`) and the allocator of the
//! maps' large arrays (`large_pages`). The lowest layer: nothing here names
//! `indexes`, `reads` or `engine`.
//!
//! Invariants: rows are append-only, so a row below a file's row count never
//! changes until a compaction rewrites the file whole; the tombstone file is
//! the row-count anchor, never longer than a column that was synced before it;
//! a manifest is replaced by a rename after its contents are synced; every
//! positional read and write takes its offset from the caller, so reader
//! handles on other threads share no cursor. The byte formats are in
//! `runtime/FORMATS.md`.

pub mod fs;
pub(crate) mod file_io;
#[cfg(any(all(target_arch = "wasm32", target_os = "unknown"), test))]
pub(crate) mod blob_fs;
pub mod store;
pub mod persist;
pub(crate) mod lock;
pub(crate) mod fixed;
pub(crate) mod variable;
pub(crate) mod tombstones;
pub(crate) mod manifest;
pub(crate) mod opening;
pub(crate) mod scratch;
pub(crate) mod hint;
pub(crate) mod gather;
pub(crate) mod borrow;
pub(crate) mod read_map;
pub(crate) mod export;
pub mod decode;
pub(crate) mod large_pages;
