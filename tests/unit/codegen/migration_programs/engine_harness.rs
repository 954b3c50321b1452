// Seeds a generation-1 data directory (timestamps as second counts), checks
// the generation-2 result, and holds a directory's lock while the hop runs.
#![allow(warnings)]
#[path = "../../engine/src/e1.rs"]
mod e1;
#[path = "../../engine/src/e2.rs"]
mod e2;

use brintdb_types::Timestamp;

fn ts(seconds: i64) -> Timestamp {
    Timestamp::from_micros(seconds)
}

// The last second is 9999-12-31T23:59:59, the latest instant a generation-2
// core stores.
const SECONDS: [i64; 4] = [0, 1, -1, 253402300799];

fn seed(dir: &str, variant: &str) {
    let mut db = e1::Database::open_at(std::path::PathBuf::from(dir));
    for (i, s) in SECONDS.iter().enumerate() {
        let at = match variant {
            "over" if i == 3 => ts(9223372036855),
            "under" if i == 3 => ts(-9223372036855),
            "max" if i == 3 => ts(9223372036854),
            _ => ts(*s),
        };
        db.event
            .insert(e1::Event {
                id: ts(100 + i as i64),
                at,
                maybe: if i % 2 == 0 { Some(ts(*s)) } else { None },
                slots: [ts(*s), ts(7)],
                span: e1::Span { start: ts(*s), end: Some(ts(8)) },
                window: if i == 0 { None } else { Some(e1::Span { start: ts(9), end: None }) },
                title: format!("e{}", i),
                tags: (),
            })
            .unwrap();
    }
    db.tag.insert(e1::Tag { id: 1, name: "a".into(), first: ts(100), last: Some(ts(101)), events: () }).unwrap();
    db.tag.insert(e1::Tag { id: 2, name: "b".into(), first: ts(102), last: None, events: () }).unwrap();
    db.event_tag_link.link(ts(100), 1);
    db.event_tag_link.link(ts(103), 2);
    db.event_tag_link.link(ts(101), 2);
    assert!(db.event_tag_link.unlink(ts(101), 2));
    db.commit().unwrap();
}

fn seed_current(dir: &str) {
    let mut db = e2::Database::open_at(std::path::PathBuf::from(dir));
    db.tag.insert(e2::Tag { id: 1, name: "a".into(), first: ts(100), last: None, events: () }).unwrap();
    db.commit().unwrap();
}

fn us(seconds: i64) -> Timestamp {
    Timestamp::from_micros(seconds * 1_000_000)
}

fn check(dir: &str) {
    let db = e2::Database::open_at(std::path::PathBuf::from(dir));
    let mut events: Vec<_> = db.event.all().into_iter().map(|e| (e.id.as_micros(), e)).collect();
    events.sort_by_key(|(k, _)| *k);
    assert_eq!(events.len(), 4);
    for (i, (_, e)) in events.iter().enumerate() {
        let s = SECONDS[i];
        assert_eq!(e.id, us(100 + i as i64));
        assert_eq!(e.at, us(s));
        assert_eq!(e.maybe, if i % 2 == 0 { Some(us(s)) } else { None });
        assert_eq!(e.slots, [us(s), us(7)]);
        assert_eq!((e.span.start, e.span.end), (us(s), Some(us(8))));
        assert_eq!(e.window.as_ref().map(|w| (w.start, w.end)), if i == 0 { None } else { Some((us(9), None)) });
        assert_eq!(e.title, format!("e{}", i));
    }
    assert_eq!(events[3].1.at.as_micros(), 253402300799000000);
    let mut tags: Vec<_> = db.tag.all().into_iter().map(|t| (t.id, t.first, t.last)).collect();
    tags.sort_by_key(|t| t.0);
    assert_eq!(tags, vec![(1, us(100), Some(us(101))), (2, us(102), None)]);
    let mut pairs = db.event_tag_link.pairs();
    pairs.sort_by_key(|(e, t)| (e.as_micros(), *t));
    assert_eq!(pairs, vec![(us(100), 1), (us(103), 2)]);
    println!("checked");
}

// Holds the directory's writer lock while the hop program runs against it.
fn hold(dir: &str, hop: &str, dst: &str) {
    let db = e1::Database::open_at(std::path::PathBuf::from(dir));
    let status = std::process::Command::new(hop).arg(dir).arg(dst).status().unwrap();
    drop(db);
    println!("hop exit {:?}", status.code());
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    match args[1].as_str() {
        "seed" => seed(&args[2], &args[3]),
        "seed-current" => seed_current(&args[2]),
        "check" => check(&args[2]),
        "hold" => hold(&args[2], &args[3], &args[4]),
        other => panic!("unknown command {}", other),
    }
}
