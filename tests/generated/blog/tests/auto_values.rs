// An update whose record leaves an automatic (`+`) value at the value a
// create fills (here a timestamp at the epoch) keeps the stored value, on
// every path an update takes: the store's own update, the integrity-checked
// one, both transaction handles, and a row created earlier in the same
// transaction. A value the update does give is stored. What each path kept
// is read back after a reopen.
use brintdb_types::{Timestamp, Uuid};
use generated::*;
use generated_blog::*;
use generated_support::ScratchDir;

fn epoch() -> Timestamp {
    Timestamp::from_micros(0)
}

/// `post`'s fields changed by an update that sends both stamps as the epoch.
fn unset_stamps(post: &Post, title: &str) -> Post {
    Post { title: title.into(), created_at: epoch(), updated_at: epoch(), ..post.clone() }
}

#[test]
fn an_update_keeps_the_stored_automatic_values_it_leaves_unset() {
    let dir = ScratchDir::new("auto-values");
    let mut want: Vec<(Uuid, String, Timestamp, Timestamp)> = Vec::new();
    {
        let mut db = Database::open_at(dir.path());
        let ada = db.create_user(user("ada")).unwrap();
        let create = |db: &mut Database, slug: &str| {
            let id = db.create_post(Post { created_at: epoch(), updated_at: epoch(), ..post(ada, slug) }).unwrap();
            let stored = db.post.get(id).unwrap();
            assert!(stored.created_at.as_micros() > 0 && stored.updated_at.as_micros() > 0, "{slug}: filled on create");
            stored
        };
        type Update = fn(&mut Database, Uuid, Post);
        let paths: [(&str, Update); 4] = [
            ("database", |db, id, rec| assert!(db.update_post(id, rec).unwrap())),
            ("store", |db, id, rec| assert!(db.post.update(id, rec).unwrap())),
            ("transaction", |db, id, rec| assert!(db.transaction(|tx| tx.update_post(id, rec)).unwrap())),
            ("optimistic", |db, id, rec| {
                assert!(db.transaction_optimistic(|tx| tx.update_post(id, rec.clone())).unwrap())
            }),
        ];
        for (name, update) in paths {
            let stored = create(&mut db, name);
            update(&mut db, stored.id, unset_stamps(&stored, name));
            want.push((stored.id, name.into(), stored.created_at, stored.updated_at));
        }
        // A stamp the update gives is stored; the one it leaves unset stays.
        let stored = create(&mut db, "given");
        let given = Post { updated_at: at(50), ..unset_stamps(&stored, "given") };
        assert!(db.update_post(stored.id, given).unwrap());
        want.push((stored.id, "given".into(), stored.created_at, at(50)));
        // Created and updated in one transaction: the update keeps what the create filled.
        let (id, stamps) = db
            .transaction(|tx| {
                let id = tx.create_post(Post { created_at: epoch(), updated_at: epoch(), ..post(ada, "same-tx") })?;
                let staged = tx.get_post(id).unwrap();
                tx.update_post(id, unset_stamps(&staged, "same-tx"))?;
                Ok((id, (staged.created_at, staged.updated_at)))
            })
            .unwrap();
        want.push((id, "same-tx".into(), stamps.0, stamps.1));
        // The concurrent handle, on the same files.
        let stored = create(&mut db, "concurrent");
        want.push((stored.id, "concurrent".into(), stored.created_at, stored.updated_at));
        let shared = db.shared();
        let updated = shared
            .transaction_concurrent(3, |tx| tx.update_post(stored.id, unset_stamps(&stored, "concurrent")))
            .unwrap();
        assert!(updated);
    }
    let db = Database::open_at(dir.path());
    for (id, title, created_at, updated_at) in want {
        let back = db.post.get(id).unwrap();
        assert_eq!((back.title.as_str(), back.created_at, back.updated_at), (title.as_str(), created_at, updated_at));
    }
}
