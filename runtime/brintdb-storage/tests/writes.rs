//! One row version appended through the log: the log record, then the
//! columns and the anchor; a log that fails leaves the store as it was.

mod collection;
use brintdb_storage::engine::ModelFiles as _;
use brintdb_storage::writes::{ModelLog, RowLog, write_version};
use collection::{Collection, Row, raw};
use std::io;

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
}

struct Logged {
    files: Collection,
    log: MemLog,
    rows: usize,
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
    const COLUMN_FIELDS: &'static [&'static str] = Collection::COLUMN_FIELDS;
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

impl ModelLog for Logged {
    const MODEL: &'static str = "M";
    fn row_log(&mut self) -> &mut dyn RowLog {
        &mut self.log
    }
    fn row_count_mut(&mut self) -> &mut usize {
        &mut self.rows
    }
    fn record_json(record: &Row) -> Vec<u8> {
        serde_json::to_vec(record).unwrap()
    }
}

/// The store's own append: the row written at its row count, which it then raises.
fn put(store: &mut Logged, record: Row, deleted: bool) -> io::Result<()> {
    write_version(store, &record, b"{}", deleted)?;
    store.rows += 1;
    Ok(())
}

#[test]
fn a_version_goes_to_the_log_then_every_column_and_a_failed_log_undoes_it() {
    let dir = tempfile::tempdir().unwrap();
    let mut store = Logged { files: raw(dir.path()), log: MemLog::default(), rows: 0 };
    put(&mut store, (7, "seven".into()), false).unwrap();
    put(&mut store, (8, "eight".into()), true).unwrap();
    assert_eq!(store.column_rows(), vec![2, 2]);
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
    // What the writes left on disk reads back the same after a reopen.
    drop(store);
    let reopened = collection::open(dir.path());
    assert_eq!((reopened.fixed.len(), reopened.fixed.read_u64(2).unwrap()), (3, 9));
}
