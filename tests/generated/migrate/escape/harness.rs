// Seeds a v1 directory with the transformer's own v1 core, and checks the
// migrated directory with its v2 core: the size re-encoded to the recorded
// constant, null notes filled from backup while stored notes stay, and the
// Loud mood remapped by the authored transform.
#![allow(warnings)]
#[path = "MEMBER/src/v1.rs"]
mod v1;
#[path = "MEMBER/src/v2.rs"]
mod v2;

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let dir = std::path::PathBuf::from(&args[2]);
    match args[1].as_str() {
        "seed" => {
            let mut db = v1::Database::open_at(dir.clone());
            for (id, note, mood) in [(1u64, Some("kept"), v1::Mood::Loud), (2, None, v1::Mood::Calm), (3, None, v1::Mood::Loud)] {
                db.item
                    .insert(v1::Item {
                        id,
                        name: format!("item {id}"),
                        size: id as u32 * 10,
                        note: note.map(|n| n.to_string()),
                        backup: format!("backup {id}"),
                        mood,
                    })
                    .unwrap();
            }
            db.commit().unwrap();
            drop(db);
            drop(v1::Database::open_at(dir));
        }
        "check" => {
            let db = v2::Database::open_at(dir);
            let mut items = db.item.all();
            items.sort_by_key(|i| i.id);
            let got: Vec<String> = items.iter().map(|i| format!("{} {} {} {} {:?}", i.id, i.name, i.size, i.note, i.mood)).collect();
            let want = vec![
                "1 item 1 big kept Noisy".to_string(),
                "2 item 2 big backup 2 Calm".to_string(),
                "3 item 3 big backup 3 Noisy".to_string(),
            ];
            assert_eq!(got, want);
            println!("checked {} items", items.len());
        }
        other => panic!("unknown step {other}"),
    }
}
