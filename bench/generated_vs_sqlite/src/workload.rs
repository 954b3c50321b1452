//! The workload both engines run, and what is measured of it.
use std::path::{Path, PathBuf};
use std::time::Instant;

use crate::engines::{Durable, Engine, Relaxed, Sqlite};

pub struct Config {
    pub rows: usize,
    pub singles: usize,
    pub singles_fsync: usize,
    pub batch: usize,
    pub reads: usize,
    pub scans: usize,
    pub pages: usize,
    pub repeat: usize,
    pub dir: PathBuf,
}

impl Default for Config {
    fn default() -> Self {
        Config {
            rows: 100_000,
            singles: 10_000,
            singles_fsync: 500,
            batch: 1000,
            reads: 100_000,
            scans: 2_000,
            pages: 200,
            repeat: 3,
            dir: std::env::temp_dir().join("brintdb-generated-vs-sqlite"),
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

/// What one read returns, folded so the two engines can be compared.
pub fn fold(id: u64, code: &str, score: i64, status: u8, amount: f64, label: &str) -> u64 {
    let mut h = id.wrapping_mul(0x9E37_79B9_7F4A_7C15);
    for v in [score as u64, status as u64, amount.to_bits(), code.len() as u64, label.len() as u64] {
        h = (h ^ v).wrapping_mul(0x100_0000_01B3);
    }
    h ^ code.as_bytes().first().copied().unwrap_or(0) as u64
}

/// A small deterministic generator, so both engines see the same rows and
/// the same queries.
struct Rng(u64);

impl Rng {
    fn next(&mut self) -> u64 {
        self.0 = self.0.wrapping_add(0x9E37_79B9_7F4A_7C15);
        let mut z = self.0;
        z = (z ^ (z >> 30)).wrapping_mul(0xBF58_476D_1CE4_E5B9);
        z = (z ^ (z >> 27)).wrapping_mul(0x94D0_49BB_1331_11EB);
        z ^ (z >> 31)
    }

    fn below(&mut self, n: u64) -> u64 {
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

fn rate(n: usize, start: Instant) -> f64 {
    n as f64 / start.elapsed().as_secs_f64().max(1e-9)
}

fn dir_size(path: &Path) -> u64 {
    let mut total = 0;
    for entry in std::fs::read_dir(path).into_iter().flatten().flatten() {
        let meta = entry.metadata().expect("stat a data file");
        total += if meta.is_dir() { dir_size(&entry.path()) } else { meta.len() };
    }
    total
}

fn fresh(dir: &Path) -> PathBuf {
    let _ = std::fs::remove_dir_all(dir);
    std::fs::create_dir_all(dir).expect("create a data directory");
    dir.to_path_buf()
}

/// Inserts `singles` rows one per transaction, then `rows` more in
/// transactions of `batch`; returns both rates.
fn load<E: Engine>(engine: &mut E, config: &Config, singles: usize) -> (f64, f64) {
    let single_rows: Vec<Row> = (0..singles).map(row).collect();
    let start = Instant::now();
    for (n, r) in single_rows.iter().enumerate() {
        assert_eq!(engine.insert_one(r), n as u64 + 1, "ids are handed out in order from 1");
    }
    let single_rate = rate(singles, start);
    let batch_rows: Vec<Row> = (singles..singles + config.rows).map(row).collect();
    let start = Instant::now();
    for chunk in batch_rows.chunks(config.batch) {
        engine.insert_batch(chunk);
    }
    (single_rate, rate(config.rows, start))
}

/// Rates of the four read workloads on a loaded engine, and the checksums
/// of their answers.
struct Reads {
    by_id: f64,
    by_code: f64,
    range: f64,
    page: f64,
    answers: [u64; 4],
}

fn reads<E: Engine>(engine: &E, config: &Config, total: usize) -> Reads {
    let mut answers = [0u64; 4];
    let mut rng = Rng(7);
    let ids: Vec<u64> = (0..config.reads).map(|_| 1 + rng.below(total as u64)).collect();
    let start = Instant::now();
    for &id in &ids {
        answers[0] = answers[0].wrapping_add(engine.get(id).expect("every id is present"));
    }
    let by_id = rate(ids.len(), start);

    let codes: Vec<String> = ids.iter().map(|&id| row(id as usize - 1).code).collect();
    let start = Instant::now();
    for code in &codes {
        answers[1] = answers[1].wrapping_add(engine.get_by_code(code).expect("every code is present"));
    }
    let by_code = rate(codes.len(), start);

    // About 100 rows per scan: the span holds `total` scores.
    let width = SCORE_SPAN * 100 / total.max(1) as i64;
    let lows: Vec<i64> = (0..config.scans).map(|_| rng.below((SCORE_SPAN - width).max(1) as u64) as i64).collect();
    let start = Instant::now();
    for &lo in &lows {
        let (n, sum) = engine.range(lo, lo + width);
        answers[2] = answers[2].wrapping_add(sum).wrapping_add(n as u64);
    }
    let range = rate(lows.len(), start);

    let offsets: Vec<usize> = (0..config.pages).map(|_| 20 * rng.below(50) as usize).collect();
    let start = Instant::now();
    for &offset in &offsets {
        let (n, sum) = engine.page(0, offset, 20);
        answers[3] = answers[3].wrapping_add(sum).wrapping_add(n as u64);
    }
    let page = rate(offsets.len(), start);
    Reads { by_id, by_code, range, page, answers }
}

/// One round of everything: both fsync settings for the inserts, reads and
/// size on the fsync-on pair.
pub fn run_all(config: &Config) -> Vec<Sample> {
    let root = &config.dir;
    let total = config.singles_fsync + config.rows;

    let mut ours = Durable::open(&fresh(&root.join("brintdb-fsync")));
    let mut theirs = Sqlite::open_with(&fresh(&root.join("sqlite-fsync")), true);
    let (ours_one_sync, ours_batch_sync) = load(&mut ours, config, config.singles_fsync);
    let (theirs_one_sync, theirs_batch_sync) = load(&mut theirs, config, config.singles_fsync);
    let ours_reads = reads(&ours, config, total);
    let theirs_reads = reads(&theirs, config, total);
    assert_eq!(ours_reads.answers, theirs_reads.answers, "both engines answer every query the same");
    ours.settle();
    theirs.settle();
    let ours_bytes = dir_size(&root.join("brintdb-fsync")) as f64;
    let theirs_bytes = dir_size(&root.join("sqlite-fsync")) as f64;

    let mut ours = Relaxed::open(&fresh(&root.join("brintdb-nosync")));
    let mut theirs = Sqlite::open_with(&fresh(&root.join("sqlite-nosync")), false);
    let (ours_one, ours_batch) = load(&mut ours, config, config.singles);
    let (theirs_one, theirs_batch) = load(&mut theirs, config, config.singles);
    ours.settle();
    theirs.settle();
    let _ = std::fs::remove_dir_all(root);

    let per_100k = 100_000.0 / total as f64;
    let s = |name, measure, target, ours, theirs| Sample { name, measure, target, ours, theirs };
    vec![
        s("insert, 1 write per transaction, fsync on", Measure::Rate, 0.5, ours_one_sync, theirs_one_sync),
        s("insert, 1,000 writes per transaction, fsync on", Measure::Rate, 2.0, ours_batch_sync, theirs_batch_sync),
        s("insert, 1 write per transaction, fsync off", Measure::Rate, 0.5, ours_one, theirs_one),
        s("insert, 1,000 writes per transaction, fsync off", Measure::Rate, 2.0, ours_batch, theirs_batch),
        s("point read by id", Measure::Rate, 2.0, ours_reads.by_id, theirs_reads.by_id),
        s("point read by unique index", Measure::Rate, 2.0, ours_reads.by_code, theirs_reads.by_code),
        s("range scan of ~100 rows (ordered index)", Measure::Rate, 0.5, ours_reads.range, theirs_reads.range),
        s("paged filtered list (1 of 3 rows match, 20 per page)", Measure::Rate, 0.5, ours_reads.page, theirs_reads.page),
        s("data directory per 100,000 rows", Measure::Bytes, 2.0, ours_bytes * per_100k, theirs_bytes * per_100k),
    ]
}
