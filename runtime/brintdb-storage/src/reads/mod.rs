//! The read side of a model store, written once for every model: which rows a
//! scan visits (`scan`), the scan and page reads (`views`, with `top_rows`
//! for sorted pages), the plan of a list read over them and the indexes
//! (`lists`), the equality finders of the indexes (`finders`), read
//! snapshots (`snapshot`) and the holders a record decode reads from
//! (`column_holders`, `column_reads`). Above `files` and `indexes`, below
//! `engine`.
//!
//! Invariants: a read takes `&self` and never writes a file; it sees only
//! rows below the row count it started from (its snapshot), so a concurrent
//! append is invisible to it; a borrowed value or an exported mapping stays
//! valid for as long as its borrow or export lives, even across a compaction.

pub(crate) mod scan;
pub mod views;
pub mod lists;
pub mod finders;
pub(crate) mod top_rows;
pub(crate) mod column_holders;
pub(crate) mod column_reads;
pub(crate) mod snapshot;
