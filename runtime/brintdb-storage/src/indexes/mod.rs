//! The in-memory maps a model store rebuilds at open and keeps current on
//! every write: id → newest row and, for an id of more than one version, id
//! → row versions (`id_map`), unique keys (`unique_map`, an integer id's
//! by tag in `tag_table`), ordered keys
//! (`ordered_map`, sorted in batches by `radix`), the index key encoding
//! (`index_key`), the id sets kept under a key (`index_sets`), the write side
//! every model's indexes share (`index_entries`), the set of current rows
//! (`live_rows`), what a finder asks of an index (`probe`), the table sized
//! to its entries that holds a map's entry for nearly every row
//! (`flat_map`) and the order a large hash table is filled in (`slot_order`).
//! Above `files`, below `reads` and `engine`.
//!
//! Invariants: nothing here is written to disk; every map is a function of the
//! committed rows and is rebuilt from them at open, so a map may be lost but
//! never be the only copy of a fact; a write updates every map of its model
//! before the write returns.

pub(crate) mod flat_map;
pub(crate) mod id_map;
pub(crate) mod unique_map;
pub(crate) mod tag_table;
pub(crate) mod ordered_map;
pub(crate) mod index_sets;
pub(crate) mod index_key;
pub mod index_entries;
pub(crate) mod radix;
pub(crate) mod live_rows;
pub(crate) mod slot_order;
pub(crate) mod probe;
