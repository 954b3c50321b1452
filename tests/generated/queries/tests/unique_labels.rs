//! A unique index over many keys: its table keeps a hash of each key, not the
//! key, and at this count some keys share the hash's part it keeps. Every
//! label reads back as its own tag, copies are refused, and labels that
//! change hands, deletions, a compaction and a reopen
//! leave each label with the one tag that holds it.
use generated::*;
use generated_queries::*;

const TAGS: usize = 150_000;

fn label(i: usize) -> String {
    format!("L{i}")
}

fn tag(label: String) -> Tag {
    Tag { id: 0, label, items: () }
}

/// Each label of `held` reads back as its tag, through the unique getter (and
/// for some, the finder); labels of `gone` read back as nothing.
fn check(db: &Database, held: &[(String, u32)], gone: &[String]) {
    for (i, (label, id)) in held.iter().enumerate() {
        assert_eq!(db.tag.get_by_label(label).map(|t| t.id), Some(*id), "label {label}");
        if i % 16 == 0 {
            assert_eq!(db.tag.find_by_label(label).iter().map(|t| t.id).collect::<Vec<_>>(), vec![*id], "label {label}");
        }
    }
    for label in gone {
        assert!(db.tag.get_by_label(label).is_none(), "label {label}");
    }
}

#[test]
fn many_labels_read_back_refuse_copies_and_change_hands() {
    let dir = DataDir::new("unique-labels");
    let mut db = dir.open();
    let mut held: Vec<(String, u32)> = Vec::with_capacity(TAGS);
    for start in (0..TAGS).step_by(10_000) {
        let made = db
            .transaction(|tx| (start..(start + 10_000).min(TAGS)).map(|i| tx.create_tag(tag(label(i))).map(|id| (label(i), id))).collect::<Result<Vec<_>, _>>())
            .unwrap();
        held.extend(made);
    }
    check(&db, &held, &["L-1".into(), label(TAGS)]);

    // A copy of a held label is refused, outside a transaction and inside.
    let unique = ValidationError::Unique { model: "Tag", field: "label" };
    assert_eq!(db.create_tag(tag(label(77))), Err(unique.clone()));
    assert_eq!(db.update_tag(held[5].1, tag(label(6))), Err(unique.clone()));
    match db.transaction(|tx| tx.create_tag(tag(label(78)))) {
        Err(TxError::Validation(e)) => assert_eq!(e, unique),
        other => panic!("expected a unique refusal, got {other:?}"),
    }

    // Pairs of tags swap labels: in one transaction each takes a label of
    // its own, in the next the other's.
    let snap = db.tag.snapshot();
    let renamed = |id: u32, label: String| Tag { id, ..tag(label) };
    db.transaction(|tx| {
        for (_, id) in &held[..2_000] {
            tx.update_tag(*id, renamed(*id, format!("swap-{id}")))?;
        }
        Ok(())
    })
    .unwrap();
    db.transaction(|tx| {
        for pair in held[..2_000].chunks(2) {
            let ((a_label, a), (b_label, b)) = (&pair[0], &pair[1]);
            tx.update_tag(*a, renamed(*a, b_label.clone()))?;
            tx.update_tag(*b, renamed(*b, a_label.clone()))?;
        }
        Ok(())
    })
    .unwrap();
    for pair in held[..2_000].chunks_mut(2) {
        let (a, b) = (pair[0].1, pair[1].1);
        (pair[0].1, pair[1].1) = (b, a);
    }
    // As of the snapshot, a label no tag held then under it reads as no tag
    // (the index holds the labels as they are now), one untouched as its tag.
    for (label, id) in &held[..2_000] {
        assert_ne!(db.tag.get_by_label_at(&snap, label).map(|t| t.id), Some(*id), "label {label} as of the snapshot");
    }
    for (label, id) in held[2_000..].iter().step_by(97) {
        assert_eq!(db.tag.get_by_label_at(&snap, label).map(|t| t.id), Some(*id), "label {label} as of the snapshot");
    }

    // Every seventh tag deleted: its label is free for a new tag.
    let mut gone = Vec::new();
    for (i, (label, id)) in held.iter().enumerate().filter(|(i, _)| i % 7 == 3) {
        assert_eq!(db.delete_tag(*id), Ok(true), "tag {i}");
        gone.push(label.clone());
    }
    let freed: std::collections::HashSet<&String> = gone.iter().collect();
    held.retain(|(label, _)| !freed.contains(label));
    let reborn = gone.pop().unwrap();
    held.push((reborn.clone(), db.create_tag(tag(reborn)).unwrap()));
    assert!(held[..2_000].iter().all(|(_, id)| db.tag.get_by_label(&format!("swap-{id}")).is_none()));
    db.compact();
    check(&db, &held, &gone);
    drop(db);
    let db = dir.open();
    check(&db, &held, &gone);
}
