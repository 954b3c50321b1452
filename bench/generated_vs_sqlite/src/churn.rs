//! Churn: a table loaded, then random rows updated and deleted, each
//! engine's upkeep on the clock. BrintDB compacts by itself (its rewrites
//! built on a thread beside the writer, the last one finished by
//! `maintain` inside the timed region); SQLite checkpoints by itself (every
//! 1,000 log pages, its default), the last checkpoint inside the timed
//! region. Both engines run the same changes in the same order, as single
//! calls (one transaction each) and in transactions of 1,000.
//!
//! What a compaction rewrote is the bytes the threads it built on wrote
//! (every write of this process less those of the thread that runs both
//! engines; the catch-up under the writer, a few rows, is not counted); what
//! it reclaimed is the bytes the loaded table's columns and the churn's row
//! versions take without compaction, less what the columns hold after it
//! (the model's files but its log, whose preallocated room is no row).
use std::path::Path;
use std::time::Instant;

use crate::engines::{Baseline, Durable, Engine, Relaxed, Sqlite};
use crate::workload::{Rng, dir_size, distinct_ids, fresh, row};

/// One churn: the shares of the table's rows updated and deleted.
#[derive(Clone, Copy)]
pub struct Mix {
    pub name: &'static str,
    pub updated: usize,
    pub deleted: usize,
}

pub const MIXES: [Mix; 2] = [
    Mix { name: "20 % updated, 10 % deleted", updated: 20, deleted: 10 },
    Mix { name: "80 % updated, 10 % deleted", updated: 80, deleted: 10 },
];

/// The changes of `mix` over `rows` loaded rows, in a random order: distinct
/// rows, each updated (a new `amount`) or deleted once.
pub fn changes(rows: usize, mix: Mix, seed: u64) -> Vec<(u64, Option<f64>)> {
    let mut rng = Rng(seed);
    let (updated, deleted) = (rows * mix.updated / 100, rows * mix.deleted / 100);
    let ids = distinct_ids(&mut rng, rows, updated + deleted);
    let mut changes: Vec<(u64, Option<f64>)> =
        ids.iter().enumerate().map(|(i, &id)| (id, (i < updated).then(|| rng.below(1_000_000) as f64 / 100.0))).collect();
    for i in (1..changes.len()).rev() {
        changes.swap(i, rng.below(i as u64 + 1) as usize);
    }
    changes
}

/// What one engine's churn cost and left.
#[derive(Clone, Copy, Default)]
pub struct Outcome {
    /// Seconds of the churn and the upkeep after it, on the wall clock.
    pub wall: f64,
    /// Seconds of processor time of the whole process meanwhile (every
    /// thread: a rewrite beside the writer counts).
    pub cpu: f64,
    /// The data directory after the churn and a full checkpoint.
    pub bytes: f64,
    /// The loaded table's columns and flags, and the same after the churn.
    pub loaded: f64,
    pub columns: f64,
    /// Bytes the compactions' builds wrote.
    pub rewritten: f64,
    /// Compactions the churn ran.
    pub compactions: f64,
    /// Bytes per second written by a compaction of the whole model after
    /// the churn (0 for SQLite).
    pub compact_rate: f64,
}

/// The process's processor time so far, in seconds.
fn cpu_seconds() -> f64 {
    let stat = std::fs::read_to_string("/proc/self/stat").unwrap_or_default();
    // The fields after the command's closing parenthesis; utime and stime are 14 and 15.
    let rest = stat.rsplit_once(')').map_or("", |(_, rest)| rest);
    let ticks: Vec<f64> = rest.split_whitespace().skip(11).take(2).filter_map(|v| v.parse().ok()).collect();
    ticks.iter().sum::<f64>() / 100.0
}

/// Bytes handed to `write` by the process (`/proc/self/io`) or by this thread.
fn written(of: &str) -> f64 {
    let io = std::fs::read_to_string(of).unwrap_or_default();
    io.lines().find_map(|l| l.strip_prefix("wchar: ")).and_then(|v| v.trim().parse().ok()).unwrap_or(0.0)
}

fn builds_written() -> f64 {
    written("/proc/self/io") - written("/proc/thread-self/io")
}

/// The model's files but its log (SQLite: the whole directory).
fn columns(dir: &Path) -> f64 {
    let model = dir.join("item");
    let log = std::fs::metadata(model.join("wal.log")).map_or(0, |m| m.len());
    if model.exists() { (dir_size(&model) - log) as f64 } else { dir_size(dir) as f64 }
}

/// The compaction epoch in the model's manifest.
fn epoch(dir: &Path) -> f64 {
    let text = std::fs::read_to_string(dir.join("item/manifest.json")).unwrap_or_default();
    let at = text.find("\"compaction_epoch\"").map_or(text.len(), |i| i + "\"compaction_epoch\"".len());
    text[at..].trim_start_matches([':', ' ']).split(|c: char| !c.is_ascii_digit()).next().and_then(|n| n.parse().ok()).unwrap_or(0.0)
}

/// Loads `rows` rows into `engine` in transactions of 1,000, then times
/// `changes` as single calls or in transactions of 1,000 (`batched`), and
/// the upkeep after them.
fn churn_one<E: Engine>(mut engine: E, dir: &Path, rows: usize, changes: &[(u64, Option<f64>)], batched: bool) -> Outcome {
    for first in (0..rows).step_by(1000) {
        let part: Vec<_> = (first..rows.min(first + 1000)).map(row).collect();
        engine.insert_batch(&part);
    }
    engine.checkpoint_fully();
    let loaded = columns(dir);
    let (epoch_before, built_before, cpu_before) = (epoch(dir), builds_written(), cpu_seconds());
    let start = Instant::now();
    let mut found = 0;
    if batched {
        for part in changes.chunks(1000) {
            found += engine.churn_batch(part);
        }
    } else {
        for &(id, change) in changes {
            found += u64::from(match change {
                Some(amount) => engine.update_one(id, amount),
                None => engine.delete_one(id),
            });
        }
    }
    engine.upkeep();
    let wall = start.elapsed().as_secs_f64();
    let cpu = cpu_seconds() - cpu_before;
    let rewritten = builds_written() - built_before;
    let compactions = epoch(dir) - epoch_before;
    assert_eq!(found, changes.len() as u64, "every change found its row");
    engine.checkpoint_fully();
    let (bytes, columns) = (dir_size(dir) as f64, columns(dir));
    let start = Instant::now();
    let compact_rate = if engine.compact_all() { dir_size(&dir.join("item")) as f64 / start.elapsed().as_secs_f64() } else { 0.0 };
    engine.settle();
    Outcome { wall, cpu, bytes, loaded, columns, rewritten, compactions, compact_rate }
}

/// Both engines' churn of `mix` at `rows` rows (fsync on or off), as single
/// calls or batched; BrintDB first in even rounds.
pub fn run(dir: &Path, rows: usize, fsync: bool, mix: Mix, batched: bool, round: usize) -> [Outcome; 2] {
    let changes = changes(rows, mix, 17 + round as u64);
    let ours = |dir: &Path| {
        if fsync {
            churn_one(Durable::open(&fresh(dir), Baseline::Tuned), dir, rows, &changes, batched)
        } else {
            churn_one(Relaxed::open(&fresh(dir), Baseline::Tuned), dir, rows, &changes, batched)
        }
    };
    let theirs = |dir: &Path| {
        let sqlite = Sqlite::open_with(&fresh(dir), fsync, Baseline::Tuned);
        sqlite.checkpoint_automatically();
        churn_one(sqlite, dir, rows, &changes, batched)
    };
    let (a, b) = (dir.join("brintdb-churn"), dir.join("sqlite-churn"));
    let found = if round % 2 == 0 {
        let o = ours(&a);
        [o, theirs(&b)]
    } else {
        let t = theirs(&b);
        [ours(&a), t]
    };
    let _ = std::fs::remove_dir_all(&a);
    let _ = std::fs::remove_dir_all(&b);
    found
}
