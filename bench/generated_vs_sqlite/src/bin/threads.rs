//! Single durable creates from several threads through the concurrent handle
//! (`fsync = "always"`), against one thread's:
//!
//!   threads DIR [SECONDS] [THREADS...]
//!
//! Each thread makes one create a transaction, as fast as it can, for
//! SECONDS (3) per thread count (1 and 16 unless given); every create
//! returns once its records are on the drive. Prints creates per second and
//! the ratio to the first count's.
use std::path::PathBuf;
use std::sync::atomic::{AtomicU64, Ordering};
use std::time::{Duration, Instant};

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    let dir = PathBuf::from(args.first().expect("usage: threads DIR [SECONDS] [THREADS...]"));
    let seconds: f64 = args.get(1).map_or(3.0, |s| s.parse().expect("seconds"));
    let mut counts: Vec<usize> = args.iter().skip(2).map(|s| s.parse().expect("a thread count")).collect();
    if counts.is_empty() {
        counts = vec![1, 16];
    }
    let _ = std::fs::remove_dir_all(&dir);
    let db = durable::Database::open_at(dir.clone()).shared();
    let next = AtomicU64::new(0);
    let mut first = None;
    println!("| threads | creates/s | against {} thread(s) |", counts[0]);
    println!("|---:|---:|---:|");
    for &threads in &counts {
        let until = Instant::now() + Duration::from_secs_f64(seconds);
        let started = Instant::now();
        let made = AtomicU64::new(0);
        std::thread::scope(|s| {
            for _ in 0..threads {
                s.spawn(|| {
                    while Instant::now() < until {
                        let n = next.fetch_add(1, Ordering::Relaxed);
                        let item = durable::Item {
                            id: 0,
                            code: format!("T{n:011}"),
                            score: (n * 7919 % 50000) as i64,
                            status: durable::Status::Active,
                            amount: n as f64,
                            label: "thread".into(),
                        };
                        db.transaction_concurrent(0, |tx| tx.create_item(item.clone())).expect("a durable create");
                        made.fetch_add(1, Ordering::Relaxed);
                    }
                });
            }
        });
        let rate = made.load(Ordering::Relaxed) as f64 / started.elapsed().as_secs_f64();
        let base = *first.get_or_insert(rate);
        println!("| {threads} | {rate:.0} | {:.2}× |", rate / base);
    }
    drop(db);
    let _ = std::fs::remove_dir_all(&dir);
}
