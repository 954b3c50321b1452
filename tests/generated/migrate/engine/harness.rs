// Seeds a generation-1 directory (timestamps as second counts) with the hop
// package's own generation-1 core, and checks the migrated directory with
// its generation-2 core.
#![allow(warnings)]
#[path = "MEMBER/src/e1.rs"]
mod e1;
#[path = "MEMBER/src/e2.rs"]
mod e2;

use brintdb_types::Timestamp;

const SECONDS: [i64; 3] = [0, 1_700_000_000, -86_400];

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let dir = std::path::PathBuf::from(&args[2]);
    match args[1].as_str() {
        "seed" => {
            let mut db = e1::Database::open_at(dir.clone());
            for (i, s) in SECONDS.iter().enumerate() {
                db.event
                    .insert(e1::Event {
                        id: 10 + i as u64,
                        title: format!("e{i}"),
                        at: Timestamp::from_micros(*s),
                        maybe: if i == 1 { Some(Timestamp::from_micros(s + 1)) } else { None },
                        tags: (),
                    })
                    .unwrap();
            }
            db.tag.insert(e1::Tag { id: 1, name: "a".into(), events: () }).unwrap();
            db.event_tag_link.link(10, 1);
            db.event_tag_link.link(12, 1);
            db.commit().unwrap();
            drop(db);
            drop(e1::Database::open_at(dir));
        }
        "check" => {
            let db = e2::Database::open_at(dir);
            let mut events: Vec<_> = db.event.all();
            events.sort_by_key(|e| e.id);
            let got: Vec<(u64, String, i64, Option<i64>)> =
                events.iter().map(|e| (e.id, e.title.clone(), e.at.as_micros(), e.maybe.map(|m| m.as_micros()))).collect();
            let want: Vec<(u64, String, i64, Option<i64>)> = SECONDS
                .iter()
                .enumerate()
                .map(|(i, s)| (10 + i as u64, format!("e{i}"), s * 1_000_000, if i == 1 { Some((s + 1) * 1_000_000) } else { None }))
                .collect();
            assert_eq!(got, want);
            let mut pairs = db.event_tag_link.pairs();
            pairs.sort();
            assert_eq!(pairs, vec![(10, 1), (12, 1)]);
            println!("checked {} events", events.len());
        }
        other => panic!("unknown step {other}"),
    }
}
