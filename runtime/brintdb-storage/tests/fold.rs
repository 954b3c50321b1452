//! The fold of a transaction's staged rows into the maps after its commit:
//! from the records kept at staging it must leave the identity map and the
//! index exactly as a fold that reads every row back, while reading nothing
//! it was given and re-keying no index whose field did not change.

#[allow(dead_code)]
mod collection;
use brintdb_storage::engine::{self, ModelRows, ModelStore, Prior, StagedVersions};
use brintdb_storage::maintain::{ModelUpkeep, StoreState};
use brintdb_storage::{IdMap, LiveRows, Upkeep};
use collection::{Collection, MemLog, Row, raw};
use std::cell::Cell;
use std::collections::{BTreeMap, BTreeSet};


/// A collection whose number is the identity and whose text is indexed.
struct Store {
    c: Collection,
    rows: usize,
    id_to_row: std::sync::Arc<IdMap<u64, usize>>,
    index: BTreeMap<String, BTreeSet<u64>>,
    staged: StagedVersions<Row>,
    reads: Cell<usize>,
    rekeys: usize,
    /// The sizes of the batches the fold added index entries in.
    batches: Vec<usize>,
    /// What the store's maintenance borrows; the fold leaves it alone.
    upkeep: (std::path::PathBuf, LiveRows, Upkeep, MemLog),
}

impl ModelUpkeep<u64> for Store {
    fn state(&mut self) -> StoreState<'_, u64> {
        let (root, live_rows, upkeep, log) = &mut self.upkeep;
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
            tombstones: &mut self.c.tombstones,
            upkeep,
            log,
            sequencer: None,
        }
    }
    fn save_manifest(&self) -> std::io::Result<()> {
        Ok(())
    }
    fn reopened(&mut self, _rebuild: bool) {}
}

collection_store!(Store);

impl ModelStore for Store {
    type Id = u64;
    const INDEXED: bool = true;
    fn record_id(record: &Row) -> u64 {
        record.0
    }
    fn id_at(&self, row: usize) -> u64 {
        self.c.fixed.read_u64(row).unwrap()
    }
    fn read_row(&self, row: usize) -> Option<Row> {
        self.reads.set(self.reads.get() + 1);
        if self.c.tombstones.is_deleted(row).unwrap() {
            return None;
        }
        Some((self.c.fixed.read_u64(row).unwrap(), self.c.text.read_string(row).unwrap()))
    }
    fn live(&self, id: &u64) -> Option<Row> {
        self.read_row(self.id_to_row.get(id, self)?)
    }
    fn newest_row(&mut self, id: &u64) -> Option<usize> {
        self.id_to_row.get(id, &*self)
    }
    fn index_insert(&mut self, record: &Row, id: &u64) {
        self.rekeys += 1;
        self.index.entry(record.1.clone()).or_default().insert(*id);
    }
    fn index_insert_batch(&mut self, batch: &[(&Row, u64)]) {
        self.batches.push(batch.len());
        for (record, id) in batch {
            self.index_insert(record, id);
        }
    }
    fn index_remove(&mut self, record: &Row, id: &u64) {
        self.rekeys += 1;
        let set = self.index.get_mut(&record.1).expect("removed an entry the index does not hold");
        assert!(set.remove(id), "removed an id the index does not hold");
        if set.is_empty() {
            self.index.remove(&record.1);
        }
    }
    fn same_index_keys(a: &Row, b: &Row) -> bool {
        a.1 == b.1
    }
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

fn store(root: &std::path::Path) -> Store {
    Store {
        c: raw(root),
        rows: 0,
        id_to_row: Default::default(),
        index: BTreeMap::new(),
        staged: StagedVersions::default(),
        reads: Cell::new(0),
        rekeys: 0,
        batches: Vec::new(),
        upkeep: (root.to_path_buf(), LiveRows::default(), Upkeep::default(), MemLog::default()),
    }
}

/// Stages one version as a transaction does: the files in memory, the
/// record kept for the fold.
fn stage(s: &mut Store, record: Row, deleted: bool, prior: Prior<Row>) {
    engine::stage_all(s);
    s.append_columns(&record).unwrap();
    s.c.tombstones.append(deleted).unwrap();
    let prior_row = s.newest_row(&record.0);
    s.staged.push(s.rows, record, deleted, prior_row, prior);
    s.rows += 1;
}

fn commit_and_fold(s: &mut Store, from: usize) {
    engine::write_staged(s).unwrap();
    engine::reindex_delta(s, from);
}

fn text(t: &str) -> String {
    t.to_string()
}

#[test]
fn a_fold_from_staged_records_matches_one_that_reads_every_row() {
    let dir = tempfile::tempdir().unwrap();
    let mut s = store(dir.path());
    // A committed first transaction: three records.
    for id in 1..=3 {
        stage(&mut s, (id, format!("t{id}")), false, Prior::Unknown);
    }
    commit_and_fold(&mut s, 0);
    assert_eq!(s.reads.get(), 0, "the creates were folded from their records");
    assert_eq!(s.batches, [3], "the creates entered the index in one batch");
    s.batches.clear();

    // The second: an update that keeps the indexed text, one that changes
    // it, a deletion, a record updated twice and a create then deleted.
    let from = s.rows;
    s.rekeys = 0;
    stage(&mut s, (1, text("t1")), false, Prior::Record((1, text("t1"))));
    stage(&mut s, (2, text("new")), false, Prior::Record((2, text("t2"))));
    stage(&mut s, (3, text("t3")), true, Prior::Same);
    stage(&mut s, (2, text("newer")), false, Prior::Record((2, text("new"))));
    stage(&mut s, (4, text("t4")), false, Prior::Unknown);
    stage(&mut s, (4, text("t4")), true, Prior::Same);
    commit_and_fold(&mut s, from);
    assert_eq!(s.reads.get(), 0, "nothing the transaction had in hand was read back");
    // 2: out of t2 and into new, out of new and into newer; 3: out of t3;
    // 4: in and out of t4. 1 kept its text: no index work at all.
    assert_eq!(s.rekeys, 7);
    // The pending additions are made before each removal that follows them:
    // new (2) before t3 leaves, newer (2) and t4 (4) before t4 leaves.
    assert_eq!(s.batches, [1, 2]);
    assert!(s.staged.is_empty(), "the fold forgets what it folded");

    // The same files folded from the columns alone.
    let mut reread = store(dir.path());
    reread.rows = s.rows;
    engine::reindex_delta(&mut reread, 0);
    assert_eq!(*reread.id_to_row, *s.id_to_row);
    assert_eq!(reread.index, s.index);
    let expected: BTreeMap<String, BTreeSet<u64>> =
        [(text("t1"), BTreeSet::from([1])), (text("newer"), BTreeSet::from([2]))].into_iter().collect();
    assert_eq!(s.index, expected);
}

#[test]
fn a_prior_the_fold_cannot_trust_is_read_back() {
    let dir = tempfile::tempdir().unwrap();
    let mut s = store(dir.path());
    stage(&mut s, (1, text("a")), false, Prior::Unknown);
    commit_and_fold(&mut s, 0);
    stage(&mut s, (1, text("b")), false, Prior::Unknown);
    commit_and_fold(&mut s, 1);

    // A version staged when row 0 was the newest, with row 0's record as
    // its prior, folded after row 1 took its place: the prior is stale and
    // the live version (row 1) is read instead. Trusting it would remove
    // an entry the index does not hold.
    let from = s.rows;
    stage(&mut s, (1, text("c")), false, Prior::Unknown);
    s.staged.clear();
    s.staged.push(from, (1, text("c")), false, Some(0), Prior::Record((1, text("a"))));
    let reads = s.reads.get();
    commit_and_fold(&mut s, from);
    assert_eq!(s.reads.get(), reads + 1, "the stale prior was not trusted");
    let expected: BTreeMap<String, BTreeSet<u64>> = [(text("c"), BTreeSet::from([1]))].into_iter().collect();
    assert_eq!(s.index, expected);
}

#[test]
fn a_rollback_cut_forgets_the_staged_versions_past_it() {
    let mut staged: StagedVersions<Row> = StagedVersions::default();
    for row in 5..9 {
        staged.push(row, (row as u64, text("x")), false, None, Prior::Unknown);
    }
    staged.cut(7);
    assert_eq!(staged.len(), 2);
    staged.cut(3);
    assert!(staged.is_empty());
    // A row that does not follow the last one kept starts afresh.
    staged.push(5, (5, text("x")), false, None, Prior::Unknown);
    staged.push(9, (9, text("y")), false, None, Prior::Unknown);
    assert_eq!(staged.len(), 1);
}
