//! Column files, tombstones, snapshots, manifests and the data-directory lock.
//!
//! The byte formats of every file written here are described in
//! `runtime/FORMATS.md`; each module opens with the invariants it keeps.

#[cfg(any(all(target_arch = "wasm32", target_os = "unknown"), test))]
mod blob_fs;
mod borrow;
mod change_kind;
mod column_holders;
mod column_reads;
pub mod compact;
pub mod decode;
pub mod engine;
mod export;
mod file_io;
pub mod finders;
mod fixed;
mod gather;
mod hint;
mod id_map;
pub mod fs;
pub mod index_entries;
pub mod junction;
pub mod maintain;
mod index_key;
mod index_sets;
mod large_pages;
mod ordered_map;
mod live_rows;
mod lock;
mod manifest;
pub mod persist;
mod read_map;
mod radix;
mod record_json;
mod rebuild;
mod scan;
pub mod sequence;
mod snapshot;
pub mod store;
pub mod views;
mod tombstones;
mod top_rows;
mod upkeep;
mod unique_map;
mod variable;
pub mod writes;

pub use change_kind::{ChangeKind, UnknownChangeKind};
pub use column_holders::{Borrowed, ColumnHolders, Gathered, Readers};
pub use column_reads::{FixedReads, VariableReads};
pub use export::ColumnExport;
pub use id_map::{IdEntry, IdMap, IdSlot};
pub use fixed::{BufferedFixedColumn, FixedColumn, FixedColumnReader, FixedRun};
pub use index_key::{
    IndexHasher, IndexKey, IndexMap, IndexSet, bytes_key, composite_key, display_key, optional_key, text_key, with_key,
};
pub use index_sets::{
    HashIndex, IdBag, IdSet, InlineIds, InlineIdsIter, OrderedIds, OrderedIndex, UniqueIndex, Versions,
};
pub use large_pages::{LargePages, LargeVec};
pub use ordered_map::{KeyIds, KeyIdsIter, OrderedMap};
pub use record_json::{log_json, log_json_into};
pub use live_rows::{LiveRows, LiveRowsIter};
pub use lock::DirLock;
pub use rebuild::{
    RebuildTask, StoreRebuild, extend_hash_index, hash_index_pass, ordered_index_pass, rebuild_identity, rebuild_identity_live,
    run_rebuild,
};
pub use manifest::{ColumnKind, ColumnMetadata, ColumnType, Manifest, ManifestSaves, RowAnchor};
pub use scan::{current_rows, live_count};
pub use snapshot::Snapshot;
pub use tombstones::{Tombstones, TombstonesReader};
pub use top_rows::TopRows;
pub use unique_map::{UniqueIds, UniqueMap};
pub use upkeep::{Deferred, Upkeep};
pub use variable::{BufferedVariableColumn, VariableColumn, VariableColumnReader};
// The filtered, sorted page that every model's list reads go through.
pub use views::with_page;
