// Loads the benchmark rows through a generated core, the baseline the
// migration programs are measured against, and counts what they wrote.
//
//   loader load DIR ROWS      rows through the origin core's `insert`
//   loader load-e1 DIR ROWS   the same through the generation-1 core
//   loader count DIR          live rows of a migrated directory
#![allow(warnings)]
#[path = "../plain/src/v1.rs"]
mod v1;
#[path = "../plain/src/v2.rs"]
mod v2;
#[path = "../engine/src/e1.rs"]
mod e1;

macro_rules! item {
    ($module:ident, $i:expr) => {
        $module::Item {
            id: $i,
            code: format!("code-{:08}", $i),
            score: ($i as i64) * 7 - 1_000_000,
            amount: $i as f64 * 0.25,
            flag: $i % 2 == 0,
            label: format!("label {}", $i % 1000),
            count: ($i % 100_000) as u32,
            ratio: 1.0 / (($i % 97) as f64 + 1.0),
            seen_at: brintdb_types::Timestamp::from_micros(1_700_000_000 + $i as i64),
            note: if $i % 3 == 0 { None } else { Some(format!("note {}", $i)) },
        }
    };
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let dir = std::path::PathBuf::from(&args[2]);
    let start = std::time::Instant::now();
    match args[1].as_str() {
        "load" => {
            let rows: u64 = args[3].parse().unwrap();
            let mut db = v1::Database::open_at(dir);
            for i in 1..=rows {
                db.item.insert(item!(v1, i)).unwrap();
            }
            db.commit().unwrap();
        }
        "load-e1" => {
            let rows: u64 = args[3].parse().unwrap();
            let mut db = e1::Database::open_at(dir);
            for i in 1..=rows {
                db.item.insert(item!(e1, i)).unwrap();
            }
            db.commit().unwrap();
        }
        "count" => {
            let db = v2::Database::open_at(dir);
            println!("{}", db.item.all().len());
            return;
        }
        other => panic!("unknown command {}", other),
    }
    println!("{:.3}", start.elapsed().as_secs_f64());
}
