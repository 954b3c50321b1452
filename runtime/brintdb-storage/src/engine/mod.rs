//! The write, commit and maintenance order of a model store, written once
//! over the traits a generated store implements: the store core (`model`:
//! [`ModelFiles`], [`ModelStore`], the commit and checkpoint order, the
//! rollback cut, the log framing), the log as a store writes it (`row_log`),
//! one row version's append (`writes`, with its log record in `record_json`
//! and its change kind in `change_kind`), checkpoints, compaction and
//! recovery at open (`maintain`, `upkeep`, `compact`, with the rewrite
//! beside the writer in `rewrite`), the rebuild of the maps at open
//! (`rebuild`), auto-increment counters (`sequence`) and the files of a
//! junction (`junction`).
//!
//! Invariants (the crash order): the log record of a write, or its
//! transaction's journal frame, is written before any column; every column
//! before the tombstone byte; a checkpoint syncs the columns, then the
//! tombstones, and only then empties the log; an open cuts what no anchor or
//! log record covers and refuses, naming the file, a committed row it cannot
//! account for.

// The store core that the other engine modules and generated stores build on.
mod model;
pub use model::*;
// Read at a snapshot: generated stores name them here.
pub use crate::reads::snapshot::{IdRows, versions_of, visible_rows, visible_version};

pub(crate) mod row_log;
pub mod writes;
pub(crate) mod record_json;
pub(crate) mod change_kind;
pub mod maintain;
pub(crate) mod upkeep;
pub mod compact;
pub mod rewrite;
pub(crate) mod rebuild;
pub mod sequence;
pub mod junction;
