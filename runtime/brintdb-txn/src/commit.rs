//! The atomic commit of a transaction's touched models through the
//! transaction journal, and the journal's upkeep.
//!
//! The order of a commit's writes and syncs (`runtime/FORMATS.md`, the
//! journal's records), under `fsync = "always"`:
//!   1. staging writes nothing: the rows and their log records stay in memory;
//!   2. one write to `_txn_journal.log` of `_txn_epoch`, every touched model's
//!      rows' log records and `_txn`, then its fdatasync: the commit point and
//!      the commit's only sync; the in-process tier folds the rows into the
//!      maps while it runs;
//!   3. every touched model's columns, then its tombstones, unsynced;
//!   4. the links of deleted records retracted, unsynced; the events sent.
//!
//! A failure after 2 cuts the journal back (synced), then the models' files;
//! the journal is emptied once its models are checkpointed.

use std::io;

use brintdb_changefeed::ChangeKind;
use brintdb_wal::{FsyncPolicy, WalEntry, WalManager, journal};

use crate::errors::TxError;
use crate::model::TxDatabase;
use crate::view::{SequenceClaims, UniqueClaims};

/// Builds an opaque conflict key from its parts. Each part is framed by its
/// length (`u32` little-endian), so no two part lists encode alike; the
/// leading kind part (`r` row, `u` unique claim, `s` sequence claim) keeps
/// the kinds apart. The caller assembles the parts; this only frames bytes.
/// The sequencer and the coordinator compare keys for equality and never
/// decode them.
pub fn ws_key(parts: &[&[u8]]) -> Vec<u8> {
    let mut k = Vec::with_capacity(parts.iter().map(|p| p.len() + 4).sum());
    for p in parts {
        k.extend_from_slice(&(p.len() as u32).to_le_bytes());
        k.extend_from_slice(p);
    }
    k
}

/// Every opaque key a transaction touched, for the commit sequencer or the
/// coordinator, which see only bytes, never a model, field or schema: one
/// per staged row (model tag, serialized identity), then one per claimed
/// unique value in value order (not the claim set's hash order, so that a
/// conflict names the same key from one run to the next), then one per
/// claimed sequence value. Reads enter no key.
pub fn write_set_keys<'a>(
    rows: impl Iterator<Item = (&'a str, &'a [u8])>,
    unique: &UniqueClaims,
    sequences: &SequenceClaims,
) -> Vec<Vec<u8>> {
    let mut keys: Vec<Vec<u8>> = rows.map(|(tag, id)| ws_key(&[b"r", tag.as_bytes(), id])).collect();
    let mut claims: Vec<_> = unique.iter().collect();
    claims.sort_unstable();
    for (tag, field, key) in claims {
        keys.push(ws_key(&[b"u", tag.as_bytes(), field.as_bytes(), key.as_bytes()]));
    }
    for (tag, field, value) in sequences {
        keys.push(ws_key(&[b"s", tag.as_bytes(), field.as_bytes(), &value.to_le_bytes()]));
    }
    keys
}

/// Splits a key of `ws_key` back into its parts; a malformed key gives none.
pub fn ws_parts(key: &[u8]) -> Vec<&[u8]> {
    let mut parts = Vec::new();
    let mut rest = key;
    while rest.len() >= 4 {
        let n = u32::from_le_bytes([rest[0], rest[1], rest[2], rest[3]]) as usize;
        rest = &rest[4..];
        if n > rest.len() {
            return Vec::new();
        }
        parts.push(&rest[..n]);
        rest = &rest[n..];
    }
    parts
}

/// Appends one record of `[model, row count]` pairs to the transaction
/// journal and flushes it (synced under `fsync = "always"`); a database
/// without a journal (`Database::new()`) has nothing to write. The record
/// formats and the order of a commit's writes are in `brintdb_wal::journal`
/// and `runtime/FORMATS.md`.
pub fn journal_append(journal: &mut Option<WalManager>, name: &str, pairs: &[(String, u64)]) -> Result<(), TxError> {
    if let Some(j) = journal.as_mut() {
        let payload = serde_json::to_vec(pairs).map_err(TxError::io)?;
        j.write(&WalEntry::raw(name, payload)).map_err(TxError::io)?;
    }
    Ok(())
}

/// The first half of a transaction's commit of the `touched` stores, in
/// this order: every store's staged rows' log records, then the commit
/// record naming every store with its row count, all in one write to
/// the journal, whose sync (the commit point, and the only sync of the
/// commit) is left running. Nothing is written to the stores' files yet.
/// Returns the journal's length before the write: a commit that fails
/// from now on cuts the journal back to it (`journal_void`). A database
/// without a journal writes and syncs each store's rows and log instead,
/// and returns `None`; so does a commit that touched no store, which has
/// nothing to make durable.
pub fn commit_begin<D: TxDatabase>(db: &mut D, touched: &[&'static str]) -> Result<Option<u64>, TxError> {
    if touched.is_empty() {
        return Ok(None);
    }
    if db.journal().is_none() {
        for tag in touched {
            if let Some(s) = db.store(tag) {
                s.commit_alone()?;
            }
        }
        return Ok(None);
    }
    let mut models = Vec::with_capacity(touched.len());
    for tag in touched {
        if let Some(s) = db.store(tag) {
            let (epoch, frames) = s.staged_log()?;
            let rows = s.marks().0 as u64;
            models.push(journal::Touched { model: tag, epoch, frames, rows });
        }
    }
    let Some(j) = db.journal().as_mut() else { return Ok(None) };
    let mark = j.mark().map_err(TxError::io)?;
    let written = journal::buffer_commit(j, &models).and_then(|()| j.flush_async());
    if let Err(e) = written {
        // Nothing of the commit stays, in the file or in the buffer.
        let _ = j.cut_to_mark(mark);
        return Err(TxError::io(e));
    }
    Ok(Some(mark))
}

/// The second half: waits for the journal's sync, then writes every
/// touched store's staged columns and tombstones, unsynced (the journal
/// holds their rows until the stores' next checkpoint). A failure leaves
/// the journal to the caller's `journal_void`. Where the journal shares
/// its syncs with the models' logs (a sync group), the wait is the group's
/// (left to the caller when the group defers it) and the rows stay in
/// memory, as a write outside a transaction keeps its row, until the
/// store's checkpoint or its held bytes send them to the files.
pub fn commit_finish<D: TxDatabase>(db: &mut D, touched: &[&'static str], mark: Option<u64>) -> Result<(), TxError> {
    if mark.is_none() {
        return Ok(());
    }
    let mut grouped = false;
    if let Some(j) = db.journal().as_mut() {
        j.wait_synced().map_err(TxError::io)?;
        grouped = j.group().is_some();
    }
    for tag in touched {
        if let Some(s) = db.store(tag) {
            if grouped {
                // As a write outside a transaction keeps its row: the rows
                // stay in memory for the store's next checkpoint, which
                // comes after the journal's sync, and nothing that can fail
                // follows the commit point.
                s.keep_committed();
            } else {
                s.write_staged()?;
            }
        }
    }
    Ok(())
}

/// Takes a commit that failed after `commit_begin` out of the journal:
/// cut back to `mark`, synced, before the caller cuts the stores back, so
/// that no open replays it. A failed cut is returned.
pub fn journal_void<D: TxDatabase>(db: &mut D, mark: Option<u64>) -> Option<TxError> {
    let (Some(mark), Some(j)) = (mark, db.journal().as_mut()) else { return None };
    let _ = j.wait_synced();
    if j.group().is_some_and(|g| g.check().is_err()) {
        // A stopped group took its failed writes off the logs where it
        // could, and takes no other: nothing is left to cut.
        let _ = j.cut_to_mark(mark);
        return None;
    }
    j.cut_to_mark(mark).err().map(TxError::io)
}

/// Cuts every touched model back to its marks after a transaction that did
/// not commit: its staged rows, its log tail, and (`folded`) the rows the
/// commit had folded into its maps. A failed cut is kept in `failure` and
/// the model's mark goes into a `_txn_end` record of the journal, so that
/// the next open cuts its rows back.
pub fn cut_back<D: TxDatabase>(
    db: &mut D,
    marks: impl IntoIterator<Item = (&'static str, usize, Option<u64>)>,
    folded: bool,
    failure: &mut Option<TxError>,
) {
    let mut unrolled: Vec<(String, u64)> = Vec::new();
    for (tag, mark, wal_mark) in marks {
        if let Some(s) = db.store(tag) {
            if let Some(e) = s.cut(mark, wal_mark) {
                failure.get_or_insert(TxError::Io(e));
                unrolled.push((tag.to_string(), mark as u64));
            }
            if folded {
                s.unfold();
            }
        }
    }
    // The models whose files could not be cut back are cut at the next open.
    if !unrolled.is_empty()
        && let Err(e) = journal_append(db.journal(), journal::END, &unrolled)
    {
        failure.get_or_insert(e);
    }
}

/// Empties the transaction journal once every row it holds is in synced
/// files: each model whose rows it holds is checkpointed first (in a
/// directory that other processes write too, every model: this process
/// cannot know theirs). Under `fsync = "never"` nothing is synced. A
/// failure leaves the journal whole, and so does a rollback that could not
/// cut a model back: the journal's record of the cut is what makes the next
/// open finish it.
pub fn retire_journal<D: TxDatabase>(db: &mut D) -> io::Result<()> {
    let (size, policy) = match db.journal() {
        Some(j) => (j.size()?, j.policy()),
        None => return Ok(()),
    };
    if size == 0 || db.stores().any(|s| s.cut_pending()) {
        return Ok(());
    }
    // The checkpoints below and the cut follow every write queued for a sync.
    if let Some(j) = db.journal().as_ref() {
        j.wait_group()?;
    }
    if policy == FsyncPolicy::Always {
        let shared = !db.locked();
        for s in db.stores() {
            if shared || s.journal_holds() {
                s.checkpoint_files()?;
            }
        }
    }
    if let Some(j) = db.journal().as_mut() {
        j.truncate()?;
    }
    Ok(())
}

/// Empties the journal once it has grown to `journal::RETIRE_BYTES`, after
/// the checkpoints that make its rows durable in their models' files. A
/// failure is reported and leaves the journal whole, to be emptied after a
/// later commit.
pub fn retire_journal_when_full<D: TxDatabase>(db: &mut D) {
    let full = db.journal().as_ref().is_some_and(|j| j.size().is_ok_and(|n| n >= journal::RETIRE_BYTES));
    if full && let Err(e) = retire_journal(db) {
        crate::report(format_args!("brintdb: the transaction journal could not be emptied, it is kept: {}", e));
    }
}

/// Makes the logs of a database that holds its directory share the syncs
/// of one group (`brintdb_wal::group`): the journal's and every model's,
/// whose writes are then acknowledged once a sync shared with the writes
/// made beside them is done. Returns the group, which the caller also
/// joins the junctions' logs to; `None` under `fsync = "never"` (nothing
/// syncs), without a journal, and in a directory that other processes
/// write too, whose logs each writer syncs in its own turn.
pub fn join_sync_group<D: TxDatabase>(db: &mut D) -> Option<std::sync::Arc<brintdb_wal::SyncGroup>> {
    let syncs = db.journal().as_ref().is_some_and(|j| j.policy() == FsyncPolicy::Always);
    if !syncs || !db.locked() {
        return None;
    }
    let group = brintdb_wal::SyncGroup::new();
    if let Some(j) = db.journal().as_mut() {
        j.join(&group);
    }
    for s in db.stores() {
        s.join_sync_group(&group);
    }
    Some(group)
}

/// Attaches the change feed, the broker and the commit sequencer to the
/// store of every model with an identity.
pub fn attach_stores<D: TxDatabase>(db: &mut D) {
    let (feed, broker, seq) = (db.changefeed().clone(), db.broker().clone(), std::sync::Arc::clone(db.sequencer()));
    for s in db.stores() {
        s.attach(&feed, &broker, &seq);
    }
}

/// Retracts the links of every record deleted among `events` (model tag,
/// change kind and serialized identity first): links are not part of a
/// transaction, so a deleted record's links go only once its delete is
/// past the commit point; a rollback keeps them.
pub fn unlink_deleted<'e, D: TxDatabase>(
    db: &mut D,
    events: impl Iterator<Item = (&'e str, ChangeKind, &'e [u8])>,
) {
    if !D::LINKS {
        return;
    }
    for (tag, kind, id_bytes) in events {
        if kind == ChangeKind::Deleted {
            db.unlink_deleted(tag, id_bytes);
        }
    }
}

/// Sends a committed transaction's events to the change feed (when anyone
/// listens) and the replication broker, in staging order.
pub fn publish_events<D: TxDatabase>(db: &D, listened: bool, tag: &'static str, row: usize, kind: ChangeKind, bytes: Vec<u8>) {
    if listened {
        db.changefeed().emit(tag, row, kind);
    }
    if let Some(broker) = db.broker()
        && let Ok(mut b) = broker.lock()
    {
        let _ = b.record(tag, row as u64, kind, bytes);
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use brintdb_storage::IndexKey;

    #[test]
    fn write_set_keys_frame_every_part() {
        assert!(ws_key(&[]).is_empty());
        assert_eq!(ws_key(&[b""]), vec![0, 0, 0, 0]);
        assert_ne!(ws_key(&[b"User", b"12"]), ws_key(&[b"User1", b"2"]));
        let key = ws_key(&[b"s", b"Event", b"seq", &1u64.to_le_bytes()]);
        assert!(key.ends_with(&[8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]));
    }

    #[test]
    fn keys_split_back_into_their_parts() {
        let cases: &[&[&[u8]]] = &[&[], &[b""], &[b"r", b"User", b"\"7\""], &[b"s", b"", b"n", &[0, 1, 2, 3]]];
        for parts in cases {
            assert_eq!(ws_parts(&ws_key(parts)), parts.to_vec(), "{:?}", parts);
        }
        for malformed in [&[9u8, 0, 0, 0, 1][..], &[1, 0, 0, 0, b'a', 5, 0, 0, 0]] {
            assert!(ws_parts(malformed).is_empty(), "{:?}", malformed);
        }
    }

    #[test]
    fn write_set_keys_are_rows_then_sorted_claims_then_sequences() {
        let mut unique = UniqueClaims::default();
        for key in ["zz", "aa"] {
            unique.insert(("User", "email", IndexKey::from(key)));
        }
        let sequences: SequenceClaims = [("Post", "n", 2u64)].into_iter().collect();
        let rows = [("Post", &b"1"[..]), ("User", &b"2"[..])];
        let keys = write_set_keys(rows.into_iter(), &unique, &sequences);
        let expected = [
            ws_key(&[b"r", b"Post", b"1"]),
            ws_key(&[b"r", b"User", b"2"]),
            ws_key(&[b"u", b"User", b"email", b"aa"]),
            ws_key(&[b"u", b"User", b"email", b"zz"]),
            ws_key(&[b"s", b"Post", b"n", &2u64.to_le_bytes()]),
        ];
        assert_eq!(keys, expected);
    }
}
