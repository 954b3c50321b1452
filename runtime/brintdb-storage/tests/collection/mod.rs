//! A collection of one fixed column, one variable column and the tombstone
//! anchor, laid out as a generated store lays out one model.

use brintdb_storage::engine::{ColumnSpec, ColumnVisit, ModelFiles, ModelRows};
use brintdb_storage::maintain::StoreLog;
use brintdb_storage::writes::RowLog;
use brintdb_storage::{ColumnType, FixedColumn, Tombstones, VariableColumn};
use std::io;
use std::path::Path;

pub struct Collection {
    pub fixed: FixedColumn,
    pub text: VariableColumn,
    pub tombstones: Tombstones,
}

/// The files as they are, every column at its own length.
pub fn raw(root: &Path) -> Collection {
    Collection {
        fixed: FixedColumn::new(root.join("m/fixed/u64_0.bin"), 8).unwrap(),
        text: VariableColumn::new(root.join("m/variable/string_data_1.bin"), root.join("m/variable/string_offsets_1.bin")).unwrap(),
        tombstones: Tombstones::new(root.join("m/tombstones.bin")).unwrap(),
    }
}

pub fn open(root: &Path) -> Collection {
    let mut c = raw(root);
    // What a generated store does at open: cut every column to the anchor.
    let anchor = c.tombstones.len();
    c.fixed.truncate_to_rows(anchor).unwrap();
    c.text.truncate_to_rows(anchor).unwrap();
    c
}

/// Implements `ModelFiles` and `ModelRows` for a store type whose field
/// `c` is its collection.
#[macro_export]
macro_rules! collection_store {
    ($store:ty) => {
        impl brintdb_storage::engine::ModelFiles for $store {
            fn each_column(&mut self, visit: &mut brintdb_storage::engine::ColumnVisit<'_>) -> std::io::Result<()> {
                self.c.each_column(visit)
            }
            fn tombstones(&mut self) -> &mut brintdb_storage::Tombstones {
                &mut self.c.tombstones
            }
        }

        impl brintdb_storage::engine::ModelRows for $store {
            type Record = collection::Row;
            const COLUMNS: &'static [brintdb_storage::engine::ColumnSpec] = collection::Collection::COLUMNS;
            fn decode_log_record(bytes: &[u8]) -> Option<collection::Row> {
                collection::Collection::decode_log_record(bytes)
            }
            fn append_column(&mut self, column: usize, record: &collection::Row) -> std::io::Result<()> {
                self.c.append_column(column, record)
            }
            fn backfill_column(&mut self, column: usize) -> bool {
                self.c.backfill_column(column)
            }
        }
    };
}

/// A maintenance policy that checkpoints and compacts only when asked, with
/// the back-off `retry_step` after a failed compaction and `rewrite` for it.
#[allow(dead_code)] // not every test crate of the module keeps a policy
pub const fn policy(
    retry_step: u64,
    rewrite: brintdb_storage::maintain::PlanRewrite,
) -> brintdb_storage::maintain::Policy {
    brintdb_storage::maintain::Policy {
        retry_step,
        checkpoint_interval: 0,
        auto_compact: false,
        dead_threshold: 0,
        dead_ceiling_factor: 0,
        rewrite,
        sync_links: brintdb_storage::maintain::no_links,
    }
}

fn no_rewrite(_root: &Path, _dir: &str, _keep: &[usize], _sync: bool, _checkpointed: Option<&[u8]>) -> std::io::Result<Box<dyn brintdb_storage::maintain::Rewrite>> {
    unreachable!("this store compacts nothing")
}

/// The policy of a store whose tests never compact it.
#[allow(dead_code)] // not every test crate of the module keeps a policy
pub static NO_COMPACTION: brintdb_storage::maintain::Policy = policy(0, no_rewrite);

/// A record of the collection: (number, text).
pub type Row = (u64, String);

impl ModelFiles for Collection {
    fn each_column(&mut self, visit: &mut ColumnVisit<'_>) -> std::io::Result<()> {
        visit(&mut self.fixed)?;
        visit(&mut self.text)
    }
    fn tombstones(&mut self) -> &mut Tombstones {
        &mut self.tombstones
    }
}

impl ModelRows for Collection {
    type Record = Row;
    const COLUMNS: &'static [ColumnSpec] = &[
        ColumnSpec::fixed("n", ColumnType::U64, 0, 8, "fixed/u64_0.bin"),
        ColumnSpec::variable("text", 1, "variable/string_data_1.bin"),
    ];
    fn decode_log_record(bytes: &[u8]) -> Option<Row> {
        serde_json::from_slice(bytes).ok()
    }
    fn append_columns(&mut self, record: &Row) -> std::io::Result<()> {
        self.append_column(0, record)?;
        self.append_column(1, record)
    }
    fn append_column(&mut self, column: usize, record: &Row) -> std::io::Result<()> {
        match column {
            0 => self.fixed.append_u64(record.0),
            _ => self.text.append_string(&record.1),
        }
    }
    fn backfill_column(&mut self, column: usize) -> bool {
        match column {
            1 => self.text.append_string("default").is_ok(),
            _ => false,
        }
    }
}

/// A log in memory, whose truncation can be made to fail.
#[allow(dead_code)] // not every test crate of the module keeps a log
#[derive(Default)]
pub struct MemLog {
    pub payloads: Vec<Vec<u8>>,
    pub fail_truncate: bool,
    pub syncs: bool,
    /// Other processes append to the files too.
    pub shared: bool,
    pub reopened: usize,
}

impl RowLog for MemLog {
    fn log_len(&self) -> io::Result<u64> {
        Ok(self.payloads.len() as u64)
    }
    fn log_cut(&mut self, mark: u64) -> io::Result<()> {
        self.payloads.truncate(mark as usize);
        Ok(())
    }
    fn log_buffer(&mut self, _name: &str, parts: &[&[u8]]) -> io::Result<()> {
        self.payloads.push(parts.concat());
        Ok(())
    }
    fn log_flush(&mut self) -> io::Result<()> {
        Ok(())
    }
    /// Its records are kept as written: none waits in a buffer.
    fn log_take(&mut self) -> Vec<u8> {
        Vec::new()
    }
}

impl StoreLog for MemLog {
    fn truncate(&mut self) -> io::Result<()> {
        if self.fail_truncate {
            return Err(io::Error::other("log cannot be cut"));
        }
        self.payloads.clear();
        Ok(())
    }
    fn reopen(&mut self) -> io::Result<()> {
        self.reopened += 1;
        Ok(())
    }
    fn payloads(&mut self) -> io::Result<Vec<Vec<u8>>> {
        Ok(self.payloads.clone())
    }
    fn syncs(&self) -> bool {
        self.syncs
    }
    fn shared(&self) -> bool {
        self.shared
    }
}
