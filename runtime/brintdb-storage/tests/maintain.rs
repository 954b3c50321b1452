//! A store's maintenance over the parts it borrows: the checkpoint, the
//! compaction (the gate, the back-off, the files reopened on the rewrite
//! and the maps renumbered), the maintenance a transaction put off, the
//! redo at open, the rollback cut and the journal's cut at open.

#[allow(dead_code)]
mod collection;
use brintdb_storage::engine::{self, ColumnSpec, ModelRows, Prior, StagedVersions};
use brintdb_storage::maintain::{self, ModelUpkeep, Policy, Rewrite, StoreState};
use brintdb_storage::{ColumnType, IdMap, LiveRows, Manifest, ManifestSaves, Upkeep, Versions};
use collection::{Collection, MemLog, Row};
use std::io;
use std::path::{Path, PathBuf};
use std::sync::atomic::AtomicBool;
use std::sync::{Arc, Mutex};

/// The id reader of a map of integer ids, which never reads one.
const NO_IDS: brintdb_storage::IdsOf<fn(usize) -> u64> = brintdb_storage::IdsOf(|_| unreachable!("an integer id is never read back"));

/// Rewrites `<root>/<dir>` keeping `keep` as a compaction does: new files
/// under a new directory swapped into place at the exchange, so that handles
/// opened before still read the old ones; the rows written after the keep
/// set was taken follow the kept ones.
struct TestRewrite {
    root: PathBuf,
    keep: Vec<usize>,
    rows: usize,
    to: usize,
    fail_catch_up: bool,
}

fn rewrite(root: &Path, _dir: &str, keep: &[usize], _sync: bool, _checkpointed: Option<&[u8]>) -> io::Result<Box<dyn Rewrite>> {
    let rows = collection::raw(root).tombstones.len();
    Ok(Box::new(TestRewrite { root: root.to_path_buf(), keep: keep.to_vec(), rows, to: rows, fail_catch_up: false }))
}

fn rewrite_failing_its_catch_up(root: &Path, dir: &str, keep: &[usize], sync: bool, _checkpointed: Option<&[u8]>) -> io::Result<Box<dyn Rewrite>> {
    let rows = collection::raw(root).tombstones.len();
    let _ = (dir, sync);
    Ok(Box::new(TestRewrite { root: root.to_path_buf(), keep: keep.to_vec(), rows, to: rows, fail_catch_up: true }))
}

impl Rewrite for TestRewrite {
    fn rows(&self) -> usize {
        self.rows
    }
    fn kept(&self) -> &[usize] {
        &self.keep
    }
    fn build(&mut self, _cancel: &AtomicBool) -> io::Result<()> {
        self.keep.sort_unstable();
        Ok(())
    }
    fn catch_up(&mut self, to: usize) -> io::Result<()> {
        if self.fail_catch_up {
            return Err(io::Error::other("no room for the rows written since"));
        }
        self.to = to;
        Ok(())
    }
    fn exchange(self: Box<Self>) -> io::Result<Box<dyn Send>> {
        let (root, dir) = (&self.root, "m");
        let old = collection::raw(root);
        let staging = root.join("staging");
        let mut new = collection::raw(&staging);
        for &row in self.keep.iter().chain(&(self.rows..self.to).collect::<Vec<_>>()) {
            new.fixed.append_u64(old.fixed.read_u64(row)?)?;
            new.text.append_string(&old.text.read_string(row)?)?;
            new.tombstones.append(row >= self.rows && old.tombstones.is_deleted(row)?)?;
        }
        let mut manifest = Manifest::load_from(root.join(dir).join("manifest.json"))?;
        manifest.compaction_epoch += 1;
        manifest.save_to(staging.join(dir).join("manifest.json"))?;
        std::fs::rename(root.join(dir), root.join("old"))?;
        std::fs::rename(staging.join(dir), root.join(dir))?;
        std::fs::remove_dir_all(root.join("old"))?;
        Ok(Box::new(()))
    }
}

fn refuse(_root: &Path, _dir: &str, _keep: &[usize], _sync: bool, _checkpointed: Option<&[u8]>) -> io::Result<Box<dyn Rewrite>> {
    Err(io::Error::other("no room for the rewrite"))
}

static POLICY: Policy = collection::policy(10, rewrite);
static REFUSING: Policy = collection::policy(10, refuse);
/// Compacts by itself from 3 dead versions that are 30 % of the versions.
static AUTOMATIC: Policy = Policy { auto_compact: true, dead_threshold: 3, dead_ceiling_factor: 4, ..collection::policy(10, rewrite) };
static FAILING_CATCH_UP: Policy =
    Policy { auto_compact: true, dead_threshold: 3, dead_ceiling_factor: 4, ..collection::policy(10, rewrite_failing_its_catch_up) };

/// A store of (number, text) rows whose number is the identity.
struct Store {
    c: Collection,
    root: PathBuf,
    policy: &'static Policy,
    floors: bool,
    fail_manifest: bool,
    id_to_row: Arc<IdMap<u64, usize>>,
    id_versions: Arc<IdMap<u64, Versions>>,
    live_rows: LiveRows,
    row_count: usize,
    staged: StagedVersions<Row>,
    upkeep: Upkeep,
    log: MemLog,
    sequencer: Option<Arc<Mutex<brintdb_txn::CommitSequencer>>>,
    /// The `rebuild` of every `reopened`.
    reopens: Vec<bool>,
}

collection_store!(Store);

impl ModelUpkeep<u64> for Store {
    fn state(&mut self) -> StoreState<'_, u64> {
        StoreState {
            policy: self.policy,
            dir: "m",
            floors: self.floors,
            root: &self.root,
            id_to_row: &mut self.id_to_row,
            id_versions: Some(&mut self.id_versions),
            live_rows: &mut self.live_rows,
            row_count: &mut self.row_count,
            staged: Some(&mut self.staged),
            tombstones: &mut self.c.tombstones,
            upkeep: &mut self.upkeep,
            log: &mut self.log,
            sequencer: self.sequencer.as_deref().map(|s| s as _),
        }
    }
    fn save_manifest(&self) -> io::Result<()> {
        if self.fail_manifest {
            return Err(io::Error::other("manifest cannot be written"));
        }
        let columns = [ColumnSpec::fixed("n", ColumnType::U64, 0, 8, "fixed/u64_0.bin"), ColumnSpec::variable("text", 1, "variable/string_data_1.bin")];
        engine::write_manifest(&ManifestSaves::default(), &self.root.join("m/manifest.json"), self.row_count, &columns, 1, 2, &[])
    }
    fn reopened(&mut self, rebuild: bool) {
        self.reopens.push(rebuild);
        maintain::recover_from_log(self, brintdb_storage::engine::FromJournal { durable_below: Some(0), rows: &[] }).unwrap();
        if rebuild {
            self.rebuild();
        }
    }
}

impl Store {
    fn open(root: &Path) -> Store {
        let mut store = Store {
            c: collection::raw(root),
            root: root.to_path_buf(),
            policy: &POLICY,
            floors: false,
            fail_manifest: false,
            id_to_row: Arc::default(),
            id_versions: Arc::default(),
            live_rows: LiveRows::default(),
            row_count: 0,
            staged: StagedVersions::default(),
            upkeep: Upkeep::default(),
            log: MemLog::default(),
            sequencer: None,
            reopens: Vec::new(),
        };
        maintain::recover_from_log(&mut store, brintdb_storage::engine::FromJournal::NOTHING).unwrap();
        store.rebuild();
        store.save_manifest().unwrap();
        store
    }

    /// The maps of the rows on disk, as an open builds them.
    fn rebuild(&mut self) {
        maintain::clear_identity(self);
        for row in 0..self.row_count {
            let id = self.c.fixed.read_u64(row).unwrap();
            let before = self.id_to_row.get(&id, &NO_IDS);
            engine::map_version(&mut self.id_to_row, Some(&mut self.id_versions), &id, before, row);
        }
        self.live_rows = LiveRows::from_current(self.id_to_row.values(), &self.c.tombstones);
    }

    /// Writes a version of `id` and maps it, as a write outside a transaction does.
    fn put(&mut self, id: u64, text: &str, deleted: bool) {
        let row = self.row_count;
        self.c.append_columns(&(id, text.to_string())).unwrap();
        self.c.tombstones.append(deleted).unwrap();
        self.row_count += 1;
        let before = self.id_to_row.get(&id, &NO_IDS);
        let replaced = engine::map_version(&mut self.id_to_row, Some(&mut self.id_versions), &id, before, row);
        self.live_rows.remap(replaced, row, !deleted);
    }

    fn rows(&self) -> Vec<Row> {
        (0..self.row_count).map(|r| (self.c.fixed.read_u64(r).unwrap(), self.c.text.read_string(r).unwrap())).collect()
    }
}

fn epoch(root: &Path) -> u64 {
    Manifest::load_from(root.join("m/manifest.json")).unwrap().compaction_epoch
}

/// Ids 1 to 4, id 2 written again, id 3 deleted: rows 0 to 5, of which the
/// versions at rows 0, 3 and 5 are live.
fn with_dead_versions(root: &Path) -> Store {
    let mut store = Store::open(root);
    for (id, text, deleted) in [(1, "a", false), (2, "b", false), (3, "c", false), (4, "d", false), (2, "b2", false), (3, "c", true)] {
        store.put(id, text, deleted);
    }
    store.upkeep.dead_since_compaction = 3;
    store
}

/// [`with_dead_versions`] compacting by itself: 3 dead of 6 start a
/// compaction, its rewrite built beside the writer.
fn rewriting_beside(root: &Path) -> Store {
    let mut store = with_dead_versions(root);
    store.policy = &AUTOMATIC;
    store.save_manifest().unwrap();
    maintain::dead_versions_left(&mut store);
    assert!(store.upkeep.rewrite.is_some(), "no compaction started");
    store
}

#[test]
fn a_checkpoint_empties_the_log_only_once_the_files_are_synced() {
    let dir = tempfile::tempdir().unwrap();
    let mut store = Store::open(dir.path());
    store.log.payloads.push(vec![1]);
    store.upkeep.writes_since_checkpoint = 7;
    maintain::checkpoint(&mut store).unwrap();
    assert!(store.log.payloads.is_empty());
    assert_eq!(store.upkeep.writes_since_checkpoint, 0);

    // Rows held in memory reach the files before the log that holds them is
    // emptied, whether the checkpoint syncs (`"always"`) or not (`"never"`).
    let anchor = || std::fs::metadata(dir.path().join("m/tombstones.bin")).unwrap().len();
    for (id, syncs) in [(10, true), (11, false)] {
        store.log.syncs = syncs;
        engine::stage_all(&mut store);
        store.put(id, "held", false);
        store.log.payloads.push(vec![1]);
        let before = anchor();
        maintain::auto_checkpoint(&mut store);
        assert_eq!((anchor(), engine::staged_bytes(&mut store), store.log.payloads.len()), (before + 1, 0, 0), "syncs: {syncs}");
    }

    // A log that cannot be cut keeps its count, so the next write tries again.
    store.log.payloads.push(vec![1]);
    store.upkeep.writes_since_checkpoint = 7;
    store.log.fail_truncate = true;
    assert!(maintain::checkpoint(&mut store).is_err());
    maintain::auto_checkpoint(&mut store);
    assert_eq!((store.log.payloads.len(), store.upkeep.writes_since_checkpoint), (1, 7));
}

#[test]
fn a_settle_exchanges_the_rewrite_under_way_and_checkpoints_only_what_the_files_lack() {
    let dir = tempfile::tempdir().unwrap();
    let anchor = || std::fs::metadata(dir.path().join("m/tombstones.bin")).unwrap().len();
    let mut store = rewriting_beside(dir.path());
    // A row written beside the rewrite, held in memory with its log record.
    store.put(5, "e", false);
    store.log.payloads.push(vec![1]);
    maintain::settle(&mut store).unwrap();
    assert!(store.upkeep.rewrite.is_none());
    assert_eq!((epoch(dir.path()), anchor(), store.log.payloads.len()), (1, 4, 0));

    // Nothing held: nothing is written, not even the log's cut.
    store.log.fail_truncate = true;
    maintain::settle(&mut store).unwrap();
    store.log.fail_truncate = false;
    // A transaction's staged row is not committed: it reaches no file.
    store.upkeep.in_transaction = true;
    engine::stage_all(&mut store);
    store.put(6, "staged", false);
    store.log.payloads.push(vec![1]);
    assert!(maintain::settle(&mut store).is_err());
    assert_eq!((anchor(), store.log.payloads.len()), (4, 1));
    // Nor does a row of a log other processes write too, in turns.
    store.upkeep.in_transaction = false;
    store.log.shared = true;
    maintain::settle(&mut store).unwrap();
    assert_eq!((anchor(), store.log.payloads.len()), (4, 1));
}

#[test]
fn a_compaction_keeps_the_live_rows_and_renumbers_them_on_the_reopened_files() {
    let dir = tempfile::tempdir().unwrap();
    let mut store = with_dead_versions(dir.path());
    store.save_manifest().unwrap();
    let reader_rows = store.id_to_row.clone();
    maintain::compact(&mut store);

    assert_eq!(store.rows(), vec![(1, "a".to_string()), (4, "d".to_string()), (2, "b2".to_string())]);
    assert_eq!(store.row_count, 3);
    let mapped = |id| store.id_to_row.get(&id, &NO_IDS);
    assert_eq!((mapped(1), mapped(2), mapped(3), mapped(4)), (Some(0), Some(2), None, Some(1)));
    assert_eq!(engine::versions_of(&store.id_to_row, &store.id_versions, &2, &NO_IDS).map(|rows| rows.to_vec()), Some(vec![2]));
    assert_eq!(store.live_rows.to_vec(), vec![0, 1, 2]);
    assert_eq!(store.upkeep.dead_since_compaction, 0);
    assert_eq!((store.log.reopened, store.reopens.as_slice()), (1, &[false][..]));
    assert_eq!(epoch(dir.path()), 1);
    assert_eq!(Manifest::load_from(dir.path().join("m/manifest.json")).unwrap().row_count, 3);
    assert_eq!(reader_rows.get(&3, &NO_IDS), Some(5), "a reader's copy of the map keeps the old rows");

    // The rewritten files are the store's from now on.
    store.put(5, "e", false);
    drop(store);
    let reopened = Store::open(dir.path());
    assert_eq!(reopened.rows().last(), Some(&(5, "e".to_string())));
    assert_eq!(reopened.rows().len(), 4);
}

#[test]
fn a_compaction_that_may_not_or_cannot_run_changes_nothing() {
    // (in a transaction, a live snapshot, a refused rewrite, floors whose
    // manifest cannot be written) -> (deferred, due, backs off)
    let cases = [
        (true, false, false, false, (true, false, false)),
        (false, true, false, false, (false, true, false)),
        (false, false, true, false, (false, false, true)),
        (false, false, false, true, (false, false, true)),
    ];
    for (k, (in_transaction, snapshot, refused, floors, expected)) in cases.into_iter().enumerate() {
        let dir = tempfile::tempdir().unwrap();
        let mut store = with_dead_versions(dir.path());
        store.upkeep.in_transaction = in_transaction;
        if snapshot {
            let sequencer = Arc::new(Mutex::new(brintdb_txn::CommitSequencer::new(0)));
            sequencer.lock().unwrap().register_snapshot();
            store.sequencer = Some(sequencer);
        }
        if refused {
            store.policy = &REFUSING;
        }
        store.floors = floors;
        store.fail_manifest = floors;
        let before = store.rows();
        maintain::compact(&mut store);
        assert_eq!(store.rows(), before, "case {k}");
        assert_eq!(store.id_to_row.get(&2, &NO_IDS), Some(4), "case {k}");
        let u = &store.upkeep;
        assert_eq!((u.compact_deferred, u.compaction_due, u.compaction_retry_at == 13), expected, "case {k}");
        assert!(store.reopens.is_empty(), "case {k}");
    }
}

#[test]
fn deferred_maintenance_runs_once_the_transaction_ended() {
    let dir = tempfile::tempdir().unwrap();
    let mut store = with_dead_versions(dir.path());
    store.save_manifest().unwrap();
    store.log.payloads.push(vec![1]);
    store.upkeep.checkpoint_deferred = true;
    maintain::run_deferred(&mut store);
    assert!(store.log.payloads.is_empty() && !store.upkeep.checkpoint_deferred);
    assert_eq!(store.row_count, 6, "a checkpoint rewrites nothing");

    store.upkeep.compact_deferred = true;
    store.upkeep.checkpoint_deferred = true;
    maintain::run_deferred(&mut store);
    assert_eq!(store.row_count, 3);
    assert!(!store.upkeep.checkpoint_deferred);

    // Nothing due, nothing done.
    maintain::maintain(&mut store);
    assert_eq!(store.reopens.len(), 1);
}

#[test]
fn the_rollback_and_the_journal_cut_leave_only_the_committed_rows() {
    let dir = tempfile::tempdir().unwrap();
    let mut store = with_dead_versions(dir.path());
    store.staged.push(5, (3, "c".to_string()), true, None, Prior::Unknown);
    maintain::truncate_all_to(&mut store, 4).unwrap();
    assert_eq!((store.c.fixed.len(), store.c.tombstones.len(), store.staged.len()), (4, 4, 0));
    assert_eq!(store.live_rows.to_vec(), vec![0, 3], "the live rows past the cut are gone");

    // Rows 4 and 5 again, as a transaction whose commit record never landed.
    store.row_count = 4;
    store.put(2, "b2", false);
    store.put(3, "c", true);
    store.log.payloads.push(vec![1]);
    maintain::recover_to_committed(&mut store, 6);
    assert!(store.reopens.is_empty(), "nothing past the committed length");
    maintain::recover_to_committed(&mut store, 4);
    assert_eq!(store.rows().len(), 4);
    assert!(store.log.payloads.is_empty());
    assert_eq!(store.reopens, vec![true]);
    assert_eq!(store.id_to_row.get(&2, &NO_IDS), Some(1), "the maps are rebuilt from the rows that remain");
    assert_eq!(store.upkeep.dead_since_compaction, 0);
    assert_eq!(Manifest::load_from(dir.path().join("m/manifest.json")).unwrap().row_count, 4);
}

#[test]
fn an_open_redoes_the_logs_versions_past_the_anchor() {
    let dir = tempfile::tempdir().unwrap();
    let mut store = Store::open(dir.path());
    store.put(1, "a", false);
    store.log.payloads = vec![
        engine::log_payload(1, false, br#"[2,"b"]"#),
        engine::log_payload(2, true, br#"[1,"a"]"#),
    ];
    maintain::recover_from_log(&mut store, brintdb_storage::engine::FromJournal::NOTHING).unwrap();
    assert_eq!(store.row_count, 3);
    assert_eq!(store.rows(), vec![(1, "a".to_string()), (2, "b".to_string()), (1, "a".to_string())]);
    assert!(store.c.tombstones.is_deleted(2).unwrap());
}

#[test]
fn a_compaction_beside_the_writer_carries_the_rows_written_meanwhile() {
    let dir = tempfile::tempdir().unwrap();
    let mut store = rewriting_beside(dir.path());
    store.put(5, "e", false);
    store.put(1, "a2", false);
    maintain::maintain(&mut store);

    assert!(store.upkeep.rewrite.is_none());
    let texts: Vec<(u64, &str)> = [(1, "a"), (4, "d"), (2, "b2"), (5, "e"), (1, "a2")].into();
    assert_eq!(store.rows(), texts.iter().map(|&(n, t)| (n, t.to_string())).collect::<Vec<_>>());
    let mapped = |id| store.id_to_row.get(&id, &NO_IDS);
    assert_eq!((mapped(1), mapped(2), mapped(3), mapped(4), mapped(5)), (Some(4), Some(2), None, Some(1), Some(3)));
    assert_eq!(engine::versions_of(&store.id_to_row, &store.id_versions, &1, &NO_IDS).map(|rows| rows.to_vec()), Some(vec![0, 4]), "a version written beside");
    assert_eq!(engine::versions_of(&store.id_to_row, &store.id_versions, &2, &NO_IDS).map(|rows| rows.to_vec()), Some(vec![2]));
    assert_eq!(store.live_rows.to_vec(), vec![1, 2, 3, 4]);
    assert_eq!(store.upkeep.dead_since_compaction, 1, "the version superseded beside the writer still counts");
    assert_eq!(epoch(dir.path()), 1);
}

#[test]
fn the_exchange_waits_for_a_snapshot_and_a_failed_catch_up_changes_nothing() {
    let dir = tempfile::tempdir().unwrap();
    let mut store = rewriting_beside(dir.path());
    let sequencer = Arc::new(Mutex::new(brintdb_txn::CommitSequencer::new(0)));
    let lsn = sequencer.lock().unwrap().register_snapshot();
    store.sequencer = Some(Arc::clone(&sequencer));
    let before = store.rows();
    maintain::maintain(&mut store);
    maintain::dead_versions_left(&mut store);
    assert_eq!((store.rows(), store.upkeep.rewrite.is_some()), (before.clone(), true), "the exchange ran under a snapshot");
    sequencer.lock().unwrap().release_snapshot(lsn);
    maintain::maintain(&mut store);
    assert_eq!(store.row_count, 3, "the built rewrite was not exchanged once the snapshot went");

    let dir = tempfile::tempdir().unwrap();
    let mut store = with_dead_versions(dir.path());
    store.policy = &FAILING_CATCH_UP;
    store.save_manifest().unwrap();
    maintain::dead_versions_left(&mut store);
    store.put(5, "e", false);
    maintain::maintain(&mut store);
    assert_eq!(store.rows().len(), 7);
    assert_eq!((store.id_to_row.get(&5, &NO_IDS), store.id_to_row.get(&2, &NO_IDS)), (Some(6), Some(4)), "the maps moved");
    assert!(store.reopens.is_empty() && store.upkeep.rewrite.is_none());
    assert_eq!(store.upkeep.compaction_retry_at, 3 + 10, "no back-off after the failure");
}

#[test]
fn a_store_whose_files_other_processes_write_never_compacts_by_itself() {
    let dir = tempfile::tempdir().unwrap();
    let mut store = with_dead_versions(dir.path());
    store.policy = &AUTOMATIC;
    store.log.shared = true;
    maintain::dead_versions_left(&mut store);
    maintain::maintain(&mut store);
    assert!(store.upkeep.rewrite.is_none());
    assert_eq!((store.row_count, epoch(dir.path())), (6, 0), "a compaction replaced files other processes hold");
}
