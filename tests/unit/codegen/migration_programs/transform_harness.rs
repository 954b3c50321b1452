// Seeds a data directory with the origin core and checks a migrated one with
// the destination core of the transformer under test.
#![allow(warnings)]
#[path = "../../transformer/src/v1.rs"]
mod v1;
#[path = "../../transformer/src/v3.rs"]
mod v3;

const TINY: f64 = 1.0715660391465826e-75;

fn seed(dir: &str, variant: &str) {
    let mut db = v1::Database::open_at(std::path::PathBuf::from(dir));
    let authors = [(1u64, "ada", Some("A")), (2, "bob", None), (3, "cy", None), (4, "di", Some("D"))];
    for (id, name, nick) in authors {
        db.author
            .insert(v1::Author {
                id,
                name: name.to_string(),
                nick: nick.map(|n| n.to_string()),
                score: if id == 1 { TINY } else { id as f64 + 0.5 },
                meta: serde_json::json!({ "x": TINY, "who": name }),
                books: (),
                followers: (),
                following: (),
            })
            .unwrap();
    }
    for id in 1u64..=6 {
        let title = if variant == "duptitle" && id == 6 { "t5".to_string() } else { format!("t{}", id) };
        db.book
            .insert(v1::Book {
                id,
                title,
                legacy: format!("L{}", id),
                pages: if id % 2 == 1 { Some(10) } else { None },
                isbn: if variant == "nullisbn" && id == 6 { None } else { Some(format!("isbn-{}", id)) },
                authors: (),
            })
            .unwrap();
    }
    db.gone.insert(v1::Gone { id: 1, note: "dropped".to_string() }).unwrap();
    for (a, b) in [(1u64, 1u64), (1, 2), (2, 3), (4, 6), (3, 4)] {
        db.author_book_link.link(a, b);
    }
    assert!(db.author_book_link.unlink(3, 4));
    for (a, b) in [(1u64, 2u64), (2, 3), (3, 1)] {
        db.author_author_link.link(a, b);
    }
    db.commit().unwrap();
}

fn sorted<T: Ord>(mut v: Vec<T>) -> Vec<T> {
    v.sort();
    v
}

fn check(dir: &str) {
    let db = v3::Database::open_at(std::path::PathBuf::from(dir));
    let authors = sorted(db.author.all().into_iter().map(|a| (a.id, a)).collect::<Vec<_>>().into_iter().map(|(i, a)| (i, a.full_name.clone(), a.display.clone(), a.nick.clone(), a.tag.clone(), a.score.to_bits(), a.meta["x"].as_f64().unwrap().to_bits())).collect());
    let want: Vec<(u64, String, String, String, Option<String>, u64, u64)> = [(1u64, "ada", "A"), (2, "bob", "bob"), (3, "cy", "cy"), (4, "di", "D")]
        .iter()
        .map(|(id, name, nick)| {
            let score = if *id == 1 { TINY } else { *id as f64 + 0.5 };
            (*id, name.to_string(), name.to_string(), nick.to_string(), None, score.to_bits(), TINY.to_bits())
        })
        .collect();
    assert_eq!(authors, want);
    let articles = sorted(db.article.all().into_iter().map(|a| (a.id, a.title, a.subtitle, a.edition, a.pages, a.isbn)).collect());
    let want: Vec<_> = (1u64..=6)
        .map(|id| (id, format!("t{}", id), format!("L{}", id), 1u32, if id % 2 == 1 { 10u32 } else { 0 }, format!("isbn-{}", id)))
        .collect();
    assert_eq!(articles, want);
    assert!(db.fresh.all().is_empty());
    // The renamed model's links, each end in its new place.
    assert_eq!(sorted(db.article_author_link.pairs()), vec![(1, 1), (2, 1), (3, 2), (6, 4)]);
    assert_eq!(sorted(db.author_author_link.pairs()), vec![(1, 2), (2, 3), (3, 1)]);
    println!("checked");
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    match args[1].as_str() {
        "seed" => seed(&args[2], &args[3]),
        "check" => check(&args[2]),
        other => panic!("unknown command {}", other),
    }
}
