//! The corners the random writes reach only by chance: a deleted record
//! meeting a later update, push-down parameters that do not parse, pages of
//! an empty store and pages cut past the end, the life of one link, the
//! links of a record deleted inside a transaction, and an id too large for
//! the four bytes the ordered indexes hold the others in.
use brintdb_types::{Timestamp, Uuid};
use generated::*;
use generated_queries::members::code;
use generated_queries::*;

#[test]
fn update_of_a_deleted_record_leaves_it_deleted() {
    let dir = DataDir::new("update-deleted");
    let mut db = dir.open();
    let s = shop(&mut db, "S1");
    let id = db.create_item(item(s, "A", 1, 10)).unwrap();
    assert_eq!(db.delete_item(id), Ok(true));

    // With the same unique values and with new ones: neither revives it.
    assert_eq!(db.update_item(id, item(s, "A", 2, 10)), Ok(false));
    assert_eq!(db.update_item(id, item(s, "B", 2, 11)), Ok(false));
    assert_eq!(db.item.update(id, item(s, "C", 2, 12)), Ok(false));
    let gone = |db: &Database| {
        assert!(db.item.get(id).is_none());
        assert!(db.item.all().is_empty());
        assert!(db.item.find_by_sku("B").is_empty());
        assert!(db.item.find_by_stock(2).is_empty());
        assert!(db.item.find_by_stock_range(None, None, false, None).is_empty());
        assert!(db.shop_items(s).is_empty());
    };
    gone(&db);
    // Another record may take the deleted one's unique values.
    let other = db.create_item(item(s, "A", 3, 10)).unwrap();
    assert_eq!(db.item.get_by_sku("A").map(|i| i.id), Some(other));
    drop(db);
    let db = dir.open();
    assert!(db.item.get(id).is_none());
    assert_eq!(db.item.all().len(), 1);
}

#[test]
fn push_down_parameters_that_do_not_parse_fall_back_to_a_scan() {
    let dir = DataDir::new("push-down-parse");
    let mut db = dir.open();
    let s = shop(&mut db, "S1");
    let seven = db.create_item(item(s, "A", 7, 7)).unwrap();
    db.create_item(item(s, "B", -1, 8)).unwrap();

    let ids = |rows: Option<Vec<usize>>| rows.map(|r| scan_ids(&db, Some(r), |_| true));
    let cases: &[(&str, Option<Vec<usize>>, Option<Vec<u64>>)] = &[
        ("stock abc", db.item.__rows_by_stock("abc"), None),
        ("stock ' 7'", db.item.__rows_by_stock(" 7"), None),
        ("stock +7", db.item.__rows_by_stock("+7"), Some(vec![seven])),
        ("stock 5", db.item.__rows_by_stock("5"), Some(vec![])),
        ("serial -1", db.item.__rows_by_serial("-1"), None),
        ("active TRUE", db.item.__rows_by_active("TRUE"), None),
        ("tier gold", db.item.__rows_by_tier("gold"), None),
        ("tier Gold", db.item.__rows_by_tier("Gold"), Some(vec![])),
        ("price 1.5", db.item.__rows_by_price("1.5"), Some(vec![seven, seven + 1])),
        ("price x", db.item.__rows_by_price("x"), None),
        ("listed_at in that second", db.item.__rows_by_listed_at("2023-11-14T22:13:20.9Z"), Some(vec![seven, seven + 1])),
        ("listed_at not a time", db.item.__rows_by_listed_at("yesterday"), None),
    ];
    for (what, rows, want) in cases {
        assert_eq!(ids(rows.clone()), *want, "{what}");
    }
}

#[test]
fn pages_of_an_empty_store_and_past_the_end() {
    let dir = DataDir::new("page-ends");
    let mut db = dir.open();
    let empty = Model::default();
    let windows = [(0, 0), (0, usize::MAX), (3, usize::MAX), (usize::MAX, usize::MAX), (1, 1)];
    let check_windows = |db: &Database, m: &Model| {
        for (offset, limit) in windows {
            for sort in [Sort::Id, Sort::NameDescThenId] {
                assert_eq!(page(db, Filter::All, sort, offset, limit), model_page(m, Filter::All, sort, offset, limit));
            }
            let fast = db.item.__with_fast_page(offset, limit, |total, views| (total, views.iter().map(json).collect()));
            let unsorted = model_page(m, Filter::All, Sort::Id, offset, limit);
            assert_eq!(fast, unsorted, "fast page ({offset}, {limit})");
        }
    };
    check_windows(&db, &empty);
    assert_eq!(db.item.__with_scan(Some(Vec::new()), |_| true, |views| views.len()), 0);

    let s = shop(&mut db, "S1");
    let mut m = Model::default();
    for n in 0..5 {
        let id = db.create_item(item(s, &format!("K{n}"), n, n as u64)).unwrap();
        m.items.insert(id, db.item.get(id).unwrap());
    }
    m.shops.insert(s, db.shop.get(s).unwrap());
    check_windows(&db, &m);
}

/// The pairs a traversal answers, in its order.
fn tags_of(db: &Database, item: u64) -> Vec<u32> {
    db.item_tags(item).iter().map(|t| t.id).collect()
}

#[test]
fn a_link_lives_through_relinks_unlinks_snapshots_and_reopens() {
    let dir = DataDir::new("link-life");
    let mut db = dir.open();
    let s = shop(&mut db, "S1");
    let a = db.create_item(item(s, "A", 1, 1)).unwrap();
    let b = db.create_item(item(s, "B", 2, 2)).unwrap();
    let x = db.create_tag(Tag { id: 0, label: "x".into(), items: () }).unwrap();
    let y = db.create_tag(Tag { id: 0, label: "y".into(), items: () }).unwrap();

    let before = db.snapshot();
    db.link_item_tag(a, x);
    db.link_item_tag(a, x);
    assert_eq!(db.item_tag_link.pairs(), vec![(a, x)], "a pair linked twice is one pair");
    assert_eq!(tags_of(&db, a), vec![x]);
    assert_eq!(db.tag_items(x).len(), 1);
    let linked = db.snapshot();

    db.link_item_tag(a, y);
    assert!(db.unlink_item_tag(a, x));
    assert!(!db.unlink_item_tag(a, x), "a second unlink finds no live link");
    assert!(!db.unlink_item_tag(b, y), "a pair never linked");
    assert_eq!(tags_of(&db, a), vec![y]);
    assert!(db.tag_items(x).is_empty());
    // Snapshots keep what they saw.
    assert!(db.item_tags_at(&before, a).is_empty());
    assert_eq!(db.item_tags_at(&linked, a).iter().map(|t| t.id).collect::<Vec<_>>(), vec![x]);
    assert_eq!(db.reader().item_tags_at(&linked, a).iter().map(|t| t.id).collect::<Vec<_>>(), vec![x]);

    // Linked again, it comes last in the traversal, and back at its first
    // row's place once the junction is read again from its rows.
    db.link_item_tag(a, x);
    assert_eq!(tags_of(&db, a), vec![y, x]);
    assert_eq!(db.item_tag_link.pairs(), vec![(a, x), (a, y)]);
    db.link_item_tag(b, y);
    drop(db);

    let mut db = dir.open();
    assert_eq!(tags_of(&db, a), vec![x, y]);
    assert_eq!(tags_of(&db, b), vec![y]);
    let mut lefts: Vec<u64> = db.tag_items(y).iter().map(|i| i.id).collect();
    lefts.sort();
    assert_eq!(lefts, vec![a, b]);

    // Deleting either end unlinks it, and the unlink survives a reopen.
    assert_eq!(db.delete_tag(y), Ok(true));
    assert_eq!(db.delete_item(a), Ok(true));
    assert!(tags_of(&db, b).is_empty());
    assert!(db.tag_items(x).is_empty());
    drop(db);
    let db = dir.open();
    assert!(db.item_tag_link.pairs().is_empty());
    assert!(tags_of(&db, b).is_empty());
}

/// Whether the member `id` is on neither end of the member self-link.
fn unlinked(db: &Database, id: &str) -> bool {
    db.member_member_link.rights_of(code(id)).is_empty() && db.member_member_link.lefts_of(code(id)).is_empty()
}

fn member_pairs(db: &Database) -> Vec<(String, String)> {
    db.member_member_link.pairs().iter().map(|(l, r)| (l.to_string(), r.to_string())).collect()
}

fn pair(l: &str, r: &str) -> (String, String) {
    (l.to_string(), r.to_string())
}

fn member(id: &str) -> Member {
    Member { id: code(id), handle: format!("h-{id}"), peers: (), posts: () }
}

#[test]
fn a_delete_in_a_transaction_takes_the_links_of_the_records_it_deletes() {
    let dir = DataDir::new("tx-delete-links");
    let mut db = dir.open();
    for id in ["a", "b", "c", "d"] {
        db.create_member(member(id)).unwrap();
    }
    db.link_member_member(code("a"), code("b"));
    db.link_member_member(code("c"), code("a"));
    db.link_member_member(code("b"), code("d"));
    db.link_member_member(code("d"), code("c"));
    // A post of "a" goes with it by cascade, and so must its link.
    let post = |author: &str| Post { id: Timestamp::from_micros(0), author: code(author), reply_to: None, score: 0, replies: () };
    let by_a = db.create_post(post("a")).unwrap();
    let by_b = db.create_post(post("b")).unwrap();
    db.link_post_post(by_b, by_a);
    let all = vec![pair("a", "b"), pair("c", "a"), pair("b", "d"), pair("d", "c")];

    let refused: Result<(), TxError> = db.transaction(|tx| {
        assert!(tx.delete_member(code("a"))?);
        Err(TxError::Conflict)
    });
    assert!(matches!(refused, Err(TxError::Conflict)));
    assert_eq!(member_pairs(&db), all, "a rolled-back delete keeps the links");
    assert_eq!(db.post_post_link.pairs(), vec![(by_b, by_a)]);

    db.transaction(|tx| tx.delete_member(code("a")).map(|_| ())).unwrap();
    let a_gone = |db: &Database| {
        assert!(unlinked(db, "a"));
        assert!(db.member_peers(code("c")).is_empty());
        assert!(db.member_member_link.lefts_of(code("b")).is_empty());
        assert_eq!(db.post_post_link.pairs(), vec![]);
        assert!(db.post_post_link.rights_of(by_b).is_empty());
    };
    a_gone(&db);
    assert_eq!(member_pairs(&db), vec![pair("b", "d"), pair("d", "c")]);
    drop(db);
    let db = dir.open();
    a_gone(&db);
    assert_eq!(member_pairs(&db), vec![pair("b", "d"), pair("d", "c")]);

    let shared = db.shared();
    shared.transaction_concurrent(0, |tx| tx.delete_member(code("d")).map(|_| ())).unwrap();
    drop(shared);
    let mut db = dir.open();
    a_gone(&db);
    assert!(unlinked(&db, "d"));
    assert!(db.member_peers(code("b")).is_empty());
    assert_eq!(member_pairs(&db), vec![]);

    // Records created again under the deleted ids start with no links.
    db.create_member(member("a")).unwrap();
    db.transaction(|tx| tx.create_member(member("d")).map(|_| ())).unwrap();
    for id in ["a", "d"] {
        assert!(unlinked(&db, id), "member {id}");
    }
    drop(db);
    let db = dir.open();
    assert_eq!(member_pairs(&db), vec![]);
    assert!(db.member_peers(code("a")).is_empty());
}

#[test]
fn a_snapshot_finder_misses_a_value_changed_after_the_snapshot() {
    let dir = DataDir::new("snapshot-finder");
    let mut db = dir.open();
    let s = shop(&mut db, "S1");
    let supplier = db.create_supplier(Supplier { id: Uuid::nil(), name: "acme".into(), items: () }).unwrap();
    let id = db.create_item(Item { supplier: Some(supplier), ..item(s, "A", 4, 1) }).unwrap();
    let snap = db.snapshot();
    db.update_item(id, Item { supplier: Some(supplier), ..item(s, "A", 9, 1) }).unwrap();

    // The index holds current values only: the old value is gone from it,
    // and the old version fails the new value's check.
    assert!(db.item.find_by_stock_at(&snap.item, 4).is_empty());
    assert!(db.item.find_by_stock_at(&snap.item, 9).is_empty());
    // A value the update left alone still finds the version of the snapshot.
    let old = db.item.find_by_sku_at(&snap.item, "A");
    assert_eq!(old.iter().map(|i| i.stock).collect::<Vec<_>>(), vec![4]);
    assert_eq!(db.item.find_by_supplier(Some(supplier)).iter().map(|i| i.stock).collect::<Vec<_>>(), vec![9]);
}

#[test]
fn an_id_past_2_pow_32_joins_the_ordered_indexes_before_and_after_a_reopen() {
    let dir = DataDir::new("wide-id");
    let mut db = dir.open();
    let s = shop(&mut db, "S1");
    let small: Vec<u64> = (0..300).map(|n| db.create_item(item(s, &format!("K{n}"), n % 3, n as u64)).unwrap()).collect();
    drop(db);
    // The open loads the ordered indexes with four-byte ids; the id past
    // 2^32 and the ids counted on from it widen them.
    let mut db = dir.open();
    let wide = (1u64 << 32) + 7;
    assert_eq!(db.create_item(Item { id: wide, ..item(s, "W", 1, 1_000) }), Ok(wide));
    let next = db.create_item(item(s, "N", 1, 1_001)).unwrap();
    assert_eq!(next, wide + 1);
    assert_eq!(db.delete_item(small[1]), Ok(true));
    let moved = db.create_item(item(s, "M", 2, 1_002)).unwrap();
    assert_eq!(db.update_item(moved, item(s, "M", 1, 1_002)), Ok(true));

    // Stock 1 is held by every third small id (less a deleted one) and the
    // three wide ones; within one value, ascending ids in either direction.
    let ones: Vec<u64> = small.iter().copied().skip(4).step_by(3).chain([wide, next, moved]).collect();
    let twos: Vec<u64> = small.iter().copied().skip(2).step_by(3).collect();
    let ids = |items: Vec<Item>| items.into_iter().map(|i| i.id).collect::<Vec<_>>();
    let check = |db: &Database, when: &str| {
        assert_eq!(ids(db.item.find_by_stock_range(Some(1), Some(1), false, None)), ones, "{when}");
        assert_eq!(ids(db.item.find_by_stock_range(Some(1), Some(2), true, None)), [twos.clone(), ones.clone()].concat(), "{when}");
        assert_eq!(ids(db.item.find_by_stock_range(Some(1), None, false, Some(ones.len() + 1))), [&ones[..], &twos[..1]].concat(), "{when}");
        let mut found = ids(db.item.find_by_stock(1));
        found.sort_unstable();
        assert_eq!(found, ones, "{when}");
        assert!(db.item.find_by_stock(2).iter().all(|i| i.id != moved), "{when}: the update moved it");
    };
    check(&db, "before the reopen");
    drop(db);
    let db = dir.open();
    check(&db, "after the reopen");
}
