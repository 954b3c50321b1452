//! One row version appended through the log: the log record, then the
//! columns and the anchor; a log that fails leaves the store as it was. And
//! the writes outside a transaction over it: checks first, then the version,
//! then the maps and what the store is told.

mod collection;
use brintdb_storage::engine::{self, ModelFiles as _, ModelStore, Prior, StagedVersions};
use brintdb_storage::maintain::{ModelUpkeep, StoreState};
use brintdb_storage::writes::{self, FromIoError, ModelLog, ModelWrites, RowLog, Written, write_version};
use brintdb_storage::{ChangeKind, IdMap, LiveRows, Upkeep};
use collection::{Collection, Row, raw};
use std::io;
use std::sync::Arc;

/// A log in memory that fails its flushes while `fail` is set.
#[derive(Default)]
struct MemLog {
    written: Vec<u8>,
    pending: Vec<u8>,
    fail: bool,
}

impl RowLog for MemLog {
    fn log_len(&self) -> io::Result<u64> {
        Ok((self.written.len() + self.pending.len()) as u64)
    }
    fn log_cut(&mut self, mark: u64) -> io::Result<()> {
        let mark = mark as usize;
        self.pending.truncate(mark.saturating_sub(self.written.len()));
        self.written.truncate(mark);
        Ok(())
    }
    fn log_buffer(&mut self, name: &str, parts: &[&[u8]]) -> io::Result<()> {
        self.pending.extend_from_slice(name.as_bytes());
        parts.iter().for_each(|p| self.pending.extend_from_slice(p));
        Ok(())
    }
    fn log_flush(&mut self) -> io::Result<()> {
        if self.fail {
            return Err(io::Error::other("log device gone"));
        }
        self.written.append(&mut self.pending);
        Ok(())
    }
    fn log_take(&mut self) -> Vec<u8> {
        std::mem::take(&mut self.pending)
    }
}

/// A store whose identity is the number; it tells what its writes told it.
struct Logged {
    files: Collection,
    log: MemLog,
    rows: usize,
    id_to_row: Arc<IdMap<u64, usize>>,
    staged: StagedVersions<Row>,
    upkeep: Upkeep,
    /// (kind, feed row, row) of every version published.
    published: Vec<(ChangeKind, usize, usize)>,
    dead: usize,
    /// What the store's maintenance borrows; these writes leave it alone.
    maintained: (std::path::PathBuf, LiveRows, collection::MemLog),
}

fn logged(dir: &std::path::Path) -> Logged {
    Logged {
        files: raw(dir),
        log: MemLog::default(),
        rows: 0,
        id_to_row: Default::default(),
        staged: StagedVersions::default(),
        upkeep: Upkeep::default(),
        published: Vec::new(),
        dead: 0,
        maintained: Default::default(),
    }
}

impl ModelUpkeep<u64> for Logged {
    fn state(&mut self) -> StoreState<'_, u64> {
        let (root, live_rows, log) = &mut self.maintained;
        StoreState {
            policy: &collection::NO_COMPACTION,
            dir: "m",
            floors: false,
            root,
            id_to_row: &mut self.id_to_row,
            id_versions: None,
            live_rows,
            row_count: &mut self.rows,
            staged: Some(&mut self.staged),
            tombstones: &mut self.files.tombstones,
            upkeep: &mut self.upkeep,
            log,
            sequencer: None,
        }
    }
    fn save_manifest(&self) -> io::Result<()> {
        Ok(())
    }
    fn reopened(&mut self, _rebuild: bool) {}
}

impl brintdb_storage::engine::ModelFiles for Logged {
    fn each_column(&mut self, visit: &mut brintdb_storage::engine::ColumnVisit<'_>) -> io::Result<()> {
        self.files.each_column(visit)
    }
    fn tombstones(&mut self) -> &mut brintdb_storage::Tombstones {
        &mut self.files.tombstones
    }
}

impl brintdb_storage::engine::ModelRows for Logged {
    type Record = Row;
    const COLUMNS: &'static [brintdb_storage::engine::ColumnSpec] = Collection::COLUMNS;
    fn decode_log_record(bytes: &[u8]) -> Option<Row> {
        Collection::decode_log_record(bytes)
    }
    fn append_column(&mut self, column: usize, record: &Row) -> io::Result<()> {
        self.files.append_column(column, record)
    }
    fn backfill_column(&mut self, column: usize) -> bool {
        self.files.backfill_column(column)
    }
}

impl ModelLog<u64> for Logged {
    const MODEL: &'static str = "M";
    fn row_log(&mut self) -> &mut dyn RowLog {
        &mut self.log
    }
    fn row_count_mut(&mut self) -> &mut usize {
        &mut self.rows
    }
    fn record_json_into(record: &Row, out: &mut Vec<u8>) {
        serde_json::to_writer(out, record).unwrap();
    }
}

impl ModelStore for Logged {
    type Id = u64;
    const INDEXED: bool = false;
    fn record_id(record: &Row) -> u64 {
        record.0
    }
    fn id_at(&self, row: usize) -> u64 {
        self.files.fixed.read_u64(row).unwrap()
    }
    fn read_row(&self, row: usize) -> Option<Row> {
        if self.files.tombstones.is_deleted(row).unwrap() {
            return None;
        }
        Some(self.version_at(row))
    }
    fn live(&self, id: &u64) -> Option<Row> {
        self.read_row(self.id_to_row.get(id, self)?)
    }
    fn newest_row(&mut self, id: &u64) -> Option<usize> {
        self.id_to_row.get(id, &*self)
    }
    fn index_insert(&mut self, _record: &Row, _id: &u64) {}
    fn index_remove(&mut self, _record: &Row, _id: &u64) {}
    fn map_row_over(&mut self, id: &u64, before: Option<usize>, row: usize) {
        engine::map_version(&mut self.id_to_row, None, id, before, row);
    }
    fn staged_versions(&mut self) -> &mut StagedVersions<Row> {
        &mut self.staged
    }
    fn row_count(&mut self) -> usize {
        self.rows
    }
}

#[derive(Debug, PartialEq)]
enum Refused {
    EmptyText,
    Io(String),
}

impl FromIoError for Refused {
    fn from_io(error: io::Error) -> Self {
        Refused::Io(error.to_string())
    }
}

#[derive(Debug, PartialEq)]
enum Applied {
    Decode,
    Write(Refused),
}

impl From<Refused> for Applied {
    fn from(e: Refused) -> Self {
        Applied::Write(e)
    }
}

impl ModelWrites for Logged {
    type Error = Refused;
    fn admit(&self, record: Row) -> Result<Row, Refused> {
        if record.1.is_empty() { Err(Refused::EmptyText) } else { Ok(record) }
    }
    fn set_id(record: &mut Row, id: u64) {
        record.0 = id;
    }
    fn record_from_json(bytes: &[u8]) -> serde_json::Result<Row> {
        serde_json::from_slice(bytes)
    }
    fn published(&mut self, written: Written) {
        // The broker records the version as it was written.
        assert_eq!(written.record_json, Self::record_json(&self.version_at(written.row)));
        self.published.push((written.kind, written.feed_row, written.row));
    }
    fn count_dead(&mut self) {
        self.dead += 1;
    }
    fn upkeep(&mut self) -> &mut Upkeep {
        &mut self.upkeep
    }
}

impl Logged {
    /// The record of a row's version, deleted or not.
    fn version_at(&self, row: usize) -> Row {
        (self.files.fixed.read_u64(row).unwrap(), self.files.text.read_string(row).unwrap())
    }
}

/// The store's own append: the row written at its row count, which it then raises.
fn put(store: &mut Logged, record: Row, deleted: bool) -> io::Result<()> {
    write_version(store, &record, b"{}", deleted)?;
    store.rows += 1;
    Ok(())
}

fn file_len(dir: &std::path::Path, file: &str) -> u64 {
    std::fs::metadata(dir.join("m").join(file)).map_or(0, |m| m.len())
}

#[test]
fn a_version_goes_to_the_log_then_every_column_and_a_failed_log_undoes_it() {
    let dir = tempfile::tempdir().unwrap();
    let mut store = logged(dir.path());
    put(&mut store, (7, "seven".into()), false).unwrap();
    put(&mut store, (8, "eight".into()), true).unwrap();
    assert_eq!(store.column_rows(), vec![2, 2]);
    // The log holds the rows; the files get them at the next checkpoint.
    assert_eq!((file_len(dir.path(), "fixed/u64_0.bin"), file_len(dir.path(), "tombstones.bin")), (0, 0));
    assert_eq!(store.files.tombstones.len(), 2);
    assert_eq!((store.files.fixed.read_u64(1).unwrap(), store.files.text.read_string(1).unwrap()), (8, "eight".into()));
    assert!(store.files.tombstones.is_deleted(1).unwrap());
    // The log record: the model's name, the row, the deleted flag, the record.
    let mut second = b"M".to_vec();
    second.extend_from_slice(&brintdb_storage::engine::log_payload_head(1, true));
    second.extend_from_slice(b"{}");
    assert!(store.log.written.ends_with(&second));
    let logged = store.log.written.len();

    store.log.fail = true;
    let err = put(&mut store, (9, "nine".into()), false).unwrap_err();
    assert_eq!(err.to_string(), "log device gone");
    assert_eq!(store.column_rows(), vec![2, 2], "no column holds the failed row");
    assert_eq!(store.files.tombstones.len(), 2);
    assert_eq!((store.log.written.len(), store.log.pending.len()), (logged, 0), "the log is cut back");

    store.log.fail = false;
    put(&mut store, (9, "nine".into()), false).unwrap();
    assert_eq!(store.files.text.read_string(2).unwrap(), "nine");
    // What a checkpoint writes reads back the same after a reopen.
    engine::write_staged(&mut store).unwrap();
    assert_eq!((file_len(dir.path(), "fixed/u64_0.bin"), file_len(dir.path(), "tombstones.bin")), (24, 3));
    drop(store);
    let reopened = collection::open(dir.path());
    assert_eq!((reopened.fixed.len(), reopened.fixed.read_u64(2).unwrap()), (3, 9));
}

#[test]
fn rows_past_the_bytes_a_store_holds_go_to_the_files_at_the_write_that_passes_them() {
    let dir = tempfile::tempdir().unwrap();
    let mut store = logged(dir.path());
    let text = "t".repeat(100 << 10);
    let mut rows = 0;
    while file_len(dir.path(), "tombstones.bin") == 0 {
        assert!(engine::staged_bytes(&mut store) <= writes::HELD_BYTES, "row {rows}");
        put(&mut store, (rows, text.clone()), false).unwrap();
        rows += 1;
    }
    assert!(rows as usize * text.len() > writes::HELD_BYTES, "written after {rows} rows");
    assert_eq!(engine::staged_bytes(&mut store), 0);
    assert_eq!(file_len(dir.path(), "tombstones.bin"), rows);
    // Later rows are held again, and read the same from either place.
    put(&mut store, (rows, "last".into()), false).unwrap();
    assert_eq!(file_len(dir.path(), "tombstones.bin"), rows);
    assert_eq!(store.version_at(0), (0, text.clone()));
    assert_eq!(store.version_at(rows as usize), (rows, "last".into()));
}

#[test]
fn writes_check_first_then_write_a_version_and_tell_the_store() {
    let dir = tempfile::tempdir().unwrap();
    let mut s = logged(dir.path());
    assert_eq!(writes::insert(&mut s, (1, "a".into())), Ok(1));
    assert_eq!(s.published, vec![(ChangeKind::Inserted, 0, 0)]);
    // An insert of a live id supersedes it: a dead version, left to count
    // without running a compaction.
    writes::insert(&mut s, (1, "b".into())).unwrap();
    assert_eq!((s.live(&1), s.upkeep.dead_since_compaction, s.dead), (Some((1, "b".into())), 1, 0));
    // An update files the record under the id it was asked for.
    assert_eq!(writes::update(&mut s, 1, (99, "c".into())), Ok(true));
    assert_eq!((s.live(&1), s.live(&99), s.dead), (Some((1, "c".into())), None, 1));
    // A refused record writes nothing.
    assert_eq!(writes::update(&mut s, 1, (1, String::new())), Err(Refused::EmptyText));
    assert_eq!(writes::insert(&mut s, (2, String::new())), Err(Refused::EmptyText));
    assert_eq!((s.rows, s.published.len()), (3, 3));
    // A deletion names the row it deleted to the feed.
    assert_eq!(writes::delete(&mut s, 1), Ok(true));
    assert_eq!(s.published.last(), Some(&(ChangeKind::Deleted, 2, 3)));
    assert_eq!((s.live(&1), s.dead), (None, 2));
    // Neither an update nor a delete brings back what is not live.
    assert_eq!(writes::update(&mut s, 1, (1, "d".into())), Ok(false));
    assert_eq!(writes::delete(&mut s, 1), Ok(false));
    assert_eq!((s.rows, s.published.len(), s.dead), (4, 4, 2));

    // A failing log refuses the write, which leaves nothing behind.
    s.log.fail = true;
    assert_eq!(writes::insert(&mut s, (5, "e".into())), Err(Refused::Io("log device gone".into())));
    assert_eq!((s.rows, s.column_rows(), s.published.len(), s.live(&5)), (4, vec![4, 4], 4, None));
}

#[test]
fn a_replicated_change_replays_through_the_writes() {
    let dir = tempfile::tempdir().unwrap();
    let mut s = logged(dir.path());
    let decode_failed = |_: String| Applied::Decode;
    writes::apply(&mut s, ChangeKind::Inserted, br#"[3, "x"]"#, decode_failed).unwrap();
    writes::apply(&mut s, ChangeKind::Updated, br#"[3, "y"]"#, decode_failed).unwrap();
    assert_eq!(s.live(&3), Some((3, "y".into())));
    // A link is no row of the model.
    writes::apply(&mut s, ChangeKind::Linked, b"not a row", decode_failed).unwrap();
    assert_eq!(writes::apply(&mut s, ChangeKind::Inserted, b"not a row", decode_failed), Err(Applied::Decode));
    assert_eq!(writes::apply(&mut s, ChangeKind::Inserted, br#"[4, ""]"#, decode_failed), Err(Applied::Write(Refused::EmptyText)));
    writes::apply(&mut s, ChangeKind::Deleted, br#"[3, "y"]"#, decode_failed).unwrap();
    assert_eq!((s.live(&3), s.rows), (None, 3));
}

#[test]
fn a_bounded_string_slot_is_its_prefix_its_text_and_zeros() {
    let dir = tempfile::tempdir().unwrap();
    let mut plain = brintdb_storage::FixedColumn::new(dir.path().join("plain.bin"), 1 + 4).unwrap();
    writes::append_inline(&mut plain, "ab", 4, 1).unwrap();
    writes::append_inline(&mut plain, "", 4, 1).unwrap();
    assert_eq!(plain.read_bytes(0).unwrap(), [2, b'a', b'b', 0, 0]);
    assert_eq!(plain.read_bytes(1).unwrap(), [0; 5]);
    let mut wide = brintdb_storage::FixedColumn::new(dir.path().join("wide.bin"), 1 + 2 + 300).unwrap();
    writes::append_inline_opt(&mut wide, Some("xyz"), 300, 2).unwrap();
    writes::append_inline_opt(&mut wide, None, 300, 2).unwrap();
    let some = wide.read_bytes(0).unwrap();
    assert_eq!((&some[..6], some[6..].iter().all(|b| *b == 0)), (&[1, 3, 0, b'x', b'y', b'z'][..], true));
    assert!(wide.read_bytes(1).unwrap().iter().all(|b| *b == 0));
    let mut exact = brintdb_storage::FixedColumn::new(dir.path().join("exact.bin"), 3).unwrap();
    writes::append_inline(&mut exact, "abc", 3, 0).unwrap();
    assert_eq!(exact.read_bytes(0).unwrap(), b"abc");
}

/// The log entry of `record` at `row`, as the test log keeps it.
fn entry(row: usize, record: &Row, deleted: bool) -> Vec<u8> {
    let mut bytes = b"M".to_vec();
    bytes.extend_from_slice(&brintdb_storage::engine::log_payload_head(row, deleted));
    bytes.extend_from_slice(&serde_json::to_vec(record).unwrap());
    bytes
}

#[test]
fn kept_records_are_logged_in_row_order_at_the_commit_and_a_rollback_forgets_them() {
    let dir = tempfile::tempdir().unwrap();
    let mut s = logged(dir.path());
    let rows: Vec<Row> = vec![(1, "a".into()), (2, "b".into()), (3, "c".into()), (4, "d".into())];
    writes::stage_version_unlogged(&mut s, rows[0].clone(), false, Prior::Unknown).unwrap();
    writes::stage_version_unlogged(&mut s, rows[1].clone(), true, Prior::Unknown).unwrap();
    assert!(s.log.pending.is_empty(), "a kept record is not logged at staging");
    // A version staged with its bytes goes behind the kept ones.
    let given = serde_json::to_vec(&rows[2]).unwrap();
    writes::stage_version(&mut s, rows[2].clone(), false, &given, Prior::Unknown).unwrap();
    let logged_first: Vec<u8> = [entry(0, &rows[0], false), entry(1, &rows[1], true), entry(2, &rows[2], false)].concat();
    assert_eq!(s.log.pending, logged_first);
    writes::stage_version_unlogged(&mut s, rows[3].clone(), false, Prior::Unknown).unwrap();
    assert_eq!((s.staged.len(), s.staged.unlogged()), (4, 1));
    assert_eq!(s.read_row(3), Some(rows[3].clone()), "a kept row reads from the staged columns");

    writes::commit_staged(&mut s).unwrap();
    assert_eq!(s.log.written, [logged_first, entry(3, &rows[3], false)].concat());
    assert_eq!((s.column_rows(), s.files.tombstones.len(), s.staged.unlogged()), (vec![4, 4], 4, 0));
    engine::reindex_delta(&mut s, 0);
    assert_eq!(s.live(&4), Some(rows[3].clone()));

    // Kept records of a transaction that rolls back never reach the log.
    let log_mark = s.log.written.len();
    writes::stage_version_unlogged(&mut s, (5, "e".into()), false, Prior::Unknown).unwrap();
    writes::stage_version_unlogged(&mut s, (6, "f".into()), false, Prior::Unknown).unwrap();
    brintdb_storage::maintain::truncate_all_to(&mut s, 4).unwrap();
    s.rows = 4;
    assert_eq!(s.staged.unlogged(), 0);
    writes::stage_version_unlogged(&mut s, (7, "g".into()), false, Prior::Unknown).unwrap();
    writes::commit_staged(&mut s).unwrap();
    assert_eq!(s.log.written[log_mark..], entry(4, &(7, "g".into()), false)[..]);
    drop(s);
    let reopened = collection::open(dir.path());
    assert_eq!((reopened.fixed.len(), reopened.fixed.read_u64(4).unwrap()), (5, 7));
}
