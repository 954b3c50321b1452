//! The transaction journal (`_txn_journal.log`) of a database: a log of this
//! crate's format whose commit record is the commit point of every
//! transaction, and which holds the log records of a transaction's rows until
//! their stores' files are synced.
//!
//! Records (raw entries; the JSON ones are lists of `[model, number]` pairs):
//! - `_txn_epoch`, first in a transaction: the models whose rows follow, each
//!   with the compaction epoch of the files the rows are written to.
//! - a model's name (as declared; no record name of the journal starts with
//!   a letter): one row of the transaction, the payload of the model's own
//!   log record (`u64` row index, `u8` deleted flag, the record's JSON).
//! - `_txn`, the commit point: every touched model (ascending by name) with
//!   its row count after the commit.
//! - `_txn_end`: the models whose rollback could not cut their files back,
//!   with the row counts to cut them back to (empty: nothing left to cut).
//! - `_txn_intent`, written by earlier versions only: a model and its row
//!   count, before a transaction's first row of it reached its files.
//!
//! The order of a commit's writes and syncs, under `FsyncPolicy::Always`:
//! 1. one write (behind one write header) of the `_txn_epoch` record, the
//!    rows and the `_txn` record at the journal's end, and its `fdatasync`:
//!    the commit point, and the one
//!    sync of the transaction (the journal's space is preallocated unless
//!    several processes share it, so the sync writes the records' pages and
//!    no change of the file's size);
//! 2. then every touched model's staged columns and tombstones, unsynced, and
//!    nothing in the models' own logs.
//!
//! A transaction that wrote nothing writes nothing here.
//!
//! A crash before the commit point leaves the journal's last write torn (in
//! any of its pages) and no row of it in any model's files: the open drops
//! the write, and with it the transaction. (Under `FsyncPolicy::Never` a
//! power loss can tear several writes, and the journal ends at the first:
//! the transactions from there on are dropped, and their rows that reached a
//! model's files are kept as the files hold them.) After the commit point every open
//! writes each model's committed rows again (their bytes in the files are
//! unsynced until a checkpoint), with the records of the model's own log, in
//! row order; rows written under another compaction epoch
//! than the files' are left out, since a compaction renumbered the rows (and
//! its files hold them). The journal is emptied only once every model whose
//! rows it holds has been checkpointed (its columns and tombstones synced):
//! at the open, at a checkpoint of the whole database, and after a commit
//! once the journal has grown to `RETIRE_BYTES`.
//!
//! An open reads the journal from the start: `_txn_epoch` begins a
//! transaction (dropping the rows of one that never reached its `_txn`), a
//! row joins it, `_txn` commits its rows and ends every open intent,
//! `_txn_intent` adds its model and mark to the open intents (a model already
//! there keeps its first mark), `_txn_end` replaces them with its own pairs.

use std::collections::HashMap;
use std::io;

use brintdb_storage::engine::FromJournal;

use crate::{WalManager, WalOperation};

/// The commit point of a transaction: its models with their row counts after it.
pub const COMMIT: &str = "_txn";
/// The models a transaction's rows belong to, with their compaction epochs.
pub const EPOCHS: &str = "_txn_epoch";
/// A rollback's models that are left to cut back, with their marks.
pub const END: &str = "_txn_end";
/// A model that a transaction of the earlier journal form began to write.
pub const INTENT: &str = "_txn_intent";

/// The journal's length from which the commit that reached it empties it,
/// after checkpointing the models whose rows it holds: it bounds the
/// journal (and the open that reads it) at the cost of those checkpoints'
/// syncs once every so many transactions.
pub const RETIRE_BYTES: u64 = 8 << 20;

/// What an open finds in the journal.
#[derive(Debug, Default)]
pub struct Read {
    /// The models a transaction of the earlier form left open (an intent
    /// with no commit after it), or a rollback left to cut back, each with
    /// the row count its rows past are cut to.
    pub open: Vec<(String, u64)>,
    /// Per model, the log records of the rows of committed transactions, in
    /// commit order, each with its compaction epoch.
    rows: HashMap<String, Vec<(u64, Vec<u8>)>>,
}

impl Read {
    /// What the journal tells the open of `model`'s store.
    pub fn model(&self, model: &str) -> FromJournal<'_> {
        FromJournal {
            durable_below: self.open.iter().find(|(m, _)| m == model).map(|&(_, rows)| rows as usize),
            rows: self.rows.get(model).map_or(&[], Vec::as_slice),
        }
    }
}

fn damaged(journal: &WalManager, record: usize, name: &str, why: std::fmt::Arguments<'_>) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidData, format!("{}: record {record} ({name}) {why}", journal.path().display()))
}

/// Reads the journal from its start. A damaged journal (one that could hide
/// an open or a committed transaction) is an `InvalidData` error.
pub fn read(journal: &WalManager) -> io::Result<Read> {
    let mut read = Read::default();
    // The transaction being read: its models' epochs, and its rows so far.
    let mut epochs: Vec<(String, u64)> = Vec::new();
    let mut rows: Vec<(String, u64, Vec<u8>)> = Vec::new();
    for (k, entry) in journal.replay(|_| Ok(()))?.into_iter().enumerate() {
        let WalOperation::Raw { payload } = entry.operation;
        if !entry.name.starts_with('_') {
            let Some(&(_, epoch)) = epochs.iter().find(|(m, _)| *m == entry.name) else {
                return Err(damaged(journal, k, &entry.name, format_args!("is a row of a model no epoch record before it names")));
            };
            rows.push((entry.name, epoch, payload));
            continue;
        }
        let pairs: Vec<(String, u64)> = serde_json::from_slice(&payload)
            .map_err(|e| damaged(journal, k, &entry.name, format_args!("is not a list of [model, row count] pairs: {e}")))?;
        match entry.name.as_str() {
            EPOCHS => {
                rows.clear();
                epochs = pairs;
            }
            COMMIT => {
                for (model, epoch, row) in rows.drain(..) {
                    read.rows.entry(model).or_default().push((epoch, row));
                }
                epochs.clear();
                read.open.clear();
            }
            INTENT => {
                for pair in pairs {
                    if !read.open.iter().any(|(m, _)| *m == pair.0) {
                        read.open.push(pair);
                    }
                }
            }
            END => {
                rows.clear();
                epochs.clear();
                read.open = pairs;
            }
            _ => {}
        }
    }
    Ok(read)
}

/// One model a commit touched.
pub struct Touched<'a> {
    /// Its name as declared, which names its rows' records.
    pub model: &'a str,
    /// The compaction epoch of the files its rows are written to.
    pub epoch: u64,
    /// The write its own log buffered of its rows' log records
    /// (`WalManager::take_buffered`).
    pub frames: Vec<u8>,
    /// Its row count after the commit.
    pub rows: u64,
}

/// Buffers a commit's records: the epochs, every model's rows, then the
/// commit record; `flush` (or `flush_async`) writes them in one write.
pub fn buffer_commit(journal: &mut WalManager, touched: &[Touched<'_>]) -> io::Result<()> {
    let epochs: Vec<(&str, u64)> = touched.iter().map(|t| (t.model, t.epoch)).collect();
    journal.write_buffered_raw(EPOCHS, &[&serde_json::to_vec(&epochs)?])?;
    for model in touched {
        journal.write_buffered_frames(&model.frames);
    }
    let counts: Vec<(&str, u64)> = touched.iter().map(|t| (t.model, t.rows)).collect();
    journal.write_buffered_raw(COMMIT, &[&serde_json::to_vec(&counts)?])
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::{FsyncPolicy, WalEntry};

    fn row(index: u64, json: &str) -> Vec<u8> {
        let mut payload = index.to_le_bytes().to_vec();
        payload.push(0);
        payload.extend_from_slice(json.as_bytes());
        payload
    }

    fn frames(model: &str, rows: &[Vec<u8>]) -> Vec<u8> {
        let dir = tempfile::tempdir().unwrap();
        let mut log = WalManager::open(dir.path().join("m.log"), FsyncPolicy::Never).unwrap();
        for payload in rows {
            log.write_buffered(&WalEntry::raw(model, payload.clone())).unwrap();
        }
        log.take_buffered()
    }

    #[test]
    fn only_committed_rows_are_read_each_with_its_epoch() {
        let dir = tempfile::tempdir().unwrap();
        let mut journal = WalManager::open(dir.path().join("_txn_journal.log"), FsyncPolicy::Always).unwrap();
        let touched = |n: u64| {
            vec![
                Touched { model: "Post", epoch: 2, frames: frames("Post", &[row(n, "p")]), rows: n + 1 },
                Touched { model: "User", epoch: 0, frames: frames("User", &[row(n, "a"), row(n + 1, "b")]), rows: n + 2 },
            ]
        };
        buffer_commit(&mut journal, &touched(0)).unwrap();
        journal.flush().unwrap();
        // A transaction whose commit record never landed.
        let uncommitted = touched(5);
        journal.write_buffered_raw(EPOCHS, &[b"[[\"Post\",2],[\"User\",0]]"]).unwrap();
        journal.write_buffered_frames(&uncommitted[0].frames);
        journal.flush().unwrap();
        let read = read(&journal).unwrap();
        assert!(read.open.is_empty());
        assert_eq!(read.model("Post").rows, [(2, row(0, "p"))]);
        assert_eq!(read.model("User").rows, [(0, row(0, "a")), (0, row(1, "b"))]);
        assert!(read.model("Tag").rows.is_empty() && read.model("Tag").durable_below.is_none());
        // The next transaction drops the rows of the one before it.
        buffer_commit(&mut journal, &touched(9)).unwrap();
        journal.flush().unwrap();
        let read = super::read(&journal).unwrap();
        assert_eq!(read.model("Post").rows.iter().map(|(_, r)| r[0]).collect::<Vec<_>>(), [0, 9]);
    }

    #[test]
    fn intents_of_the_earlier_form_and_end_records_are_read_as_before() {
        let dir = tempfile::tempdir().unwrap();
        let mut journal = WalManager::open(dir.path().join("_txn_journal.log"), FsyncPolicy::Never).unwrap();
        for (name, pairs) in [
            (INTENT, "[[\"User\",3]]"),
            (COMMIT, "[[\"User\",5]]"),
            (INTENT, "[[\"User\",5]]"),
            (INTENT, "[[\"Post\",1],[\"User\",9]]"),
        ] {
            journal.write(&WalEntry::raw(name, pairs.as_bytes().to_vec())).unwrap();
        }
        let read = read(&journal).unwrap();
        assert_eq!(read.open, [("User".to_string(), 5), ("Post".to_string(), 1)]);
        assert_eq!(read.model("User").durable_below, Some(5));
        journal.write(&WalEntry::raw(END, b"[[\"Post\",1]]".to_vec())).unwrap();
        assert_eq!(super::read(&journal).unwrap().open, [("Post".to_string(), 1)]);
    }

    #[test]
    fn a_row_without_an_epoch_and_a_record_that_is_not_pairs_are_damage() {
        for (name, payload, why) in [("User", row(0, "a"), "no epoch record"), (COMMIT, b"{}".to_vec(), "not a list")] {
            let dir = tempfile::tempdir().unwrap();
            let mut journal = WalManager::open(dir.path().join("_txn_journal.log"), FsyncPolicy::Never).unwrap();
            journal.write(&WalEntry::raw(name, payload)).unwrap();
            let err = read(&journal).unwrap_err();
            assert_eq!(err.kind(), io::ErrorKind::InvalidData);
            assert!(err.to_string().contains(&format!("record 0 ({name})")) && err.to_string().contains(why), "{err}");
        }
    }
}
