//! The workload both engines run, and what is measured of it.
use std::path::{Path, PathBuf};
use std::time::{Duration, Instant};

use crate::engines::{Baseline, Durable, Engine, Relaxed, Sqlite};

pub struct Config {
    pub rows: usize,
    pub singles: usize,
    pub singles_fsync: usize,
    pub batch: usize,
    pub reads: usize,
    pub scans: usize,
    pub pages: usize,
    pub updates: usize,
    pub deletes: usize,
    pub full_scans: usize,
    pub repeat: usize,
    pub dir: PathBuf,
    pub baseline: Baseline,
    /// Rows of the churn tables with fsync off and on; set, they are all
    /// that runs.
    pub churn: Option<usize>,
    pub churn_fsync: Option<usize>,
    /// Sizes of the open's own table (`maps`); set, it is all that runs.
    pub maps: Vec<usize>,
    /// The largest of those sizes the uuid table is loaded at too.
    pub maps_uuid_up_to: usize,
}

impl Default for Config {
    fn default() -> Self {
        Config {
            rows: 100_000,
            singles: 10_000,
            singles_fsync: 3_000,
            batch: 1000,
            reads: 100_000,
            scans: 2_000,
            pages: 200,
            updates: 20_000,
            deletes: 20_000,
            full_scans: 50,
            repeat: 5,
            dir: std::env::temp_dir().join("brintdb-generated-vs-sqlite"),
            baseline: Baseline::Tuned,
            churn: None,
            churn_fsync: None,
            maps: Vec::new(),
            maps_uuid_up_to: 1_000_000,
        }
    }
}

/// One row of the workload, as both engines store it.
pub struct Row {
    pub code: String,
    pub score: i64,
    pub status: u8,
    pub amount: f64,
    pub label: String,
}

/// What one read returns, folded so the two engines can be compared: every
/// byte of every field, the texts' lengths too, so a faster wrong answer
/// cannot pass.
pub fn fold(id: u64, code: &str, score: i64, status: u8, amount: f64, label: &str) -> u64 {
    let mut h = id.wrapping_mul(0x9E37_79B9_7F4A_7C15);
    for v in [score as u64, status as u64, amount.to_bits()] {
        h = mix(h, v);
    }
    fold_bytes(fold_bytes(h, code.as_bytes()), label.as_bytes())
}

fn mix(h: u64, v: u64) -> u64 {
    (h ^ v).wrapping_mul(0x100_0000_01B3).rotate_left(29)
}

/// Folds `bytes` into `h` a word at a time, then their length.
fn fold_bytes(mut h: u64, bytes: &[u8]) -> u64 {
    let mut words = bytes.chunks_exact(8);
    for word in &mut words {
        h = mix(h, u64::from_le_bytes(word.try_into().expect("eight bytes")));
    }
    let mut tail = [0u8; 8];
    tail[..words.remainder().len()].copy_from_slice(words.remainder());
    mix(mix(h, u64::from_le_bytes(tail)), bytes.len() as u64)
}

/// Rows folded in their order, for answers whose order is part of them.
#[derive(Default)]
pub struct Ordered {
    pub count: usize,
    pub hash: u64,
}

impl Ordered {
    pub fn push(&mut self, row: u64) {
        self.count += 1;
        self.hash = mix(self.hash.rotate_left(7), row);
    }
}

/// A small deterministic generator, so both engines see the same rows and
/// the same queries.
pub struct Rng(pub u64);

impl Rng {
    fn next(&mut self) -> u64 {
        self.0 = self.0.wrapping_add(0x9E37_79B9_7F4A_7C15);
        let mut z = self.0;
        z = (z ^ (z >> 30)).wrapping_mul(0xBF58_476D_1CE4_E5B9);
        z = (z ^ (z >> 27)).wrapping_mul(0x94D0_49BB_1331_11EB);
        z ^ (z >> 31)
    }

    pub fn below(&mut self, n: u64) -> u64 {
        self.next() % n.max(1)
    }
}

const SCORE_SPAN: i64 = 10_000_000;

/// The `n`-th row ever inserted: its code is unique, its score spread over
/// `SCORE_SPAN`, a third of the rows are `Active` (status 0).
pub fn row(n: usize) -> Row {
    let mut rng = Rng(n as u64);
    Row {
        code: format!("C{:011}", n),
        score: rng.below(SCORE_SPAN as u64) as i64,
        status: (n % 3) as u8,
        amount: rng.below(1_000_000) as f64 / 100.0,
        label: format!("item number {n} of the benchmark"),
    }
}

#[derive(Clone, Copy, PartialEq, Eq)]
pub enum Measure {
    /// Operations per second: higher is better.
    Rate,
    /// Bytes on disk: lower is better.
    Bytes,
}

pub struct Sample {
    pub name: &'static str,
    pub measure: Measure,
    /// The smallest (rates) or largest (bytes) BrintDB ÷ SQLite ratio that meets the target.
    pub target: f64,
    pub ours: f64,
    pub theirs: f64,
}

pub fn dir_size(path: &Path) -> u64 {
    let mut total = 0;
    for entry in std::fs::read_dir(path).into_iter().flatten().flatten() {
        // A compaction's old tree is removed on a thread of its own: a file
        // may go between the listing and its stat.
        let Ok(meta) = entry.metadata() else { continue };
        total += if meta.is_dir() { dir_size(&entry.path()) } else { meta.len() };
    }
    total
}

pub fn fresh(dir: &Path) -> PathBuf {
    let _ = std::fs::remove_dir_all(dir);
    std::fs::create_dir_all(dir).expect("create a data directory");
    dir.to_path_buf()
}

/// Runs one kind of operation on both engines over the same inputs, in
/// alternating slices of `slice` inputs, so both meet the same load when the
/// machine is shared. With `checkpoints`, both engines checkpoint after
/// every slice, off the clock. Returns each engine's rate and the fold of
/// its answers.
#[allow(clippy::too_many_arguments)]
fn race<A: Engine, B: Engine, T>(
    ours: &mut A,
    theirs: &mut B,
    inputs: &[T],
    slice: usize,
    checkpoints: bool,
    mut on_ours: impl FnMut(&mut A, &T) -> u64,
    mut on_theirs: impl FnMut(&mut B, &T) -> u64,
) -> [(f64, u64); 2] {
    let (mut ours_time, mut theirs_time) = (Duration::ZERO, Duration::ZERO);
    let (mut ours_fold, mut theirs_fold) = (0u64, 0u64);
    for part in inputs.chunks(slice.max(1)) {
        let start = Instant::now();
        for input in part {
            ours_fold = ours_fold.wrapping_add(on_ours(ours, input));
        }
        ours_time += start.elapsed();
        let start = Instant::now();
        for input in part {
            theirs_fold = theirs_fold.wrapping_add(on_theirs(theirs, input));
        }
        theirs_time += start.elapsed();
        if checkpoints {
            ours.checkpoint();
            theirs.checkpoint();
        }
    }
    let rate = |d: Duration| inputs.len() as f64 / d.as_secs_f64().max(1e-9);
    [(rate(ours_time), ours_fold), (rate(theirs_time), theirs_fold)]
}

/// Both rates of one race, after checking that the engines agreed.
fn rates(what: &str, result: [(f64, u64); 2]) -> (f64, f64) {
    assert_eq!(result[0].1, result[1].1, "both engines give the same answers to the {what}");
    (result[0].0, result[1].0)
}

/// Inserts `singles` rows one per transaction, off the clock, so that both
/// engines' logs have grown to the length the timed commits then reuse
/// (under `Baseline::Tuned`); then `singles` rows one per transaction and
/// `rows` more in transactions of `batch`, timed, into both engines.
/// Returns the rates of both kinds of insert.
fn load<A: Engine, B: Engine>(ours: &mut A, theirs: &mut B, config: &Config, singles: usize) -> [(f64, f64); 2] {
    let tuned = config.baseline == Baseline::Tuned;
    let warm = if tuned { singles } else { 0 };
    for n in 0..warm {
        let r = row(n);
        assert_eq!(ours.insert_one(&r), theirs.insert_one(&r), "both engines number the warm-up's rows alike");
    }
    if tuned {
        ours.checkpoint();
        theirs.checkpoint();
    }
    let single_rows: Vec<Row> = (warm..warm + singles).map(row).collect();
    let one = rates(
        "single inserts",
        race(ours, theirs, &single_rows, singles / 10, tuned, |e, r| e.insert_one(r), |e, r| e.insert_one(r)),
    );
    let first = warm + singles;
    let batch_rows: Vec<Row> = (first..first + config.rows).map(row).collect();
    let batches: Vec<&[Row]> = batch_rows.chunks(config.batch).collect();
    let batched = race(
        ours,
        theirs,
        &batches,
        1,
        tuned,
        |e, b| {
            e.insert_batch(b);
            b.len() as u64
        },
        |e, b| {
            e.insert_batch(b);
            b.len() as u64
        },
    );
    let per_batch = config.rows as f64 / batches.len().max(1) as f64;
    let (ours_batched, theirs_batched) = rates("batched inserts", batched);
    [one, (ours_batched * per_batch, theirs_batched * per_batch)]
}

/// How many rows a load of `config` with `singles` single inserts leaves.
pub fn loaded_rows(config: &Config, singles: usize) -> usize {
    let warm = if config.baseline == Baseline::Tuned { singles } else { 0 };
    warm + singles + config.rows
}

/// The rates of the read workloads on both loaded engines: by id, by code,
/// ranges, pages with their count, and the same pages without it.
fn reads<A: Engine, B: Engine>(ours: &mut A, theirs: &mut B, config: &Config, total: usize) -> [(f64, f64); 5] {
    let mut rng = Rng(7);
    let ids: Vec<u64> = (0..config.reads).map(|_| 1 + rng.below(total as u64)).collect();
    let slice = config.reads / 10;
    let by_id = rates(
        "reads by id",
        race(ours, theirs, &ids, slice, false, |e, id| e.get(*id).expect("every id"), |e, id| e.get(*id).expect("every id")),
    );
    let codes: Vec<String> = ids.iter().map(|&id| row(id as usize - 1).code).collect();
    let by_code = rates(
        "reads by code",
        race(
            ours,
            theirs,
            &codes,
            slice,
            false,
            |e, c| e.get_by_code(c).expect("every code"),
            |e, c| e.get_by_code(c).expect("every code"),
        ),
    );
    // About 100 rows per scan: the span holds `total` scores.
    let width = SCORE_SPAN * 100 / total.max(1) as i64;
    let lows: Vec<i64> = (0..config.scans).map(|_| rng.below((SCORE_SPAN - width).max(1) as u64) as i64).collect();
    let fold = |(n, sum): (usize, u64)| sum.wrapping_add((n as u64).wrapping_mul(0x9E37_79B9_7F4A_7C15));
    let range = rates(
        "range scans",
        race(
            ours,
            theirs,
            &lows,
            config.scans / 10,
            false,
            |e, &lo| fold(e.range(lo, lo + width)),
            |e, &lo| fold(e.range(lo, lo + width)),
        ),
    );
    let offsets: Vec<usize> = (0..config.pages).map(|_| 20 * rng.below(50) as usize).collect();
    let page = rates(
        "pages",
        race(
            ours,
            theirs,
            &offsets,
            config.pages / 10,
            false,
            |e, &o| fold(e.page(0, o, 20)),
            |e, &o| fold(e.page(0, o, 20)),
        ),
    );
    let page_rows = rates(
        "pages without their count",
        race(ours, theirs, &offsets, config.pages / 10, false, |e, &o| e.page_rows(0, o, 20), |e, &o| e.page_rows(0, o, 20)),
    );
    [by_id, by_code, range, page, page_rows]
}

/// Both engines' pages at a few offsets, untimed: after updates move rows
/// to new places, the rows of one score must still come by id.
fn same_pages<A: Engine, B: Engine>(ours: &A, theirs: &B, when: &str) {
    for offset in [0, 20, 500, 980] {
        for status in 0..3 {
            assert_eq!(ours.page(status, offset, 20), theirs.page(status, offset, 20), "the page at {offset} {when}");
        }
    }
}

/// `count` distinct ids out of `1..=total`, in a random order.
pub fn distinct_ids(rng: &mut Rng, total: usize, count: usize) -> Vec<u64> {
    let mut ids: Vec<u64> = (1..=total as u64).collect();
    for i in 0..count.min(total) {
        let j = i + rng.below((total - i) as u64) as usize;
        ids.swap(i, j);
    }
    ids.truncate(count);
    ids
}

/// Rows per second of a race over batches of `batch` rows.
fn per_row(what: &str, result: [(f64, u64); 2], rows: usize, batches: usize) -> (f64, f64) {
    let (ours, theirs) = rates(what, result);
    let per_batch = rows as f64 / batches.max(1) as f64;
    (ours * per_batch, theirs * per_batch)
}

/// The writes and the scan that follow the reads: one field of `updates`
/// rows changed, then full scans filtered on that field (so their counts
/// check the updates), then `deletes` rows removed, all in transactions of
/// `batch`. The last count checks what the deletes left.
fn changes<A: Engine, B: Engine>(ours: &mut A, theirs: &mut B, config: &Config, total: usize) -> [(f64, f64); 3] {
    let tuned = config.baseline == Baseline::Tuned;
    let mut rng = Rng(11);
    let changes: Vec<(u64, f64)> = distinct_ids(&mut rng, total, config.updates)
        .into_iter()
        .map(|id| (id, rng.below(1_000_000) as f64 / 100.0))
        .collect();
    let batches: Vec<&[(u64, f64)]> = changes.chunks(config.batch).collect();
    let updates = per_row(
        "updates",
        race(ours, theirs, &batches, 1, tuned, |e, b| e.update_amounts(b), |e, b| e.update_amounts(b)),
        changes.len(),
        batches.len(),
    );
    same_pages(ours, theirs, "after the updates");
    let limits: Vec<f64> = (0..config.full_scans).map(|_| rng.below(1_000_000) as f64 / 100.0).collect();
    let scans = rates(
        "full scans",
        race(
            ours,
            theirs,
            &limits,
            1,
            false,
            |e, &l| e.count_amount_below(l) as u64,
            |e, &l| e.count_amount_below(l) as u64,
        ),
    );
    let doomed = distinct_ids(&mut rng, total, config.deletes);
    let batches: Vec<&[u64]> = doomed.chunks(config.batch).collect();
    let deletes = per_row(
        "deletes",
        race(ours, theirs, &batches, 1, tuned, |e, b| e.delete_batch(b), |e, b| e.delete_batch(b)),
        doomed.len(),
        batches.len(),
    );
    same_pages(ours, theirs, "after the deletes");
    let left = [ours.count_amount_below(f64::INFINITY), theirs.count_amount_below(f64::INFINITY)];
    assert_eq!(left[0], left[1], "both engines keep the same rows after the deletes");
    assert_eq!(left[0], total - doomed.len(), "the deletes removed every row they named");
    [updates, scans, deletes]
}

/// The workload the open's rebuild rate is held against.
pub const BATCHED_NOSYNC: &str = "insert, 1,000 writes per transaction, fsync off";

/// One round of the in-process workloads: both fsync settings for the
/// inserts; reads, size, updates, full scans and deletes on the fsync-on
/// pair.
pub fn run_all(config: &Config) -> Vec<Sample> {
    let root = &config.dir;
    let baseline = config.baseline;
    let total = loaded_rows(config, config.singles_fsync);

    let mut ours = Durable::open(&fresh(&root.join("brintdb-fsync")), baseline);
    let mut theirs = Sqlite::open_with(&fresh(&root.join("sqlite-fsync")), true, baseline);
    let [one_sync, batch_sync] = load(&mut ours, &mut theirs, config, config.singles_fsync);
    ours.checkpoint();
    theirs.checkpoint();
    let [by_id, by_code, range, page, page_rows] = reads(&mut ours, &mut theirs, config, total);
    let [updates, scans, deletes] = changes(&mut ours, &mut theirs, config, total);
    ours.settle();
    theirs.settle();

    // The data directory is measured on this pair, which only inserted.
    let mut ours = Relaxed::open(&fresh(&root.join("brintdb-nosync")), baseline);
    let mut theirs = Sqlite::open_with(&fresh(&root.join("sqlite-nosync")), false, baseline);
    let [one, batch] = load(&mut ours, &mut theirs, config, config.singles);
    ours.checkpoint_fully();
    theirs.checkpoint_fully();
    let loaded = loaded_rows(config, config.singles);
    let ours_bytes = dir_size(&root.join("brintdb-nosync")) as f64;
    let theirs_bytes = dir_size(&root.join("sqlite-nosync")) as f64;
    ours.settle();
    theirs.settle();
    let _ = std::fs::remove_dir_all(root);

    let per_100k = 100_000.0 / loaded as f64;
    let s = |name, measure, target, (ours, theirs)| Sample { name, measure, target, ours, theirs };
    vec![
        s("insert, 1 write per transaction, fsync on", Measure::Rate, 1.3, one_sync),
        s("insert, 1,000 writes per transaction, fsync on", Measure::Rate, 2.0, batch_sync),
        s("insert, 1 write per transaction, fsync off", Measure::Rate, 2.0, one),
        s(BATCHED_NOSYNC, Measure::Rate, 3.0, batch),
        s("point read by id (`get`)", Measure::Rate, 3.0, by_id),
        s("point read by unique index (`get_by_code`)", Measure::Rate, 3.0, by_code),
        s("range scan of ~100 rows (`find_by_score_range`)", Measure::Rate, 3.0, range),
        s("paged filtered list, 1 of 3 rows match, 20 per page (`__list`), against count + page", Measure::Rate, 2.0, page),
        s("the same pages (`__list`) against SQLite's page statement alone", Measure::Rate, 1.0, page_rows),
        s("update one unindexed field, 1,000 rows per transaction, fsync on", Measure::Rate, 2.0, updates),
        s("full scan filtered on an unindexed field, with a count", Measure::Rate, 3.0, scans),
        s("delete, 1,000 rows per transaction, fsync on", Measure::Rate, 2.0, deletes),
        s("data directory per 100,000 rows", Measure::Bytes, 1.0, (ours_bytes * per_100k, theirs_bytes * per_100k)),
    ]
}
