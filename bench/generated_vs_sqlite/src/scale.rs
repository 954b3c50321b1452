//! What each engine costs on its own: the peak resident memory of a process
//! that loaded the table, and the time a fresh process takes to open the
//! data directory and answer one point read (the generated database
//! rebuilds its in-memory indexes at open; SQLite reads its pages on
//! demand). Each measure runs in a child process of its own, this same
//! program started with `--child`, so neither engine's memory or caches
//! count for the other.
use std::path::Path;
use std::process::Command;
use std::time::Instant;

use crate::engines::{Baseline, Engine, Relaxed, Sqlite};
use crate::workload::{Config, dir_size, fresh, row};

#[derive(Clone, Copy, PartialEq, Eq, Debug)]
pub enum Which {
    Ours,
    Theirs,
}

impl Which {
    fn name(self) -> &'static str {
        match self {
            Which::Ours => "brintdb",
            Which::Theirs => "sqlite",
        }
    }

    fn parse(name: &str) -> Which {
        match name {
            "brintdb" => Which::Ours,
            "sqlite" => Which::Theirs,
            _ => panic!("no engine {name:?}"),
        }
    }
}

/// The peak resident set of this process so far, in bytes.
fn peak_resident() -> u64 {
    let status = std::fs::read_to_string("/proc/self/status").expect("read /proc/self/status");
    let line = status.lines().find(|l| l.starts_with("VmHWM:")).expect("VmHWM in /proc/self/status");
    let kib: u64 = line.split_whitespace().nth(1).and_then(|v| v.parse().ok()).expect("VmHWM in kB");
    kib * 1024
}

fn load_into<E: Engine>(mut engine: E, rows: usize, batch: usize) {
    let mut first = 0;
    while first < rows {
        let part: Vec<_> = (first..rows.min(first + batch)).map(row).collect();
        engine.insert_batch(&part);
        first += part.len();
    }
    engine.settle();
}

fn open_and_read<E: Engine>(open: impl FnOnce() -> E, id: u64) -> (f64, u64) {
    let start = Instant::now();
    let engine = open();
    let answer = engine.get(id).expect("the row read after the open");
    let seconds = start.elapsed().as_secs_f64();
    drop(engine);
    (seconds, answer)
}

/// The child's side: `--child BASELINE load ENGINE DIR ROWS BATCH` prints
/// the peak resident memory after loading ROWS rows with fsync off;
/// `--child BASELINE open ENGINE DIR ID` prints the seconds an open and one
/// read of ID took, and the read's checksum.
pub fn child(args: &[String]) {
    let baseline = Baseline::parse(&args[0]).expect("a baseline");
    let args = &args[1..];
    let engine = Which::parse(&args[1]);
    let dir = Path::new(&args[2]);
    let number = |i: usize| args[i].parse::<usize>().expect("a number");
    match args[0].as_str() {
        "load" => {
            let (rows, batch) = (number(3), number(4));
            match engine {
                Which::Ours => load_into(Relaxed::open(&fresh(dir), baseline), rows, batch),
                Which::Theirs => load_into(Sqlite::open_with(&fresh(dir), false, baseline), rows, batch),
            }
            println!("{}", peak_resident());
        }
        "open" => {
            let id = number(3) as u64;
            let (seconds, answer) = match engine {
                Which::Ours => open_and_read(|| Relaxed::open(dir, baseline), id),
                Which::Theirs => open_and_read(|| Sqlite::reopen(dir, false, baseline), id),
            };
            println!("{seconds} {answer}");
        }
        other => panic!("no child command {other:?}"),
    }
}

fn run_child(baseline: Baseline, args: &[String]) -> Vec<String> {
    let exe = std::env::current_exe().expect("this program's path");
    let out = Command::new(exe).arg("--child").arg(baseline.name()).args(args).output().expect("start a child");
    assert!(out.status.success(), "child {args:?} failed: {}", String::from_utf8_lossy(&out.stderr));
    String::from_utf8(out.stdout).expect("UTF-8").split_whitespace().map(str::to_string).collect()
}

/// One engine's figures at one table size.
#[derive(Clone, Copy, Default)]
pub struct Footprint {
    pub bytes: f64,
    pub peak: f64,
    pub open: f64,
}

/// One round: for each size, both engines load a table in a child each,
/// then a fresh child of each opens it and reads one row (the engine that
/// goes first alternates by round). Returns `[ours, theirs]` per size.
pub fn measure(config: &Config, sizes: &[usize], round: usize) -> Vec<[Footprint; 2]> {
    let order = if round % 2 == 0 { [Which::Ours, Which::Theirs] } else { [Which::Theirs, Which::Ours] };
    sizes
        .iter()
        .map(|&rows| {
            let mut found = [Footprint::default(); 2];
            let mut answers = [0u64; 2];
            let id = 1 + rows as u64 / 2;
            for which in order {
                let dir = config.dir.join(format!("{}-{rows}", which.name()));
                let dir_arg = dir.to_str().expect("a UTF-8 path").to_string();
                let load = ["load", which.name(), &dir_arg, &rows.to_string(), &config.batch.to_string()];
                let peak: f64 = run_child(config.baseline, &load.map(String::from))[0].parse().expect("a byte count");
                let bytes = dir_size(&dir) as f64;
                let opened = run_child(config.baseline, &["open", which.name(), &dir_arg, &id.to_string()].map(String::from));
                let slot = (which == Which::Theirs) as usize;
                found[slot] = Footprint { bytes, peak, open: opened[0].parse().expect("seconds") };
                answers[slot] = opened[1].parse().expect("a checksum");
                let _ = std::fs::remove_dir_all(&dir);
            }
            assert_eq!(answers[0], answers[1], "both engines read the same row after the open of {rows} rows");
            found
        })
        .collect()
}
