//! A writer process killed at random points of its write loop; the reopened
//! collection must hold every acknowledged row and no half-written one.

use std::io::{BufRead, BufReader};
use std::path::Path;
use std::process::{Command, Stdio};
use std::time::{Duration, Instant, SystemTime};

const CHILD_ENV: &str = "BRINTDB_TEST_CRASH_CHILD";

fn text_of(i: u64) -> String {
    "x".repeat((i % 37) as usize) + &i.to_string()
}

mod collection;
use collection::open;

#[test]
fn crash_child_entry() {
    let Ok(root) = std::env::var(CHILD_ENV) else { return };
    let mut c = open(Path::new(&root));
    loop {
        let i = c.tombstones.len() as u64;
        c.fixed.append_u64(i * 3).unwrap();
        c.text.append_string(&text_of(i)).unwrap();
        c.tombstones.append(i.is_multiple_of(5)).unwrap();
        c.fixed.sync_to_drive().unwrap();
        c.text.sync_to_drive().unwrap();
        c.tombstones.sync_to_drive().unwrap();
        println!("ACK {i}");
    }
}

fn seed() -> u64 {
    SystemTime::now().duration_since(SystemTime::UNIX_EPOCH).unwrap().subsec_nanos() as u64 | 1
}

#[test]
fn killed_writer_loses_no_acknowledged_row() {
    let dir = tempfile::tempdir().unwrap();
    let mut rng = seed();
    let deadline = Instant::now() + Duration::from_secs(3);
    let mut rounds = 0;
    while Instant::now() < deadline || rounds < 3 {
        rounds += 1;
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        let mut child = Command::new(std::env::current_exe().unwrap())
            .args(["--exact", "crash_child_entry", "--nocapture", "--test-threads", "1"])
            .env(CHILD_ENV, dir.path())
            .stdout(Stdio::piped())
            .spawn()
            .unwrap();
        let stdout = child.stdout.take().unwrap();
        let reader = std::thread::spawn(move || {
            let mut last = None;
            for line in BufReader::new(stdout).lines() {
                if let Some(n) = line.unwrap().strip_prefix("ACK ") {
                    last = Some(n.parse::<u64>().unwrap());
                }
            }
            last
        });
        std::thread::sleep(Duration::from_millis(5 + rng % 60));
        child.kill().unwrap();
        child.wait().unwrap();
        let last_ack = reader.join().unwrap();

        let c = open(dir.path());
        let rows = c.tombstones.len();
        if let Some(n) = last_ack {
            assert!(rows as u64 > n, "round {rounds}: acknowledged row {n} lost ({rows} rows)");
        }
        assert_eq!(c.fixed.len(), rows);
        assert_eq!(c.text.len(), rows);
        for i in 0..rows {
            assert_eq!(c.fixed.read_u64(i).unwrap(), i as u64 * 3);
            assert_eq!(c.text.read_string(i).unwrap(), text_of(i as u64));
            assert_eq!(c.tombstones.is_deleted(i).unwrap(), i % 5 == 0);
        }
    }
}
