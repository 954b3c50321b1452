//! Column files, tombstones, snapshots, manifests and the data-directory lock.
//!
//! The byte formats of every file written here are described in
//! `runtime/FORMATS.md`; each module opens with the invariants it keeps.

mod borrow;
pub mod engine;
mod export;
mod file_io;
mod fixed;
mod index_key;
mod lock;
mod manifest;
pub mod persist;
mod read_map;
mod snapshot;
pub mod store;
mod tombstones;
mod variable;

pub use export::ColumnExport;
pub use fixed::{BufferedFixedColumn, FixedColumn, FixedColumnReader};
pub use index_key::{IndexHasher, IndexMap, IndexSet, with_key};
pub use lock::DirLock;
pub use manifest::{ColumnKind, ColumnMetadata, ColumnType, Manifest, RowAnchor};
pub use snapshot::Snapshot;
pub use tombstones::{Tombstones, TombstonesReader};
pub use variable::{BufferedVariableColumn, VariableColumn, VariableColumnReader};
