//! A model store's append of one row version, written once for every model.
//!
//! The order every append keeps: the log record first, then every column,
//! the tombstone byte last (the row-count anchor that recovery trusts). A
//! write outside a transaction writes its log record through at once, synced
//! as the log's policy asks: the one write and the one sync of the write. Its
//! column values and tombstone stay in memory, where reads find them, until
//! the store's next checkpoint writes them, each file in one write, before
//! it empties the log (or until they pass [`HELD_BYTES`]): the log holds the
//! row until then, and an open writes it again from there. A transaction's
//! write only buffers its record (or keeps the record for the commit to make
//! it from). Its commit takes the records out of the log's buffer for the
//! transaction journal, which makes them durable with the commit record in
//! one write and one sync, and only then writes the staged columns and
//! tombstones (the rows held before it with them), unsynced: until the
//! store's next checkpoint syncs them, the journal holds those rows. An
//! append that fails is undone before it returns: the files go back to the
//! rows they had and the log to its length before, so a reopen does not redo
//! half a row.

use std::io;

use crate::{ChangeKind, FixedColumn, Upkeep};
use crate::engine::{self, ModelRows, ModelStore, Prior};
use crate::engine::maintain::ModelUpkeep;

pub use crate::engine::row_log::RowLog;

/// A model store's rows with the log its versions go to first.
pub trait ModelLog<Id: 'static>: ModelRows<Record: serde::Serialize> + ModelUpkeep<Id> {
    /// The model's name, which tags its log records.
    const MODEL: &'static str;
    /// The store's log, as its maintenance borrows it.
    #[inline]
    fn row_log(&mut self) -> &mut dyn RowLog {
        self.state().log
    }
    /// The rows the store holds, written or staged: the next row's index.
    #[inline]
    fn row_count_mut(&mut self) -> &mut usize {
        self.state().row_count
    }
    /// The record's JSON, as its log record carries it, appended to `out`.
    fn record_json_into(record: &Self::Record, out: &mut Vec<u8>) {
        crate::log_json_into(out, record).expect("Failed to serialize record");
    }
    /// The record's JSON, as its log record carries it.
    fn record_json(record: &Self::Record) -> Vec<u8> {
        let mut out = Vec::with_capacity(128);
        Self::record_json_into(record, &mut out);
        out
    }
}

/// The most bytes of column values and tombstones a store keeps in memory
/// between checkpoints: a write that takes it past them writes them to the
/// files (unsynced; the log still holds their rows), so a checkpoint
/// interval of large records costs no more memory than this.
pub const HELD_BYTES: usize = 1 << 20;

/// Logs one row version at the store's row count, which it leaves as it is,
/// and appends it to the columns and tombstones in memory; a failure undoes
/// what was written and is returned before anything in memory changed. A
/// log that other processes append to in turns (which read the rows from
/// the files) has the row written to the files at once, as part of the write.
pub fn write_version<Id: 'static, S: ModelLog<Id>>(store: &mut S, record: &S::Record, record_json: &[u8], deleted: bool) -> io::Result<()> {
    let row = *store.row_count_mut();
    let mark = store.row_log().log_len().unwrap_or(u64::MAX);
    let shared = store.row_log().log_shared();
    let written = (|| -> io::Result<()> {
        store.row_log().log_buffer(S::MODEL, &[&engine::log_payload_head(row, deleted), record_json])?;
        if shared {
            // The peers read the row from the files: its record goes first.
            store.row_log().log_flush()?;
        } else {
            // The row goes to memory first: a write queued for its group's
            // sync may be written by the sync at any moment after, so
            // nothing that can fail follows it.
            engine::stage_all(store);
        }
        store.append_columns(record)?;
        store.tombstones().append(deleted)?;
        if !shared {
            store.row_log().log_flush()?;
        }
        Ok(())
    })();
    written.inspect_err(|_| abandon_append(store, row, mark))?;
    write_held_if_over(store);
    Ok(())
}

/// Writes the rows the store holds in memory to their files once they pass
/// [`HELD_BYTES`] (see `write_held`).
pub fn write_held_if_over<Id: 'static, S: ModelLog<Id>>(store: &mut S) {
    if engine::staged_bytes(store) > HELD_BYTES {
        write_held(store);
    }
}

/// Writes the rows the store holds in memory to their files, unsynced,
/// once every record queued for a sync is on the drive (until then they
/// wait in memory for a later write or the next checkpoint). A failure
/// costs nothing but memory (the log holds the rows, the reads go on from
/// memory), so it is reported, not returned; the next write tries again.
fn write_held<Id: 'static, S: ModelLog<Id>>(store: &mut S) {
    if !store.row_log().log_settled() {
        return;
    }
    if let Err(e) = engine::write_staged(store) {
        engine::warn(format_args!("brintdb: writing the rows held in memory to their files failed, the log keeps them: {e}"));
    }
}

/// Stages one row version at the store's row count for a transaction and
/// returns its row: its log record buffered (the commit flushes it), every
/// column and the tombstone appended in memory (the commit writes each file
/// once), the record kept for the commit's fold with what the transaction
/// knew of the version it replaces. An empty `record_json` is the record's
/// own, encoded here. The maps are left alone; a failure cuts the row back.
pub fn stage_version<S: ModelLog<S::Id> + ModelStore>(
    store: &mut S,
    record: S::Record,
    deleted: bool,
    record_json: &[u8],
    prior: Prior<S::Record>,
) -> io::Result<usize> {
    let encoded;
    let record_json = if record_json.is_empty() {
        encoded = S::record_json(&record);
        &encoded[..]
    } else {
        record_json
    };
    // The records kept for the commit to log come first in the log.
    log_unlogged(store)?;
    let row = *store.row_count_mut();
    let mark = store.row_log().log_len().unwrap_or(u64::MAX);
    let written = (|| {
        store.row_log().log_buffer(S::MODEL, &[&engine::log_payload_head(row, deleted), record_json])?;
        stage_columns(store, &record, deleted)
    })();
    if let Err(e) = written {
        store.staged_versions().cut(row);
        abandon_append(store, row, mark);
        return Err(e);
    }
    let prior_row = prior_row(store, &record, &prior);
    store.staged_versions().push(row, record, deleted, prior_row, prior);
    *store.row_count_mut() += 1;
    Ok(row)
}

/// [`stage_version`] of a version whose log record is not made now: the
/// commit makes it from the record it keeps ([`commit_staged`]), with the
/// records of the other versions in one run. Until then the version's log
/// record is in no buffer, so the log's length does not count it; a
/// rollback forgets it with the record.
pub fn stage_version_unlogged<S: ModelLog<S::Id> + ModelStore>(
    store: &mut S,
    record: S::Record,
    deleted: bool,
    prior: Prior<S::Record>,
) -> io::Result<usize> {
    let row = *store.row_count_mut();
    if !store.staged_versions().follows(row) {
        // Kept records are logged in one run behind what the log holds.
        log_unlogged(store)?;
    }
    if let Err(e) = stage_columns(store, &record, deleted) {
        store.staged_versions().cut(row);
        engine::cut_all_best_effort(store, row);
        return Err(e);
    }
    let prior_row = prior_row(store, &record, &prior);
    store.staged_versions().push_unlogged(row, record, deleted, prior_row, prior);
    *store.row_count_mut() += 1;
    Ok(row)
}

/// Appends the record to every staged column, then its tombstone.
fn stage_columns<S: ModelRows>(store: &mut S, record: &S::Record, deleted: bool) -> io::Result<()> {
    engine::stage_all(store);
    store.append_columns(record)?;
    store.tombstones().append(deleted)
}

/// The newest row of the record's id, which the fold compares with the row
/// the prior version was read from; a create spends no probe on it.
fn prior_row<S: ModelStore>(store: &mut S, record: &S::Record, prior: &Prior<S::Record>) -> Option<usize> {
    match prior {
        Prior::Unknown => None,
        _ => store.newest_row(&S::record_id(record)),
    }
}

/// Buffers in the log the records of the staged versions that wait for
/// theirs, in row order.
pub fn log_unlogged<S: ModelLog<S::Id> + ModelStore>(store: &mut S) -> io::Result<()> {
    if store.staged_versions().unlogged() == 0 {
        return Ok(());
    }
    let mut staged = std::mem::take(store.staged_versions());
    let mut buffered = 0;
    let mut logged = Ok(());
    for (row, record, deleted) in staged.each_unlogged() {
        // The record's JSON goes straight into the log's buffer.
        let mut payload = |out: &mut Vec<u8>| {
            out.extend_from_slice(&engine::log_payload_head(row, deleted));
            S::record_json_into(record, out);
        };
        logged = store.row_log().log_buffer_with(S::MODEL, 192, &mut payload);
        if logged.is_err() {
            break;
        }
        buffered += 1;
    }
    staged.mark_logged(buffered);
    *store.staged_versions() = staged;
    logged
}

/// A transaction's commit of one store without a transaction journal: its
/// staged columns written, then its tombstones (the anchor), then its log
/// flushed with the records the commit made, synced as the log's policy asks.
pub fn commit_staged<S: ModelLog<S::Id> + ModelStore>(store: &mut S) -> io::Result<()> {
    log_unlogged(store)?;
    engine::write_staged(store)?;
    store.row_log().log_flush()
}

/// The first half of a transaction's commit of one store: the log records
/// of every staged version (those the commit makes included), taken out of
/// the log's buffer for the transaction journal to write with the other
/// stores' and its commit record, and the compaction epoch of the files they
/// belong to. Nothing is written.
pub fn take_staged_log<S: ModelLog<S::Id> + ModelStore>(store: &mut S) -> io::Result<(u64, Vec<u8>)> {
    log_unlogged(store)?;
    let epoch = store.state().upkeep.epoch;
    Ok((epoch, store.row_log().log_take()))
}

/// The second half, once the journal holds the records durably: the staged
/// columns written, then the tombstones (the anchor), none of them synced.
/// The journal holds the rows until the store's next checkpoint.
pub fn write_committed<S: ModelLog<S::Id> + ModelStore>(store: &mut S) -> io::Result<()> {
    store.state().upkeep.journal_holds = true;
    engine::write_staged(store)
}

/// Undoes the file writes of a failed append: the columns and tombstones go
/// back to `rows` rows, each whatever the others did, and the log to `mark`
/// bytes (`u64::MAX`: its length was unknown, and it is left as it is).
pub fn abandon_append<Id: 'static, S: ModelLog<Id>>(store: &mut S, rows: usize, mark: u64) {
    engine::cut_all_best_effort(store, rows);
    if mark != u64::MAX {
        let _ = store.row_log().log_cut(mark);
    }
}

/// Brings the indexes from `old`, the live version of `id` that a write
/// replaced (if any), to `record`, the version it wrote: a deleted version
/// leaves every index, and one whose indexed values are those of `old`
/// leaves the indexes as they are.
pub fn reindex<S: ModelStore>(store: &mut S, id: &S::Id, old: Option<&S::Record>, record: &S::Record, deleted: bool) {
    if !S::INDEXED {
        return;
    }
    if let Some(old) = old {
        if !deleted && S::same_index_keys(old, record) {
            return;
        }
        store.index_remove(old, id);
    }
    if !deleted {
        store.index_insert(record, id);
    }
}

/// Writes `record` outside a transaction as the newest version of `id` over
/// `old`, the live version it replaces (a deleted version when `deleted`):
/// logged and appended first (a failure there changes nothing and is
/// returned), then the identity maps, the row count and the indexes. Returns
/// the new row, the row a change feed names for it (the deleted row, for a
/// deletion) and the record's JSON, which the replication broker records.
pub fn put_version<S: ModelLog<S::Id> + ModelStore>(
    store: &mut S,
    id: &S::Id,
    record: &S::Record,
    old: Option<&S::Record>,
    deleted: bool,
) -> io::Result<(usize, usize, Vec<u8>)> {
    let row = *store.row_count_mut();
    let before = store.newest_row(id);
    let feed_row = if deleted { before.unwrap_or(row) } else { row };
    let record_json = S::record_json(record);
    write_version(store, record, &record_json, deleted)?;
    store.map_row_over(id, before, row);
    *store.row_count_mut() += 1;
    reindex(store, id, old, record, deleted);
    Ok((row, feed_row, record_json))
}

/// A store's refusal of a write that the files refused: the write was undone.
pub trait FromIoError {
    fn from_io(error: io::Error) -> Self;
}

/// A version a write outside a transaction wrote, as the change feed and the
/// replication broker are told of it: the row the feed names (the deleted
/// row, for a deletion), the new row and the record's JSON.
pub struct Written {
    pub kind: ChangeKind,
    pub feed_row: usize,
    pub row: usize,
    pub record_json: Vec<u8>,
}

/// A model store's writes outside a transaction, beyond its rows, its
/// identity and its log: the checks a record passes first, and what follows
/// a written version.
pub trait ModelWrites: ModelStore<Record: serde::de::DeserializeOwned> + ModelLog<<Self as ModelStore>::Id> {
    /// A refused write; a failure to write the files is one.
    type Error: FromIoError;
    /// The record as it is stored (normalized), once the store's checks admit it.
    fn admit(&self, record: Self::Record) -> Result<Self::Record, Self::Error>;
    /// Gives `record` the identity `id`.
    fn set_id(record: &mut Self::Record, id: Self::Id);
    /// Gives an update's `record` the stored value of every automatic (`+`)
    /// field it leaves at the value a create fills (zero, the nil uuid, the
    /// epoch), from `stored`, the version it replaces: an update keeps a
    /// row's creation time and sequence values unless it gives new ones.
    fn keep_auto_values(_record: &mut Self::Record, _stored: &Self::Record) {}
    /// The record of a replicated change's bytes.
    fn record_from_json(bytes: &[u8]) -> serde_json::Result<Self::Record> {
        serde_json::from_slice(bytes)
    }
    /// Tells the change feed and the replication broker of a version written,
    /// and counts it toward the next checkpoint.
    fn published(&mut self, written: Written);
    /// Counts the dead versions the store holds toward the next compaction,
    /// which it may start or run when the policy compacts by itself.
    fn count_dead(&mut self)
    where
        Self: Sized,
    {
        crate::engine::maintain::dead_versions_left(self);
    }
    #[inline]
    fn upkeep(&mut self) -> &mut Upkeep {
        self.state().upkeep
    }
}

/// Writes `record` as the newest version of `id` over `old`, the live
/// version it replaces, as a change of `kind` (a deletion writes a deleted
/// version): the log and the files first (a failure there changes nothing
/// and is returned), then the maps, the indexes, the change feed with the
/// replication broker, and the checkpoint count.
pub fn put<S: ModelWrites>(
    store: &mut S,
    id: &S::Id,
    record: &S::Record,
    old: Option<&S::Record>,
    kind: ChangeKind,
) -> Result<(), S::Error> {
    let deleted = kind == ChangeKind::Deleted;
    let (row, feed_row, record_json) = put_version(store, id, record, old, deleted).map_err(S::Error::from_io)?;
    store.published(Written { kind, feed_row, row, record_json });
    Ok(())
}

/// Admits and writes a record; returns its id. A record whose id is already
/// live supersedes that version, which counts as dead.
pub fn insert<S: ModelWrites>(store: &mut S, record: S::Record) -> Result<S::Id, S::Error> {
    let record = store.admit(record)?;
    let id = S::record_id(&record);
    let old = store.live(&id);
    put(store, &id, &record, old.as_ref(), ChangeKind::Inserted)?;
    if old.is_some() {
        store.upkeep().dead_since_compaction += 1;
    }
    Ok(id)
}

/// Admits `record` as the new version of the live record `id` and writes it,
/// its unset automatic values kept from the live version; `Ok(false)` when
/// `id` is not live.
pub fn update<S: ModelWrites>(store: &mut S, id: S::Id, mut record: S::Record) -> Result<bool, S::Error> {
    // A deleted id still maps to its tombstone row, so liveness is the
    // record itself; updating it must not bring it back.
    let Some(old) = store.live(&id) else {
        return Ok(false);
    };
    S::set_id(&mut record, id.clone());
    S::keep_auto_values(&mut record, &old);
    let record = store.admit(record)?;
    put(store, &id, &record, Some(&old), ChangeKind::Updated)?;
    store.count_dead();
    Ok(true)
}

/// Writes a deleted version of the live record `id`; `Ok(false)` when `id`
/// is not live.
pub fn delete<S: ModelWrites>(store: &mut S, id: S::Id) -> Result<bool, S::Error> {
    let Some(record) = store.live(&id) else {
        return Ok(false);
    };
    put(store, &id, &record, Some(&record), ChangeKind::Deleted)?;
    store.count_dead();
    Ok(true)
}

/// Replays a replicated change of `kind` whose record is `bytes` through the
/// store's own writes; a link names no row of a model and changes nothing.
/// Bytes that are no record are refused through `decode_failed`.
pub fn apply<S: ModelWrites, E: From<S::Error>>(
    store: &mut S,
    kind: ChangeKind,
    bytes: &[u8],
    decode_failed: fn(String) -> E,
) -> Result<(), E> {
    if kind == ChangeKind::Linked {
        return Ok(());
    }
    let record = S::record_from_json(bytes).map_err(|e| decode_failed(e.to_string()))?;
    let id = S::record_id(&record);
    match kind {
        ChangeKind::Inserted => {
            insert(store, record)?;
        }
        ChangeKind::Updated => {
            update(store, id, record)?;
        }
        _ => {
            delete(store, id)?;
        }
    }
    Ok(())
}

/// Appends a bounded string's slot to `column`, as wide as the column: the
/// length prefix (none, 1 or 2 bytes), then the text, zero-padded to its
/// `capacity`. An optional one (`Some`/`None`) has a tag byte first, and an
/// absent one is all zero.
pub fn append_inline(column: &mut FixedColumn, text: &str, capacity: usize, prefix: usize) -> io::Result<()> {
    with_slot(column, |slot| put_inline(slot, text, capacity, prefix))
}

/// [`append_inline`] of an optional bounded string.
pub fn append_inline_opt(column: &mut FixedColumn, text: Option<&str>, capacity: usize, prefix: usize) -> io::Result<()> {
    with_slot(column, |slot| {
        if let Some(text) = text {
            slot[0] = 1;
            put_inline(&mut slot[1..], text, capacity, prefix);
        }
    })
}

/// Appends the slot `fill` writes into a zeroed buffer of the column's width.
fn with_slot(column: &mut FixedColumn, fill: impl FnOnce(&mut [u8])) -> io::Result<()> {
    let width = column.width();
    let mut stack = [0u8; 128];
    let mut heap;
    let slot: &mut [u8] = if width <= stack.len() {
        &mut stack[..width]
    } else {
        heap = vec![0u8; width];
        &mut heap
    };
    fill(slot);
    column.append_bytes(slot)
}

fn put_inline(slot: &mut [u8], text: &str, capacity: usize, prefix: usize) {
    let bytes = text.as_bytes();
    assert!(bytes.len() <= capacity, "bounded string of {} bytes exceeds its slot of {}", bytes.len(), capacity);
    match prefix {
        0 => {}
        1 => slot[0] = bytes.len() as u8,
        _ => slot[..2].copy_from_slice(&(bytes.len() as u16).to_le_bytes()),
    }
    slot[prefix..prefix + bytes.len()].copy_from_slice(bytes);
}
