//! The two engines behind one interface: the generated database (once per
//! generated core) and SQLite through rusqlite.
use std::path::Path;

use rusqlite::{Connection, params};

use crate::workload::{Ordered, Row, fold};

/// How the two engines are set up: `Tuned`, SQLite as a competent user
/// configures it and both sides indexed for every workload that filters or
/// sorts; `Old`, the benchmark as it stood before (SQLite with its default
/// cache, no `mmap`, normal locking and automatic checkpoints inside the
/// timed commits; no index for the paged list's filter on SQLite's side, and
/// the generated side's list a scan of every row).
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
pub enum Baseline {
    Tuned,
    Old,
}

impl Baseline {
    pub fn name(self) -> &'static str {
        match self {
            Baseline::Tuned => "tuned",
            Baseline::Old => "old",
        }
    }

    pub fn parse(name: &str) -> Option<Baseline> {
        match name {
            "tuned" => Some(Baseline::Tuned),
            "old" => Some(Baseline::Old),
            _ => None,
        }
    }
}

/// SQLite's page cache under `Tuned`, in KiB (a negative `cache_size`):
/// 256 MiB, more than the database of 1,000,000 rows (about 105 MiB).
pub const SQLITE_CACHE_KIB: i64 = 256 * 1024;
/// SQLite's memory map under `Tuned`: 1 GiB, the whole database at every size run.
pub const SQLITE_MMAP_BYTES: i64 = 1 << 30;

pub trait Engine: Sized {
    /// Inserts one row in a transaction of its own; returns its id.
    fn insert_one(&mut self, row: &Row) -> u64;
    /// Inserts the rows in one transaction.
    fn insert_batch(&mut self, rows: &[Row]);
    fn get(&self, id: u64) -> Option<u64>;
    fn get_by_code(&self, code: &str) -> Option<u64>;
    /// Rows with `lo <= score <= hi` by score then id: their count and
    /// contents folded in order.
    fn range(&self, lo: i64, hi: i64) -> (usize, u64);
    /// The matching count and one page of the rows with this status, by
    /// score then id, both descending, folded in order.
    fn page(&self, status: u8, offset: usize, limit: usize) -> (usize, u64);
    /// The same page's rows without their count, folded in order.
    fn page_rows(&self, status: u8, offset: usize, limit: usize) -> u64;
    /// Sets `amount` (an unindexed field) of each row, in one transaction;
    /// returns how many rows were found.
    fn update_amounts(&mut self, changes: &[(u64, f64)]) -> u64;
    /// Deletes the rows in one transaction; returns how many were found.
    fn delete_batch(&mut self, ids: &[u64]) -> u64;
    /// How many rows have `amount < limit`: a scan of every row, since
    /// `amount` has no index.
    fn count_amount_below(&self, limit: f64) -> usize;
    /// Applies the changes in one transaction, in order: a new `amount`
    /// for a row, or its deletion (`None`); returns how many rows were found.
    fn churn_batch(&mut self, changes: &[(u64, Option<f64>)]) -> u64;
    /// Sets `amount` of one row in a transaction of its own; whether it was found.
    fn update_one(&mut self, id: u64, amount: f64) -> bool;
    /// Deletes one row in a transaction of its own; whether it was found.
    fn delete_one(&mut self, id: u64) -> bool;
    /// The engine's own upkeep once a run of writes is over: whatever it
    /// left running or due (BrintDB's compactions, SQLite's checkpoint).
    fn upkeep(&mut self);
    /// Reclaims every dead version now (BrintDB's compaction of the whole
    /// model); `false` for an engine that has none.
    fn compact_all(&mut self) -> bool {
        false
    }
    /// Makes everything durable and folds the logs into the data files; run
    /// outside the timed region, between the slices of a write workload.
    fn checkpoint(&mut self);
    /// Checkpoints so that the directory holds only what a reopen needs.
    fn checkpoint_fully(&mut self) {
        self.checkpoint();
    }
    /// Checkpoints fully and closes.
    fn settle(mut self) {
        self.checkpoint_fully();
    }
}

macro_rules! generated_engine {
    ($engine:ident, $core:ident) => {
        pub struct $engine {
            db: $core::Database,
            baseline: Baseline,
        }

        impl $engine {
            pub fn open(dir: &Path, baseline: Baseline) -> Self {
                $engine { db: $core::Database::open_at(dir.to_path_buf()), baseline }
            }

            fn status(code: u8) -> $core::Status {
                match code {
                    0 => $core::Status::Active,
                    1 => $core::Status::Idle,
                    _ => $core::Status::Closed,
                }
            }

            fn item(row: &Row) -> $core::Item {
                $core::Item {
                    id: 0,
                    code: row.code.clone(),
                    score: row.score,
                    status: Self::status(row.status),
                    amount: row.amount,
                    label: row.label.clone(),
                }
            }

            fn fold(item: &$core::Item) -> u64 {
                fold(item.id, &item.code, item.score, item.status as u8, item.amount, &item.label)
            }
        }

        impl Engine for $engine {
            fn insert_one(&mut self, row: &Row) -> u64 {
                self.db.create_item(Self::item(row)).expect("insert a row")
            }

            fn insert_batch(&mut self, rows: &[Row]) {
                self.db
                    .transaction(|tx| {
                        for row in rows {
                            tx.create_item(Self::item(row))?;
                        }
                        Ok(())
                    })
                    .expect("insert a batch");
            }

            fn get(&self, id: u64) -> Option<u64> {
                self.db.item.get(id).map(|item| Self::fold(&item))
            }

            fn get_by_code(&self, code: &str) -> Option<u64> {
                self.db.item.get_by_code(code).map(|item| Self::fold(&item))
            }

            fn range(&self, lo: i64, hi: i64) -> (usize, u64) {
                // Ids of one score come in id order, as SQLite's `ORDER BY
                // score, id`.
                let mut folded = Ordered::default();
                for item in self.db.item.find_by_score_range(Some(lo), Some(hi), false, None) {
                    folded.push(Self::fold(&item));
                }
                (folded.count, folded.hash)
            }

            fn page(&self, status: u8, offset: usize, limit: usize) -> (usize, u64) {
                let answer = |total: usize, page: &[$core::ItemPageRef<'_>]| {
                    let mut folded = Ordered::default();
                    for p in page {
                        folded.push(fold(p.id, p.code, p.score, p.status as u8, p.amount, p.label));
                    }
                    (total, folded.hash)
                };
                let wanted = Self::status(status);
                if self.baseline == Baseline::Tuned {
                    // What the server's list endpoint reads for
                    // `?status=…&sort=score&order=desc&limit=…&offset=…`.
                    let name = ["Active", "Idle", "Closed"][usize::from(status.min(2))];
                    let list = $core::brintdb_storage::lists::List {
                        equal: Some(("status", name)),
                        more: false,
                        sort: Some(("score", true)),
                        offset,
                        limit,
                    };
                    let filter = $core::ItemScanColumns { status: true, ..Default::default() };
                    return self.db.item.__list(&list, &filter, |r| r.status == wanted, answer);
                }
                self.db.item.__with_page(
                    None,
                    &$core::ItemScanColumns { status: true, score: true, ..Default::default() },
                    |r| r.status == wanted,
                    |a, b| a.score.cmp(&b.score).then(a.id.cmp(&b.id)),
                    true,
                    offset,
                    limit,
                    answer,
                )
            }

            fn page_rows(&self, status: u8, offset: usize, limit: usize) -> u64 {
                // The list read gives its count with its rows; only the rows
                // are compared.
                self.page(status, offset, limit).1
            }

            fn update_amounts(&mut self, changes: &[(u64, f64)]) -> u64 {
                self.db
                    .transaction(|tx| {
                        let mut found = 0;
                        for &(id, amount) in changes {
                            let Some(item) = tx.get_item(id) else { continue };
                            found += u64::from(tx.update_item(id, $core::Item { amount, ..item })?);
                        }
                        Ok(found)
                    })
                    .expect("update a batch")
            }

            fn delete_batch(&mut self, ids: &[u64]) -> u64 {
                self.db
                    .transaction(|tx| {
                        let mut found = 0;
                        for &id in ids {
                            found += u64::from(tx.delete_item(id)?);
                        }
                        Ok(found)
                    })
                    .expect("delete a batch")
            }

            fn count_amount_below(&self, limit: f64) -> usize {
                // The narrow column scan the list endpoint counts its
                // matches with, reading the columns its filter names.
                self.db.item.__with_scan_columns(
                    None,
                    &$core::ItemScanColumns { amount: true, ..Default::default() },
                    |r| r.amount < limit,
                    |rows| rows.len(),
                )
            }

            fn churn_batch(&mut self, changes: &[(u64, Option<f64>)]) -> u64 {
                self.db
                    .transaction(|tx| {
                        let mut found = 0;
                        for &(id, change) in changes {
                            found += u64::from(match change {
                                Some(amount) => match tx.get_item(id) {
                                    Some(item) => tx.update_item(id, $core::Item { amount, ..item })?,
                                    None => false,
                                },
                                None => tx.delete_item(id)?,
                            });
                        }
                        Ok(found)
                    })
                    .expect("apply a batch of changes")
            }

            fn update_one(&mut self, id: u64, amount: f64) -> bool {
                let Some(item) = self.db.item.get(id) else { return false };
                self.db.update_item(id, $core::Item { amount, ..item }).expect("update a row")
            }

            fn delete_one(&mut self, id: u64) -> bool {
                self.db.delete_item(id).expect("delete a row")
            }

            fn upkeep(&mut self) {
                // Finishes the compaction whose rewrite runs beside the
                // writer, and runs one that is due.
                self.db.maintain();
            }

            fn compact_all(&mut self) -> bool {
                self.db.compact();
                true
            }

            fn checkpoint(&mut self) {
                self.db.checkpoint().expect("checkpoint");
            }
        }
    };
}

/// The index SQLite gets for the paged list under `Baseline::Tuned`.
pub const SQLITE_LIST_INDEX: &str = "CREATE INDEX item_status_score ON item (status, score);";

generated_engine!(Durable, durable);
generated_engine!(Relaxed, relaxed);

/// SQLite as an application would set it up for this table: WAL journal,
/// an index per field a workload filters or sorts on, statements prepared
/// once and reused, and under `Baseline::Tuned` the settings
/// [`Sqlite::settings`] reports.
pub struct Sqlite {
    pub(crate) conn: Connection,
}

/// A read of every column, with the rest of the statement.
macro_rules! select {
    ($rest:literal) => {
        concat!("SELECT id, code, score, status, amount, label FROM item ", $rest)
    };
}

impl Sqlite {
    /// Opens the database in `dir` as it is, without creating anything.
    pub fn reopen(dir: &Path, fsync: bool, baseline: Baseline) -> Self {
        let conn = Connection::open(dir.join("bench.sqlite")).expect("open SQLite");
        if baseline == Baseline::Tuned {
            // Before the journal mode, so that the WAL index lives in the
            // process's memory rather than a shared file.
            let mode: String = conn.query_row("PRAGMA locking_mode = EXCLUSIVE", [], |r| r.get(0)).expect("locking mode");
            assert_eq!(mode, "exclusive", "SQLite takes its lock once");
        }
        let mode: String = conn.query_row("PRAGMA journal_mode = WAL", [], |r| r.get(0)).expect("WAL mode");
        assert_eq!(mode, "wal", "SQLite runs in WAL mode");
        conn.pragma_update(None, "synchronous", if fsync { "FULL" } else { "OFF" }).expect("synchronous");
        if baseline == Baseline::Tuned {
            conn.pragma_update(None, "cache_size", -SQLITE_CACHE_KIB).expect("cache size");
            conn.query_row("PRAGMA mmap_size = 1073741824", [], |_| Ok(())).expect("mmap size");
            // Checkpoints run between the timed slices, as the generated
            // side's do, never inside a timed commit.
            conn.query_row("PRAGMA wal_autocheckpoint = 0", [], |_| Ok(())).expect("no automatic checkpoints");
        }
        conn.set_prepared_statement_cache_capacity(16);
        Sqlite { conn }
    }

    /// Turns SQLite's automatic checkpoints back on (every 1,000 log
    /// pages, its default): a churn keeps each engine's own upkeep on the
    /// clock.
    pub fn checkpoint_automatically(&self) {
        self.conn.query_row("PRAGMA wal_autocheckpoint = 1000", [], |_| Ok(())).expect("automatic checkpoints");
    }

    pub fn open_with(dir: &Path, fsync: bool, baseline: Baseline) -> Self {
        let Sqlite { conn } = Self::reopen(dir, fsync, baseline);
        conn.execute_batch(
            "CREATE TABLE item (
                 id INTEGER PRIMARY KEY,
                 code TEXT NOT NULL,
                 score INTEGER NOT NULL,
                 status INTEGER NOT NULL,
                 amount REAL NOT NULL,
                 label TEXT NOT NULL
             );
             CREATE UNIQUE INDEX item_code ON item (code);
             CREATE INDEX item_score ON item (score);",
        )
        .expect("create the table");
        if baseline == Baseline::Tuned {
            // The paged list's filter and sort in one index: the count and
            // the page's walk both read only it.
            conn.execute_batch(SQLITE_LIST_INDEX).expect("create the list's index");
        }
        Sqlite { conn }
    }

    /// The settings a connection opened with `fsync` and `baseline` runs
    /// with, as SQLite reports them, one `name = value` a line.
    pub fn settings(dir: &Path, fsync: bool, baseline: Baseline) -> Vec<String> {
        let sqlite = Self::open_with(dir, fsync, baseline);
        let mut lines = vec![format!("SQLite {} (bundled with rusqlite)", rusqlite::version())];
        for pragma in ["journal_mode", "synchronous", "locking_mode", "cache_size", "mmap_size", "wal_autocheckpoint", "page_size"] {
            let value: String = sqlite
                .conn
                .query_row(&format!("PRAGMA {pragma}"), [], |r| r.get::<_, rusqlite::types::Value>(0))
                .map(|v| match v {
                    rusqlite::types::Value::Integer(n) => n.to_string(),
                    rusqlite::types::Value::Text(t) => t,
                    other => format!("{other:?}"),
                })
                .expect("read a setting");
            lines.push(format!("{pragma} = {value}"));
        }
        let flags = option_env!("LIBSQLITE3_FLAGS").unwrap_or("");
        lines.push(format!(
            "compiled with LIBSQLITE3_FLAGS = \"{flags}\" ({} on commit)",
            if flags.contains("-DHAVE_FDATASYNC=1") { "fdatasync" } else { "fsync" }
        ));
        lines
    }

    fn insert(conn: &Connection, row: &Row) -> u64 {
        conn.prepare_cached("INSERT INTO item (code, score, status, amount, label) VALUES (?1, ?2, ?3, ?4, ?5)")
            .and_then(|mut s| s.execute(params![row.code, row.score, row.status, row.amount, row.label]))
            .expect("insert a row");
        conn.last_insert_rowid() as u64
    }

    /// Folds a row read in place: the texts are borrowed from SQLite's
    /// own buffers, not copied into strings.
    fn fold_row(r: &rusqlite::Row<'_>) -> rusqlite::Result<u64> {
        let code = r.get_ref(1)?.as_str()?;
        let label = r.get_ref(5)?.as_str()?;
        Ok(fold(r.get::<_, i64>(0)? as u64, code, r.get(2)?, r.get(3)?, r.get(4)?, label))
    }

    fn one(&self, sql: &str, key: impl rusqlite::ToSql) -> Option<u64> {
        let mut stmt = self.conn.prepare_cached(sql).expect("prepare a read");
        let mut rows = stmt.query([key]).expect("run a read");
        rows.next().expect("step a read").map(|r| Self::fold_row(r).expect("decode a row"))
    }
}

impl Engine for Sqlite {
    fn insert_one(&mut self, row: &Row) -> u64 {
        Self::insert(&self.conn, row)
    }

    fn insert_batch(&mut self, rows: &[Row]) {
        let tx = self.conn.transaction().expect("begin");
        for row in rows {
            Self::insert(&tx, row);
        }
        tx.commit().expect("commit");
    }

    fn get(&self, id: u64) -> Option<u64> {
        self.one(select!("WHERE id = ?1"), id as i64)
    }

    fn get_by_code(&self, code: &str) -> Option<u64> {
        self.one(select!("WHERE code = ?1"), code)
    }

    fn range(&self, lo: i64, hi: i64) -> (usize, u64) {
        let mut stmt = self.conn.prepare_cached(select!("WHERE score BETWEEN ?1 AND ?2 ORDER BY score, id")).expect("prepare");
        let mut rows = stmt.query(params![lo, hi]).expect("run a range scan");
        let mut folded = Ordered::default();
        while let Some(r) = rows.next().expect("step") {
            folded.push(Self::fold_row(r).expect("decode a row"));
        }
        (folded.count, folded.hash)
    }

    fn page(&self, status: u8, offset: usize, limit: usize) -> (usize, u64) {
        let total: i64 = self
            .conn
            .prepare_cached("SELECT COUNT(*) FROM item WHERE status = ?1")
            .and_then(|mut s| s.query_row([status], |r| r.get(0)))
            .expect("count the matches");
        (total as usize, self.page_rows(status, offset, limit))
    }

    fn page_rows(&self, status: u8, offset: usize, limit: usize) -> u64 {
        let mut stmt = self
            .conn
            .prepare_cached(select!("WHERE status = ?1 ORDER BY score DESC, id DESC LIMIT ?2 OFFSET ?3"))
            .expect("prepare");
        let mut rows = stmt.query(params![status, limit as i64, offset as i64]).expect("run a page");
        let mut folded = Ordered::default();
        while let Some(r) = rows.next().expect("step") {
            folded.push(Self::fold_row(r).expect("decode a row"));
        }
        folded.hash
    }

    fn update_amounts(&mut self, changes: &[(u64, f64)]) -> u64 {
        let tx = self.conn.transaction().expect("begin");
        let mut found = 0;
        {
            let mut stmt = tx.prepare_cached("UPDATE item SET amount = ?2 WHERE id = ?1").expect("prepare");
            for &(id, amount) in changes {
                found += stmt.execute(params![id as i64, amount]).expect("update a row") as u64;
            }
        }
        tx.commit().expect("commit");
        found
    }

    fn delete_batch(&mut self, ids: &[u64]) -> u64 {
        let tx = self.conn.transaction().expect("begin");
        let mut found = 0;
        {
            let mut stmt = tx.prepare_cached("DELETE FROM item WHERE id = ?1").expect("prepare");
            for &id in ids {
                found += stmt.execute([id as i64]).expect("delete a row") as u64;
            }
        }
        tx.commit().expect("commit");
        found
    }

    fn count_amount_below(&self, limit: f64) -> usize {
        self.conn
            .prepare_cached("SELECT COUNT(*) FROM item WHERE amount < ?1")
            .and_then(|mut s| s.query_row([limit], |r| r.get::<_, i64>(0)))
            .expect("count the matches") as usize
    }

    fn churn_batch(&mut self, changes: &[(u64, Option<f64>)]) -> u64 {
        let tx = self.conn.transaction().expect("begin");
        let mut found = 0;
        {
            let mut update = tx.prepare_cached("UPDATE item SET amount = ?2 WHERE id = ?1").expect("prepare");
            let mut delete = tx.prepare_cached("DELETE FROM item WHERE id = ?1").expect("prepare");
            for &(id, change) in changes {
                found += match change {
                    Some(amount) => update.execute(params![id as i64, amount]),
                    None => delete.execute([id as i64]),
                }
                .expect("change a row") as u64;
            }
        }
        tx.commit().expect("commit");
        found
    }

    fn update_one(&mut self, id: u64, amount: f64) -> bool {
        self.conn
            .prepare_cached("UPDATE item SET amount = ?2 WHERE id = ?1")
            .and_then(|mut s| s.execute(params![id as i64, amount]))
            .expect("update a row")
            == 1
    }

    fn delete_one(&mut self, id: u64) -> bool {
        self.conn.prepare_cached("DELETE FROM item WHERE id = ?1").and_then(|mut s| s.execute([id as i64])).expect("delete a row") == 1
    }

    fn upkeep(&mut self) {
        // What its automatic checkpoints left in the log.
        self.checkpoint_fully();
    }

    fn checkpoint(&mut self) {
        // The log keeps its length: the next commits overwrite it from the
        // start, as they do in a steady state.
        self.conn.query_row("PRAGMA wal_checkpoint(RESTART)", [], |_| Ok(())).expect("checkpoint");
    }

    fn checkpoint_fully(&mut self) {
        self.conn.query_row("PRAGMA wal_checkpoint(TRUNCATE)", [], |_| Ok(())).expect("checkpoint");
    }

    fn settle(mut self) {
        self.checkpoint_fully();
        self.conn.close().map_err(|(_, e)| e).expect("close SQLite");
    }
}
