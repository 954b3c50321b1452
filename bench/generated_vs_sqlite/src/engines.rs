//! The two engines behind one interface: the generated database (once per
//! generated core) and SQLite through rusqlite.
use std::path::Path;

use rusqlite::{Connection, params};

use crate::workload::{Row, fold};

pub trait Engine: Sized {
    /// Inserts one row in a transaction of its own; returns its id.
    fn insert_one(&mut self, row: &Row) -> u64;
    /// Inserts the rows in one transaction.
    fn insert_batch(&mut self, rows: &[Row]);
    fn get(&self, id: u64) -> Option<u64>;
    fn get_by_code(&self, code: &str) -> Option<u64>;
    /// Rows with `lo <= score <= hi`: their count and folded contents.
    fn range(&self, lo: i64, hi: i64) -> (usize, u64);
    /// The matching count and one page of the rows with this status, by
    /// score then id, both descending.
    fn page(&self, status: u8, offset: usize, limit: usize) -> (usize, u64);
    /// Sets `amount` (an unindexed field) of each row, in one transaction;
    /// returns how many rows were found.
    fn update_amounts(&mut self, changes: &[(u64, f64)]) -> u64;
    /// Deletes the rows in one transaction; returns how many were found.
    fn delete_batch(&mut self, ids: &[u64]) -> u64;
    /// How many rows have `amount < limit`: a scan of every row, since
    /// `amount` has no index.
    fn count_amount_below(&self, limit: f64) -> usize;
    /// Makes everything durable and folds the logs into the data files, so
    /// the directory holds only what a reopen needs.
    fn checkpoint(&mut self);
    /// Checkpoints and closes.
    fn settle(mut self) {
        self.checkpoint();
    }
}

macro_rules! generated_engine {
    ($engine:ident, $core:ident) => {
        pub struct $engine {
            db: $core::Database,
        }

        impl $engine {
            pub fn open(dir: &Path) -> Self {
                $engine { db: $core::Database::open_at(dir.to_path_buf()) }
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
                let found = self.db.item.find_by_score_range(Some(lo), Some(hi), false, None);
                (found.len(), found.iter().map(Self::fold).fold(0, u64::wrapping_add))
            }

            fn page(&self, status: u8, offset: usize, limit: usize) -> (usize, u64) {
                let wanted = Self::status(status);
                self.db.item.__with_page(
                    None,
                    &$core::ItemScanColumns { status: true, score: true, ..Default::default() },
                    |r| r.status == wanted,
                    |a, b| a.score.cmp(&b.score).then(a.id.cmp(&b.id)),
                    true,
                    offset,
                    limit,
                    |total, page| {
                        let sum = page
                            .iter()
                            .map(|p| fold(p.id, p.code, p.score, p.status as u8, p.amount, p.label))
                            .fold(0, u64::wrapping_add);
                        (total, sum)
                    },
                )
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

            fn checkpoint(&mut self) {
                self.db.checkpoint().expect("checkpoint");
            }
        }
    };
}

generated_engine!(Durable, durable);
generated_engine!(Relaxed, relaxed);

/// SQLite as an application would set it up for this table: WAL journal,
/// an index per indexed field, statements prepared once and reused.
pub struct Sqlite {
    conn: Connection,
}

/// A read of every column, with the rest of the statement.
macro_rules! select {
    ($rest:literal) => {
        concat!("SELECT id, code, score, status, amount, label FROM item ", $rest)
    };
}

impl Sqlite {
    /// Opens the database in `dir` as it is, without creating anything.
    pub fn reopen(dir: &Path, fsync: bool) -> Self {
        let conn = Connection::open(dir.join("bench.sqlite")).expect("open SQLite");
        let mode: String = conn.query_row("PRAGMA journal_mode = WAL", [], |r| r.get(0)).expect("WAL mode");
        assert_eq!(mode, "wal", "SQLite runs in WAL mode");
        conn.pragma_update(None, "synchronous", if fsync { "FULL" } else { "OFF" }).expect("synchronous");
        conn.set_prepared_statement_cache_capacity(16);
        Sqlite { conn }
    }

    pub fn open_with(dir: &Path, fsync: bool) -> Self {
        let Sqlite { conn } = Self::reopen(dir, fsync);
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
        Sqlite { conn }
    }

    fn insert(conn: &Connection, row: &Row) -> u64 {
        conn.prepare_cached("INSERT INTO item (code, score, status, amount, label) VALUES (?1, ?2, ?3, ?4, ?5)")
            .and_then(|mut s| s.execute(params![row.code, row.score, row.status, row.amount, row.label]))
            .expect("insert a row");
        conn.last_insert_rowid() as u64
    }

    fn fold_row(r: &rusqlite::Row<'_>) -> rusqlite::Result<u64> {
        let code: String = r.get(1)?;
        let label: String = r.get(5)?;
        Ok(fold(r.get::<_, i64>(0)? as u64, &code, r.get(2)?, r.get(3)?, r.get(4)?, &label))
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
        let mut stmt = self.conn.prepare_cached(select!("WHERE score BETWEEN ?1 AND ?2 ORDER BY score")).expect("prepare");
        let mut rows = stmt.query(params![lo, hi]).expect("run a range scan");
        let (mut n, mut sum) = (0, 0u64);
        while let Some(r) = rows.next().expect("step") {
            n += 1;
            sum = sum.wrapping_add(Self::fold_row(r).expect("decode a row"));
        }
        (n, sum)
    }

    fn page(&self, status: u8, offset: usize, limit: usize) -> (usize, u64) {
        let total: i64 = self
            .conn
            .prepare_cached("SELECT COUNT(*) FROM item WHERE status = ?1")
            .and_then(|mut s| s.query_row([status], |r| r.get(0)))
            .expect("count the matches");
        let mut stmt = self
            .conn
            .prepare_cached(select!("WHERE status = ?1 ORDER BY score DESC, id DESC LIMIT ?2 OFFSET ?3"))
            .expect("prepare");
        let mut rows = stmt.query(params![status, limit as i64, offset as i64]).expect("run a page");
        let mut sum = 0u64;
        while let Some(r) = rows.next().expect("step") {
            sum = sum.wrapping_add(Self::fold_row(r).expect("decode a row"));
        }
        (total as usize, sum)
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

    fn checkpoint(&mut self) {
        self.conn.query_row("PRAGMA wal_checkpoint(TRUNCATE)", [], |_| Ok(())).expect("checkpoint");
    }

    fn settle(mut self) {
        self.checkpoint();
        self.conn.close().map_err(|(_, e)| e).expect("close SQLite");
    }
}
