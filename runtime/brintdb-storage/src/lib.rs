//! Column files, tombstones, snapshots, manifests and the data-directory lock.
//!
//! The modules are grouped by concern, in layers that name only the ones
//! below them: `files` (the files of a model's directory and the reading of
//! their bytes), `indexes` (the in-memory maps), `reads` (scans, pages and
//! finders) and `engine` (the write, commit and recovery order). Each folder's `mod.rs` says what it owns
//! and the invariants it keeps, and each module opens with its own. The
//! byte formats of every file written here are described in
//! `runtime/FORMATS.md`.

pub mod engine;
mod files;
mod indexes;
mod reads;

// The modules generated stores name keep their paths at the crate root.
pub use files::fs;
pub use files::store;
pub use files::persist;
pub use indexes::index_entries;
pub use engine::writes;
pub use engine::maintain;
pub use engine::compact;
pub use engine::sequence;
pub use engine::junction;
pub use reads::views;
pub use reads::lists;
pub use reads::finders;
pub use files::decode;
pub use files::damage;

pub use engine::change_kind::{ChangeKind, UnknownChangeKind};
pub use reads::column_holders::{Borrowed, ColumnHolders, Gathered, GatheredColumn, Readers};
pub use reads::column_reads::{FixedReads, VariableReads};
pub use files::export::ColumnExport;
pub use indexes::id_map::{IdEntry, IdMap, IdSlot, IdsOf, RowIds, TagRows};
pub use files::fixed::{BufferedFixedColumn, FixedColumn, FixedColumnReader, FixedRun};
pub use indexes::index_key::{
    IndexHasher, IndexKey, IndexMap, IndexSet, bytes_key, composite_key, display_key, optional_key, text_key, with_key,
};
pub use indexes::index_sets::{
    HashIndex, IdBag, IdCow, IdHashSet, IdHashIter, IdItem, IdRef, IdSet, InlineIds, InlineIdsIter, OrderedIds, OrderedIndex, UniqueIndex, Versions,
};
pub use files::large_pages::{LargePages, LargeVec};
pub use indexes::ordered_map::{KeyIds, KeyIdsIter, OrderedMap};
pub use engine::record_json::{log_json, log_json_into};
pub use indexes::live_rows::{LiveRows, LiveRowsIter};
pub use files::lock::DirLock;
pub use files::opening::OpenedFiles;
pub use engine::rebuild::{
    RebuildTask, StoreRebuild, extend_hash_index, hash_index_pass, ordered_index_pass, rebuild_identity, rebuild_identity_live,
    run_rebuild,
};
pub use files::manifest::{ColumnKind, ColumnMetadata, ColumnType, Manifest, ManifestSaves, RowAnchor, VersionRefusal};
pub use reads::scan::{current_rows, live_count};
pub use reads::snapshot::Snapshot;
pub use files::tombstones::{Tombstones, TombstonesReader};
pub use reads::top_rows::TopRows;
pub use indexes::unique_map::{UniqueIds, UniqueMap};
pub use engine::upkeep::{Compaction, DEAD_PER_LIVE, Deferred, Upkeep};
pub use files::variable::{BufferedVariableColumn, VariableColumn, VariableColumnReader};
// The filtered, sorted page that every model's list reads go through.
pub use reads::views::with_page;
