// Included by lib.rs while `Database` is a stand-in (see emit_store.cpp).
use super::database::*;
use brintdb_types::{InlineStr, Timestamp};

fn event(account: &str, rank: u32) -> Event {
    let mut e = crate::tests::event_for_stand_in(account, rank);
    e.id = Timestamp::from_micros(0);
    e
}

fn temp_root(name: &str) -> std::path::PathBuf {
    let dir = std::env::temp_dir().join(format!("brintdb-store-{}-{}", name, std::process::id()));
    let _ = std::fs::remove_dir_all(&dir);
    dir
}

#[test]
fn database_create_fills_sequences_checks_references_and_refuses_a_live_id() {
    let dir = temp_root("create");
    let mut db = Database { account: AccountStorage::new_at(&dir), event: EventStorage::new_at(&dir) };
    let account = Account {
        id: InlineStr::try_from("acc-1").unwrap(),
        name: "One".to_string(),
        status: Status::Active,
        maybe_status: Some(Status::Archived),
    };
    db.create_account(account.clone()).unwrap();
    assert_eq!(
        db.create_account(account),
        Err(ValidationError::Unique { model: "Account", field: "id" })
    );
    assert_eq!(
        db.create_event(event("nobody", 1)).unwrap_err(),
        ValidationError::DanglingReference { model: "Event", field: "account", target: "Account" }
    );
    let first = db.create_event(event("acc-1", 1)).unwrap();
    let second = db.create_event(event("acc-1", 2)).unwrap();
    assert!(second > first, "timestamp identities are allocated increasing");
    // The refused create above used up number 1: never contiguous.
    assert_eq!(db.event.get(first).unwrap().seq, 2);
    assert_eq!(db.event.get(second).unwrap().seq, 3);
    let mut explicit = event("acc-1", 3);
    explicit.seq = 500;
    let third = db.create_event(explicit).unwrap();
    assert_eq!(db.event.get(third).unwrap().seq, 500);
    let fourth = db.create_event(event("acc-1", 4)).unwrap();
    assert_eq!(db.event.get(fourth).unwrap().seq, 501);
    assert!(db.update_event(first, event("acc-1", 9)).unwrap());
    assert!(!db.update_event(Timestamp::from_micros(7), event("acc-1", 10)).unwrap());
    drop(db);
    // Reopening raises the counter from the stored rows.
    let mut db = Database { account: AccountStorage::new_at(&dir), event: EventStorage::new_at(&dir) };
    let fifth = db.create_event(event("acc-1", 11)).unwrap();
    assert_eq!(db.event.get(fifth).unwrap().seq, 502);
    let _ = std::fs::remove_dir_all(&dir);
}
