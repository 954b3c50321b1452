//! One workload, run on the database BrintDB generates for `bench.brint` and
//! on SQLite (bundled, WAL mode, the same indexes, prepared statements, and
//! the settings a competent user gives it, printed at the top of the run)
//! in the same process, with the ratios printed as a Markdown table.
//! `--baseline old` runs it as it stood before those settings.
//!
//! Two generated cores are linked: `durable` was generated with
//! `fsync = "always"`, `relaxed` with `fsync = "never"`; SQLite runs with
//! `synchronous = FULL` and `OFF` to match. Every query's answer is folded
//! into a checksum of every byte of every field, in order where order is
//! part of the answer, and the two engines' checksums must agree, so a
//! faster wrong answer fails the run instead of winning it.
//!
//! Memory and open time are measured apart, each engine in child processes
//! of its own (see `scale`), at `--rows` and at a tenth of it, so that an
//! open that grows faster than the table shows; `maps` measures the open
//! itself (anonymous memory per row, time to the first read) for this table
//! and for one keyed by a uuid, and `--maps SIZES` runs that table alone.
mod churn;
mod engines;
mod maps;
mod scale;
mod workload;

use engines::{Baseline, SQLITE_CACHE_KIB, SQLITE_LIST_INDEX, SQLITE_MMAP_BYTES, Sqlite};
use scale::Footprint;
use workload::{Config, Measure, Sample};

fn usage() -> ! {
    eprintln!(
        "usage: generated-vs-sqlite [--rows N] [--singles N] [--singles-fsync N] [--reads N] \
         [--scans N] [--pages N] [--updates N] [--deletes N] [--full-scans N] [--repeat N] [--dir PATH] \
         [--baseline tuned|old] [--churn N] [--churn-fsync N] [--maps N,N,...] [--maps-uuid-up-to N]"
    );
    std::process::exit(2)
}

fn parse_args() -> Config {
    let mut config = Config::default();
    let mut args = std::env::args().skip(1);
    while let Some(flag) = args.next() {
        let value = args.next().unwrap_or_else(|| usage());
        let number = || value.parse::<usize>().unwrap_or_else(|_| usage());
        match flag.as_str() {
            "--rows" => config.rows = number(),
            "--singles" => config.singles = number(),
            "--singles-fsync" => config.singles_fsync = number(),
            "--reads" => config.reads = number(),
            "--scans" => config.scans = number(),
            "--pages" => config.pages = number(),
            "--updates" => config.updates = number(),
            "--deletes" => config.deletes = number(),
            "--full-scans" => config.full_scans = number(),
            "--repeat" => config.repeat = number().max(1),
            "--dir" => config.dir = value.into(),
            "--baseline" => config.baseline = Baseline::parse(&value).unwrap_or_else(|| usage()),
            "--churn" => config.churn = Some(number()),
            "--churn-fsync" => config.churn_fsync = Some(number()),
            "--maps" => {
                config.maps = value.split(',').map(|n| n.parse().unwrap_or_else(|_| usage())).collect();
            }
            "--maps-uuid-up-to" => config.maps_uuid_up_to = number(),
            _ => usage(),
        }
    }
    config.rows = config.rows.max(10);
    if config.rows < config.batch {
        config.batch = config.rows.max(1);
    }
    // Updates and deletes name distinct rows; a tenth of the table must
    // still hold a row for the open's read.
    config.updates = config.updates.min(config.rows);
    config.deletes = config.deletes.min(config.rows / 2);
    config
}

fn median(mut values: Vec<f64>) -> f64 {
    values.sort_by(f64::total_cmp);
    let n = values.len();
    if n % 2 == 1 { values[n / 2] } else { (values[n / 2 - 1] + values[n / 2]) / 2.0 }
}

fn load_average() -> String {
    let text = std::fs::read_to_string("/proc/loadavg").unwrap_or_default();
    text.split_whitespace().take(3).collect::<Vec<_>>().join(" ")
}

fn machine() -> String {
    let cpuinfo = std::fs::read_to_string("/proc/cpuinfo").unwrap_or_default();
    let model = cpuinfo.lines().find_map(|l| l.strip_prefix("model name")).map(|m| m.trim_start_matches([' ', '\t', ':']));
    let cores = std::thread::available_parallelism().map_or(0, |n| n.get());
    format!("{}, {cores} cores", model.unwrap_or("unknown CPU"))
}

fn mib(bytes: f64) -> String {
    format!("{:.1} MiB", bytes / (1024.0 * 1024.0))
}

fn millis(seconds: f64) -> String {
    if seconds >= 1.0 { format!("{seconds:.2} s") } else { format!("{:.2} ms", seconds * 1e3) }
}

fn yes(met: bool) -> &'static str {
    if met { "yes" } else { "no" }
}

/// The memory and open-time table; `batched` is BrintDB's median rate of
/// batched inserts with fsync off in the same run.
fn print_footprints(config: &Config, sizes: &[usize], rounds: &[Vec<[Footprint; 2]>], batched: f64) {
    let pick = |size: usize, engine: usize, f: fn(&Footprint) -> f64| median(rounds.iter().map(|r| f(&r[size][engine])).collect());
    let last = sizes.len() - 1;
    let rows = sizes[last];
    println!("\nEach engine alone, in child processes of its own (loaded with fsync off, in transactions of {}):\n", config.batch);
    println!("| at {rows} rows | BrintDB | SQLite | target | met |");
    println!("|---|---:|---:|---|---|");
    let [bytes, peak] = [|f: &Footprint| f.bytes, |f: &Footprint| f.peak].map(|f| [pick(last, 0, f), pick(last, 1, f)]);
    println!("| data directory after a checkpoint | {} | {} | | |", mib(bytes[0]), mib(bytes[1]));
    println!("| peak resident memory after the load (VmHWM) | {} | {} | | |", mib(peak[0]), mib(peak[1]));
    let per_byte = [peak[0] / bytes[0], peak[1] / bytes[1]];
    println!(
        "| peak resident memory ÷ data directory | {:.2}× | {:.2}× | BrintDB ≤ 2× | {} |",
        per_byte[0],
        per_byte[1],
        yes(per_byte[0] <= 2.0)
    );
    let open = |size| [pick(size, 0, |f| f.open), pick(size, 1, |f| f.open)];
    for (size, &n) in sizes.iter().enumerate() {
        let [ours, theirs] = open(size);
        println!("| open + one point read, {n} rows | {} | {} | | |", millis(ours), millis(theirs));
    }
    if last > 0 {
        let (small, large) = (open(0), open(last));
        let growth = [large[0] / small[0], large[1] / small[1]];
        println!(
            "| open time, {} → {rows} rows | {:.1}× | {:.1}× | BrintDB ≤ {:.0}× | {} |",
            sizes[0],
            growth[0],
            growth[1],
            1.2 * (rows / sizes[0]) as f64,
            yes(growth[0] <= 1.2 * (rows / sizes[0]) as f64)
        );
    }
    let rebuilt = rows as f64 / open(last)[0];
    println!(
        "| rows rebuilt per second at open, {rows} rows | {} | | ≥ 10× BrintDB's batched insert with fsync off ({}) | {} |",
        human(rebuilt, Measure::Rate),
        human(batched, Measure::Rate),
        yes(rebuilt >= 10.0 * batched)
    );
}

/// The set-up of both engines, printed before anything is measured.
fn print_settings(config: &Config) {
    let dir = workload::fresh(&config.dir.join("settings"));
    println!("Settings ({} baseline):\n", config.baseline.name());
    for (what, fsync) in [("fsync on", true), ("fsync off", false)] {
        let lines = Sqlite::settings(&workload::fresh(&dir.join(what.replace(' ', "-"))), fsync, config.baseline);
        println!("- SQLite, {what}: {}", lines.join("; "));
    }
    if config.baseline == Baseline::Tuned {
        println!(
            "- SQLite's page cache holds {} MiB and its memory map {} MiB, more than its database at every size run; \
             statements are prepared once (rusqlite's statement cache), texts read in place.",
            SQLITE_CACHE_KIB / 1024,
            SQLITE_MMAP_BYTES >> 20
        );
        println!(
            "- Indexes: the id (both: `+u64` / `INTEGER PRIMARY KEY`), `code` (`&string(24)` / a unique index), \
             `score` (`^i64`, ordered / an index), `status` for the paged list (`^Status`, a hash index, beside the \
             ordered index of `score` / `{SQLITE_LIST_INDEX}`); `amount` unindexed on both sides, for the full scan."
        );
        println!(
            "- Checkpoints: neither engine checkpoints inside the timed region. SQLite runs with \
             `wal_autocheckpoint = 0`; after every timed slice of a write workload both engines checkpoint off the \
             clock (SQLite with `wal_checkpoint(RESTART)`, which keeps the log's length for the next commits to \
             overwrite)."
        );
        println!(
            "- Single inserts: {} commits per engine off the clock first, to grow both logs to the length the {} timed \
             commits then reuse; then a checkpoint of both.",
            config.singles_fsync, config.singles_fsync
        );
    } else {
        println!(
            "- The old set-up: SQLite's default cache, no memory map, normal locking and automatic checkpoints inside \
             the timed commits; no SQLite index for the paged list's filter, and the generated side's list a scan of \
             every row; no warm-up and no checkpoints between slices."
        );
    }
    println!();
    let _ = std::fs::remove_dir_all(&dir);
}

fn human(v: f64, measure: Measure) -> String {
    match measure {
        Measure::Rate if v >= 1e6 => format!("{:.2} M/s", v / 1e6),
        Measure::Rate if v >= 1e3 => format!("{:.1} k/s", v / 1e3),
        Measure::Rate => format!("{v:.0} /s"),
        Measure::Bytes => format!("{:.2} MiB", v / (1024.0 * 1024.0)),
    }
}

/// The churn tables at `rows` rows, fsync on or off: each engine's time,
/// the data directory it leaves, and what BrintDB's compactions cost.
fn print_churn(config: &Config, rows: usize, fsync: bool) {
    let setting = if fsync { "fsync = \"always\" against synchronous = FULL" } else { "fsync = \"never\" against synchronous = OFF" };
    let runs: Vec<Vec<[churn::Outcome; 2]>> = (0..config.repeat)
        .map(|round| {
            eprintln!("churn at {rows} rows, {setting}, round {}/{} (load average {})", round + 1, config.repeat, load_average());
            let mut found = Vec::new();
            for mix in churn::MIXES {
                for batched in [false, true] {
                    found.push(churn::run(&config.dir, rows, fsync, mix, batched, round));
                }
            }
            found
        })
        .collect();
    let _ = std::fs::remove_dir_all(&config.dir);
    let pick = |i: usize, engine: usize, f: fn(&churn::Outcome) -> f64| median(runs.iter().map(|r| f(&r[i][engine])).collect());
    let cases: Vec<(churn::Mix, bool)> = churn::MIXES.iter().flat_map(|&m| [(m, false), (m, true)]).collect();
    let style = |batched: bool| if batched { "1,000 per transaction" } else { "single calls" };
    println!(
        "\nChurn at {rows} rows loaded in transactions of 1,000, {setting}; median of {} round(s), load average {} at the end. \
         Each engine's upkeep is on the clock: BrintDB compacts by itself (its rewrites built on a thread beside the writer, \
         the last finished by `maintain`), SQLite checkpoints by itself (`wal_autocheckpoint = 1000`, the last checkpoint \
         with `wal_checkpoint(TRUNCATE)`); its other settings are those above. Processor time is the whole process's, \
         every thread counted.\n",
        config.repeat,
        load_average()
    );
    println!("| workload | BrintDB | SQLite | SQLite's time ÷ BrintDB's | target | met |");
    println!("|---|---:|---:|---:|---|---|");
    for (i, (mix, batched)) in cases.iter().enumerate() {
        let (ours, theirs) = (pick(i, 0, |o| o.wall), pick(i, 1, |o| o.wall));
        let (ours_cpu, theirs_cpu) = (pick(i, 0, |o| o.cpu), pick(i, 1, |o| o.cpu));
        println!(
            "| {}, {} | {} (cpu {}) | {} (cpu {}) | {:.2}× | ≥ 1× | {} |",
            mix.name,
            style(*batched),
            millis(ours),
            millis(ours_cpu),
            millis(theirs),
            millis(theirs_cpu),
            theirs / ours,
            yes(theirs >= ours)
        );
    }
    for (i, (mix, batched)) in cases.iter().enumerate() {
        let (ours, theirs) = (pick(i, 0, |o| o.bytes), pick(i, 1, |o| o.bytes));
        println!(
            "| data directory after {}, {} | {} | {} | {:.2}× (BrintDB ÷ SQLite) | ≤ 1× | {} |",
            mix.name,
            style(*batched),
            mib(ours),
            mib(theirs),
            ours / theirs,
            yes(ours <= theirs)
        );
    }
    println!("\nBrintDB's compactions in the same runs:\n");
    println!("| churn | compactions | bytes rewritten | bytes reclaimed | rewritten ÷ reclaimed (≤ 3×) | rows rewritten per change | a compaction of the whole model after it (≥ 200 MB/s written) |");
    println!("|---|---:|---:|---:|---:|---:|---:|");
    for (i, (mix, batched)) in cases.iter().enumerate() {
        let changes = (rows * (mix.updated + mix.deleted) / 100) as f64;
        let (loaded, left, rewritten) = (pick(i, 0, |o| o.loaded), pick(i, 0, |o| o.columns), pick(i, 0, |o| o.rewritten));
        // Every change appends one row version about as large as a loaded row.
        let per_row = loaded / rows as f64;
        let reclaimed = (loaded + changes * per_row - left).max(0.0);
        println!(
            "| {}, {} | {:.0} | {} | {} | {:.2}× | {:.2} | {:.0} MB/s |",
            mix.name,
            style(*batched),
            pick(i, 0, |o| o.compactions),
            mib(rewritten),
            mib(reclaimed),
            rewritten / reclaimed.max(1.0),
            rewritten / per_row / changes,
            pick(i, 0, |o| o.compact_rate) / 1e6
        );
    }
}

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    if args.first().map(String::as_str) == Some("--child") {
        if !maps::child(&args[1..]) {
            scale::child(&args[1..]);
        }
        return;
    }
    let config = parse_args();
    if !config.maps.is_empty() {
        print_settings(&config);
        maps::print(&config.dir, &maps::sizes(&config.maps, config.maps_uuid_up_to), config.repeat);
        let _ = std::fs::remove_dir_all(&config.dir);
        return;
    }
    if config.churn.is_some() || config.churn_fsync.is_some() {
        print_settings(&config);
        if let Some(rows) = config.churn {
            print_churn(&config, rows, false);
        }
        if let Some(rows) = config.churn_fsync {
            print_churn(&config, rows, true);
        }
        return;
    }
    print_settings(&config);
    let sizes = [config.rows / 10, config.rows];
    let mut loads = Vec::new();
    let mut runs: Vec<Vec<Sample>> = Vec::new();
    let mut footprints = Vec::new();
    for round in 0..config.repeat {
        loads.push(load_average());
        eprintln!("round {}/{} (load average {})", round + 1, config.repeat, loads[round]);
        runs.push(workload::run_all(&config));
        footprints.push(scale::measure(&config, &sizes, round));
    }
    let _ = std::fs::remove_dir_all(&config.dir);
    loads.push(load_average());
    println!("{}; load average (1, 5, 15 min) at each round's start and at the end: {}.\n", machine(), loads.join("; "));
    println!(
        "{} rows loaded in transactions of {}; {} single-write transactions with fsync on, {} with it off \
         (each after as many untimed under the tuned baseline); \
         {} point reads of each kind, {} range scans, {} pages; {} rows updated, {} full scans, {} rows deleted; \
         median of {} round(s).\n",
        config.rows, config.batch, config.singles_fsync, config.singles, config.reads, config.scans,
        config.pages, config.updates, config.full_scans, config.deletes, config.repeat
    );
    println!("| workload | BrintDB | SQLite | BrintDB ÷ SQLite | target | met |");
    println!("|---|---:|---:|---:|---|---|");
    let mut batched = 0.0;
    for (i, first) in runs[0].iter().enumerate() {
        let ours = median(runs.iter().map(|r| r[i].ours).collect());
        let theirs = median(runs.iter().map(|r| r[i].theirs).collect());
        if first.name == workload::BATCHED_NOSYNC {
            batched = ours;
        }
        let ratio = ours / theirs.max(1e-9);
        let (target, met) = match first.measure {
            Measure::Rate => (format!("≥ {:.1}×", first.target), ratio >= first.target),
            Measure::Bytes => (format!("≤ {:.1}×", first.target), ratio <= first.target),
        };
        println!(
            "| {} | {} | {} | {:.2}× | {} | {} |",
            first.name,
            human(ours, first.measure),
            human(theirs, first.measure),
            ratio,
            target,
            yes(met)
        );
    }
    print_footprints(&config, &sizes, &footprints, batched);
    maps::print(&config.dir, &maps::sizes(&sizes, config.maps_uuid_up_to), config.repeat);
    let _ = std::fs::remove_dir_all(&config.dir);
}
