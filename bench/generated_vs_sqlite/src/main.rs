//! One workload, run on the database BrintDB generates for `bench.brint` and
//! on SQLite (bundled, WAL mode, one index per indexed field, prepared
//! statements) in the same process, with the ratios printed as a Markdown
//! table.
//!
//! Two generated cores are linked: `durable` was generated with
//! `fsync = "always"`, `relaxed` with `fsync = "never"`; SQLite runs with
//! `synchronous = FULL` and `OFF` to match. Every query's answer is folded
//! into a checksum and the two engines' checksums must agree, so a faster
//! wrong answer fails the run instead of winning it.
mod engines;
mod workload;

use workload::{Config, Measure, Sample};

fn usage() -> ! {
    eprintln!(
        "usage: generated-vs-sqlite [--rows N] [--singles N] [--singles-fsync N] [--reads N] \
         [--scans N] [--pages N] [--repeat N] [--dir PATH]"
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
            "--repeat" => config.repeat = number().max(1),
            "--dir" => config.dir = value.into(),
            _ => usage(),
        }
    }
    if config.rows < config.batch {
        config.batch = config.rows.max(1);
    }
    config
}

fn median(mut values: Vec<f64>) -> f64 {
    values.sort_by(f64::total_cmp);
    let n = values.len();
    if n % 2 == 1 { values[n / 2] } else { (values[n / 2 - 1] + values[n / 2]) / 2.0 }
}

fn human(v: f64, measure: Measure) -> String {
    match measure {
        Measure::Rate if v >= 1e6 => format!("{:.2} M/s", v / 1e6),
        Measure::Rate if v >= 1e3 => format!("{:.1} k/s", v / 1e3),
        Measure::Rate => format!("{v:.0} /s"),
        Measure::Bytes => format!("{:.2} MiB", v / (1024.0 * 1024.0)),
    }
}

fn main() {
    let config = parse_args();
    let runs: Vec<Vec<Sample>> = (0..config.repeat)
        .map(|round| {
            eprintln!("round {}/{}", round + 1, config.repeat);
            workload::run_all(&config)
        })
        .collect();
    println!(
        "{} rows loaded in transactions of {}; {} single-write transactions with fsync on, {} with it off; \
         {} point reads of each kind, {} range scans, {} pages; median of {} round(s).\n",
        config.rows, config.batch, config.singles_fsync, config.singles, config.reads, config.scans,
        config.pages, config.repeat
    );
    println!("| workload | BrintDB | SQLite | BrintDB ÷ SQLite | target | met |");
    println!("|---|---:|---:|---:|---|---|");
    for (i, first) in runs[0].iter().enumerate() {
        let ours = median(runs.iter().map(|r| r[i].ours).collect());
        let theirs = median(runs.iter().map(|r| r[i].theirs).collect());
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
            if met { "yes" } else { "no" }
        );
    }
}
