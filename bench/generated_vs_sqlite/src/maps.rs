//! What the open costs each engine: the anonymous memory a fresh process
//! holds once it has opened a directory (the generated database's in-memory
//! maps, rebuilt at open; SQLite's pages are file-backed, which the kernel
//! may drop), the time until its first read returns, and 10,000 random point
//! reads after it. Two tables: the benchmark's own (`bench.brint`, an auto
//! `u64` id) and one keyed by a generated uuid (`uuid.brint`), whose id takes
//! no array slot.
//!
//! Every measure is a child process of its own (this program with
//! `--child`): one loads the table, checkpointing after every batch, then a
//! fresh one per round opens it. An empty store, opened the same way, is the zero the
//! memory per row is counted from.
use std::path::{Path, PathBuf};
use std::process::Command;
use std::time::Instant;

use rusqlite::{Connection, params};

use crate::engines::{Baseline, Engine, Relaxed, Sqlite};
use crate::workload::{Rng, fold, fresh, row};

/// Point reads after the open.
const READS: usize = 10_000;
/// Rows a load commits at a time.
const LOAD_BATCH: usize = 10_000;

#[derive(Clone, Copy, PartialEq, Eq, Debug)]
pub enum Model {
    /// `bench.brint`: `+u64` id, unique inline code, ordered score, indexed enum.
    Bench,
    /// `uuid.brint`: `+uuid` id, unique code, ordered unique score.
    Uuid,
}

impl Model {
    fn name(self) -> &'static str {
        match self {
            Model::Bench => "bench",
            Model::Uuid => "uuid",
        }
    }

    fn parse(name: &str) -> Model {
        match name {
            "bench" => Model::Bench,
            "uuid" => Model::Uuid,
            _ => panic!("no model {name:?}"),
        }
    }

    /// The schema, as the table header shows it.
    fn schema(self) -> &'static str {
        match self {
            Model::Bench => "`Item { id: +u64, code: &string(24), score: ^i64, status: ^Status, amount: f64, label: string }`",
            Model::Uuid => "`Item { id: +uuid, code: ^&string, score: &i64, kind: Kind, note: string }`",
        }
    }

    /// The most anonymous memory a live row may take once opened.
    fn bytes_per_row_target(self) -> f64 {
        match self {
            Model::Bench => 40.0,
            Model::Uuid => 64.0,
        }
    }
}

/// One engine's open of one table.
#[derive(Clone, Copy, Default, Debug)]
pub struct Opened {
    /// Seconds from the start of the open to the return of the first read.
    pub open: f64,
    /// `RssAnon` once the first read returned, in bytes.
    pub anon: f64,
    /// Seconds for the point reads after it.
    pub reads: f64,
}

/// This process's anonymous resident memory, in bytes.
fn rss_anon() -> u64 {
    let status = std::fs::read_to_string("/proc/self/status").expect("read /proc/self/status");
    let line = status.lines().find(|l| l.starts_with("RssAnon:")).expect("RssAnon in /proc/self/status");
    let kib: u64 = line.split_whitespace().nth(1).and_then(|v| v.parse().ok()).expect("RssAnon in kB");
    kib * 1024
}

/// What a model's engine does for this table: load, open, read by the id
/// text the load wrote down.
trait Opening: Sized {
    /// Loads `rows` rows into a fresh `dir`, checkpoints, and returns the id
    /// text of each of `sample`'s rows.
    fn load(dir: &Path, rows: usize, sample: &[usize]) -> Vec<String>;
    fn open(dir: &Path) -> Self;
    /// The fold of the row, its id left out (the two engines' uuids differ).
    fn read(&self, id: &str) -> Option<u64>;
}

impl Opening for Relaxed {
    fn load(dir: &Path, rows: usize, sample: &[usize]) -> Vec<String> {
        load_bench(Relaxed::open(&fresh(dir), Baseline::Tuned), rows);
        sample.iter().map(|n| (n + 1).to_string()).collect()
    }
    fn open(dir: &Path) -> Self {
        Relaxed::open(dir, Baseline::Tuned)
    }
    fn read(&self, id: &str) -> Option<u64> {
        self.get(id.parse().expect("an id"))
    }
}

impl Opening for Sqlite {
    fn load(dir: &Path, rows: usize, sample: &[usize]) -> Vec<String> {
        load_bench(Sqlite::open_with(&fresh(dir), false, Baseline::Tuned), rows);
        sample.iter().map(|n| (n + 1).to_string()).collect()
    }
    fn open(dir: &Path) -> Self {
        Sqlite::reopen(dir, false, Baseline::Tuned)
    }
    fn read(&self, id: &str) -> Option<u64> {
        self.get(id.parse().expect("an id"))
    }
}

fn load_bench<E: Engine>(mut engine: E, rows: usize) {
    let mut first = 0;
    while first < rows {
        let part: Vec<_> = (first..rows.min(first + LOAD_BATCH)).map(row).collect();
        engine.insert_batch(&part);
        first += part.len();
        // Each batch's log folded into the files: SQLite's is never
        // checkpointed by itself here, and would grow to many times the table.
        engine.checkpoint();
    }
    engine.settle();
}

/// The `n`-th row of the uuid table: code and score unique, a third of each kind.
fn uuid_row(n: usize) -> (String, i64, u8, String) {
    // An odd multiplier permutes the scores: each is unique, none in order.
    let score = (n as u64).wrapping_mul(0x9E37_79B9_7F4A_7C15) as i64 >> 1;
    (format!("K{n:011}"), score, (n % 3) as u8, format!("note {n} of the uuid table"))
}

fn uuid_fold(code: &str, score: i64, kind: u8, note: &str) -> u64 {
    fold(0, code, score, kind, 0.0, note)
}

struct UuidOurs(uuid_core::Database);

impl UuidOurs {
    fn kind(code: u8) -> uuid_core::Kind {
        match code {
            0 => uuid_core::Kind::Small,
            1 => uuid_core::Kind::Medium,
            _ => uuid_core::Kind::Large,
        }
    }
}

impl Opening for UuidOurs {
    fn load(dir: &Path, rows: usize, sample: &[usize]) -> Vec<String> {
        let mut db = uuid_core::Database::open_at(fresh(dir));
        let mut ids = vec![String::new(); rows];
        let mut first = 0;
        while first < rows {
            let last = rows.min(first + LOAD_BATCH);
            db.transaction(|tx| {
                for n in first..last {
                    let (code, score, kind, note) = uuid_row(n);
                    let item = uuid_core::Item { id: Default::default(), code, score, kind: Self::kind(kind), note };
                    ids[n] = tx.create_item(item)?.to_string();
                }
                Ok(())
            })
            .expect("insert a batch");
            db.checkpoint().expect("checkpoint");
            first = last;
        }
        sample.iter().map(|&n| ids[n].clone()).collect()
    }
    fn open(dir: &Path) -> Self {
        UuidOurs(uuid_core::Database::open_at(dir.to_path_buf()))
    }
    fn read(&self, id: &str) -> Option<u64> {
        let item = self.0.item.get(id.parse().expect("a uuid"))?;
        Some(uuid_fold(&item.code, item.score, item.kind as u8, &item.note))
    }
}

/// SQLite with the uuid table's three indexes: its 16-byte id, the code and
/// the score, all unique.
struct UuidSqlite(Connection);

impl UuidSqlite {
    fn uuid_of(n: usize) -> [u8; 16] {
        let mut rng = Rng(n as u64 ^ 0x5555);
        let mut id = [0u8; 16];
        id[..8].copy_from_slice(&rng.below(u64::MAX).to_le_bytes());
        id[8..].copy_from_slice(&(n as u64).to_le_bytes());
        id
    }
}

impl Opening for UuidSqlite {
    fn load(dir: &Path, rows: usize, sample: &[usize]) -> Vec<String> {
        let Sqlite { conn } = Sqlite::reopen(&fresh(dir), false, Baseline::Tuned);
        conn.execute_batch(
            "CREATE TABLE item (
                 id BLOB NOT NULL PRIMARY KEY,
                 code TEXT NOT NULL UNIQUE,
                 score INTEGER NOT NULL UNIQUE,
                 kind INTEGER NOT NULL,
                 note TEXT NOT NULL
             );",
        )
        .expect("create the table");
        let mut conn = conn;
        let mut first = 0;
        while first < rows {
            let last = rows.min(first + LOAD_BATCH);
            let tx = conn.transaction().expect("begin");
            {
                let mut insert = tx.prepare_cached("INSERT INTO item VALUES (?1, ?2, ?3, ?4, ?5)").expect("prepare");
                for n in first..last {
                    let (code, score, kind, note) = uuid_row(n);
                    insert.execute(params![&Self::uuid_of(n)[..], code, score, kind, note]).expect("insert a row");
                }
            }
            tx.commit().expect("commit");
            conn.query_row("PRAGMA wal_checkpoint(RESTART)", [], |_| Ok(())).expect("checkpoint");
            first = last;
        }
        Sqlite { conn }.settle();
        sample.iter().map(|&n| hex(&Self::uuid_of(n))).collect()
    }
    fn open(dir: &Path) -> Self {
        UuidSqlite(Sqlite::reopen(dir, false, Baseline::Tuned).conn)
    }
    fn read(&self, id: &str) -> Option<u64> {
        let id = unhex(id);
        let mut stmt = self.0.prepare_cached("SELECT code, score, kind, note FROM item WHERE id = ?1").expect("prepare a read");
        let mut rows = stmt.query([&id[..]]).expect("run a read");
        let r = rows.next().expect("step a read")?;
        let code = r.get_ref(0).and_then(|v| Ok(v.as_str()?.to_string())).expect("code");
        let note = r.get_ref(3).and_then(|v| Ok(v.as_str()?.to_string())).expect("note");
        Some(uuid_fold(&code, r.get(1).expect("score"), r.get(2).expect("kind"), &note))
    }
}

fn hex(bytes: &[u8]) -> String {
    bytes.iter().map(|b| format!("{b:02x}")).collect()
}

fn unhex(text: &str) -> Vec<u8> {
    (0..text.len()).step_by(2).map(|i| u8::from_str_radix(&text[i..i + 2], 16).expect("hex")).collect()
}

/// The rows the reads after the open ask for, the same on both engines.
fn sample(rows: usize) -> Vec<usize> {
    let mut rng = Rng(0x0BE7 ^ rows as u64);
    (0..READS.min(rows)).map(|_| rng.below(rows as u64) as usize).collect()
}

fn ids_file(dir: &Path) -> PathBuf {
    dir.with_extension("ids")
}

fn load<E: Opening>(dir: &Path, rows: usize) {
    let ids = E::load(dir, rows, &sample(rows));
    std::fs::write(ids_file(dir), ids.join("\n")).expect("write the sampled ids");
}

/// Opens `dir`, reads its first sampled id, takes the anonymous memory, then
/// reads every sampled id; prints the three figures and the reads' fold.
fn open<E: Opening>(dir: &Path) {
    let text = std::fs::read_to_string(ids_file(dir)).expect("read the sampled ids");
    let ids: Vec<&str> = text.lines().filter(|l| !l.is_empty()).collect();
    let start = Instant::now();
    let engine = E::open(dir);
    let first = ids.first().map(|id| engine.read(id).expect("the first read after the open"));
    let open = start.elapsed().as_secs_f64();
    let anon = rss_anon();
    let start = Instant::now();
    let mut folded = first.unwrap_or(0);
    for id in &ids {
        folded = folded.rotate_left(5) ^ engine.read(id).expect("a sampled row");
    }
    let reads = start.elapsed().as_secs_f64();
    println!("{open} {anon} {reads} {folded}");
}

/// The child's side: `maps-load MODEL ENGINE DIR ROWS`, `maps-open MODEL ENGINE DIR`.
pub fn child(args: &[String]) -> bool {
    let Some(command) = args.first().filter(|c| c.starts_with("maps-")) else { return false };
    let (model, ours, dir) = (Model::parse(&args[1]), args[2] == "brintdb", Path::new(&args[3]));
    match (command.as_str(), model, ours) {
        ("maps-load", m, o) => {
            let rows = args[4].parse().expect("a row count");
            match (m, o) {
                (Model::Bench, true) => load::<Relaxed>(dir, rows),
                (Model::Bench, false) => load::<Sqlite>(dir, rows),
                (Model::Uuid, true) => load::<UuidOurs>(dir, rows),
                (Model::Uuid, false) => load::<UuidSqlite>(dir, rows),
            }
        }
        ("maps-open", Model::Bench, true) => open::<Relaxed>(dir),
        ("maps-open", Model::Bench, false) => open::<Sqlite>(dir),
        ("maps-open", Model::Uuid, true) => open::<UuidOurs>(dir),
        ("maps-open", Model::Uuid, false) => open::<UuidSqlite>(dir),
        (other, ..) => panic!("no child command {other:?}"),
    }
    true
}

fn run_child(args: &[&str]) -> Vec<String> {
    let exe = std::env::current_exe().expect("this program's path");
    let out = Command::new(exe).arg("--child").args(args).output().expect("start a child");
    assert!(out.status.success(), "child {args:?} failed: {}", String::from_utf8_lossy(&out.stderr));
    String::from_utf8(out.stdout).expect("UTF-8").split_whitespace().map(str::to_string).collect()
}

/// Loads `rows` rows with one engine, then opens them `repeat` times, each
/// in a fresh child; the medians of the opens, and the reads' fold.
fn measure(model: Model, engine: &str, dir: &Path, rows: usize, repeat: usize) -> (Opened, String) {
    let dir_arg = dir.to_str().expect("a UTF-8 path");
    run_child(&["maps-load", model.name(), engine, dir_arg, &rows.to_string()]);
    let mut opens = Vec::new();
    let mut answer = String::new();
    for _ in 0..repeat {
        let out = run_child(&["maps-open", model.name(), engine, dir_arg]);
        let figure = |i: usize| out[i].parse::<f64>().expect("a figure");
        opens.push(Opened { open: figure(0), anon: figure(1), reads: figure(2) });
        answer = out[3].clone();
    }
    let _ = std::fs::remove_dir_all(dir);
    let _ = std::fs::remove_file(ids_file(dir));
    let median = |f: fn(&Opened) -> f64| crate::median(opens.iter().map(f).collect());
    (Opened { open: median(|o| o.open), anon: median(|o| o.anon), reads: median(|o| o.reads) }, answer)
}

/// Prints, for each model and size, both engines' open time, anonymous
/// memory per live row and reads after the open, each a median of `repeat`
/// fresh opens.
pub fn print(root: &Path, sizes: &[(Model, usize)], repeat: usize) {
    println!("\nThe open, each engine alone in fresh child processes (medians of {repeat} opens; loaded in transactions of {LOAD_BATCH}, then checkpointed; memory per live row is `RssAnon` after the open and the first read, less that of an empty store):\n");
    println!("| table | rows | open until the first read: BrintDB | SQLite | anonymous memory per live row: BrintDB | SQLite | {READS} random `get` after the open: BrintDB | SQLite | targets met (≤ 100 ms at 1,000,000, ≤ 1 s at 10,000,000; bytes per row) |");
    println!("|---|---:|---:|---:|---:|---:|---:|---:|---|");
    let mut empty: Vec<(Model, [Opened; 2])> = Vec::new();
    for &(model, rows) in sizes {
        let base = match empty.iter().find(|(m, _)| *m == model) {
            Some((_, base)) => *base,
            None => {
                let base = ["brintdb", "sqlite"].map(|e| measure(model, e, &root.join(format!("empty-{}-{e}", model.name())), 0, repeat).0);
                empty.push((model, base));
                base
            }
        };
        let mut found = [Opened::default(); 2];
        let mut answers = [String::new(), String::new()];
        for (slot, engine) in ["brintdb", "sqlite"].into_iter().enumerate() {
            let dir = root.join(format!("open-{}-{rows}-{engine}", model.name()));
            (found[slot], answers[slot]) = measure(model, engine, &dir, rows, repeat);
        }
        assert_eq!(answers[0], answers[1], "both engines read the same rows after the open of {rows} {} rows", model.name());
        let per_row = |slot: usize| (found[slot].anon - base[slot].anon).max(0.0) / rows as f64;
        let open_target = if rows >= 10_000_000 { Some(1.0) } else if rows >= 1_000_000 { Some(0.1) } else { None };
        let met = open_target.is_none_or(|t| found[0].open <= t * (rows as f64 / if rows >= 10_000_000 { 1e7 } else { 1e6 }))
            && per_row(0) <= model.bytes_per_row_target();
        println!(
            "| {} | {rows} | {} | {} | {:.1} B | {:.1} B | {} | {} | {} |",
            model.schema(),
            crate::millis(found[0].open),
            crate::millis(found[1].open),
            per_row(0),
            per_row(1),
            crate::millis(found[0].reads),
            crate::millis(found[1].reads),
            crate::yes(met)
        );
    }
}

/// The sizes of the open's table: the benchmark's table at each size, the
/// uuid table at each up to `uuid_up_to`.
pub fn sizes(bench: &[usize], uuid_up_to: usize) -> Vec<(Model, usize)> {
    let mut out: Vec<(Model, usize)> = bench.iter().map(|&n| (Model::Bench, n)).collect();
    out.extend(bench.iter().filter(|&&n| n <= uuid_up_to).map(|&n| (Model::Uuid, n)));
    out
}
