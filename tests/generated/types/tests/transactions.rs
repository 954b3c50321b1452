// Every field type through the transaction handles: a record staged in a
// transaction, in a concurrent transaction (whose buffer carries encoded
// records) and read back after commit and after a reopen is the record
// written. Floats that JSON has no number for are values like any other.
mod common;

use common::*;
use generated::*;

fn unusual_floats(n: u8) -> Account {
    let mut a = account(n);
    a.ratio = Some(f64::NAN);
    a.measure.ratio = f64::INFINITY;
    a.weights = [f64::NAN, -f64::NAN, f64::NEG_INFINITY];
    a.samples.as_mut().unwrap()[33] = f64::INFINITY;
    let mut backup = measure(n);
    backup.ratio = f64::NEG_INFINITY;
    a.backup = Some(backup);
    a.extra = Some(serde_json::json!({"deep": [[], {}, -1e300]}));
    a
}

#[track_caller]
fn assert_stored(db: &Database, records: &[&Account]) {
    for record in records {
        assert_same(&db.account.get(record.id).expect("stored"), *record);
    }
}

#[test]
fn a_transaction_stores_every_field_type_exactly() {
    let dir = TempDir::new("tx");
    let mut db = dir.open();
    let mut plain = account(1);
    let mut odd = unusual_floats(2);
    let (a, b) = db
        .transaction(|tx| {
            let a = tx.create_account(plain.clone())?;
            let b = tx.create_account(odd.clone())?;
            Ok((a, b))
        })
        .expect("commit");
    plain.id = a;
    odd.id = b;
    assert_stored(&db, &[&plain, &odd]);
    drop(db);
    assert_stored(&dir.open(), &[&plain, &odd]);
}

#[test]
fn a_concurrent_transaction_stores_every_field_type_exactly() {
    let dir = TempDir::new("tx-concurrent");
    let db = dir.open().shared();
    let mut plain = account(1);
    let mut odd = unusual_floats(2);
    let (a, b) = db
        .transaction_concurrent(0, |tx| {
            let a = tx.create_account(plain.clone())?;
            let b = tx.create_account(odd.clone())?;
            Ok((a, b))
        })
        .expect("commit");
    plain.id = a;
    odd.id = b;
    let (back_a, back_b) = db
        .transaction_concurrent(0, |tx| Ok((tx.get_account(a), tx.get_account(b))))
        .expect("read");
    assert_same(&back_a.expect("plain"), &plain);
    assert_same(&back_b.expect("odd floats"), &odd);

    let mut changed = odd.clone();
    changed.ratio = Some(-0.0);
    changed.prefs = serde_json::json!("now a string");
    assert_eq!(db.transaction_concurrent(0, |tx| tx.update_account(b, changed.clone())).expect("update"), true);
    drop(db);
    assert_stored(&dir.open(), &[&plain, &changed]);
}

#[test]
fn transaction_handles_refuse_bad_values_with_the_same_messages() {
    let dir = TempDir::new("tx-validators");
    let mut bad = account(1);
    bad.country = "G".into();
    let expected = ValidationError::Constraint {
        model: "Account",
        field: "country",
        rule: "string_n",
        message: "must be exactly 2 characters".into(),
    };
    let mut db = dir.open();
    match db.transaction(|tx| tx.create_account(bad.clone())) {
        Err(TxError::Validation(e)) => assert_eq!(e, expected),
        other => panic!("expected a validation refusal, got {other:?}"),
    }
    let moment = |micros| Moment { id: ts(micros), label: "m".into(), comments: () };
    db.create_moment(moment(3 * SECOND)).unwrap();
    match db.transaction(|tx| tx.create_moment(moment(3 * SECOND + 1))) {
        Err(TxError::Validation(e)) => assert_eq!(e, ValidationError::Unique { model: "Moment", field: "id" }),
        other => panic!("expected the floored key to be live, got {other:?}"),
    }
    let db = db.shared();
    match db.transaction_concurrent(0, |tx| tx.create_account(bad.clone())) {
        Err(TxError::Validation(e)) => assert_eq!(e, expected),
        other => panic!("expected a validation refusal, got {other:?}"),
    }
    assert!(db.transaction_concurrent(0, |tx| Ok(tx.all_account())).unwrap().is_empty());
}

/// A float read back from the JSON the concurrent buffer carries is the
/// same bits, not merely a neighbour that prints alike (NaN stays NaN).
#[test]
fn floats_cross_the_concurrent_buffer_bit_for_bit() {
    let dir = TempDir::new("tx-float-bits");
    let db = dir.open().shared();
    let mut state: u64 = 0x9E37_79B9_7F4A_7C15;
    let mut next = move || {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        state
    };
    let mut written: Vec<Account> = (0..40u8)
        .map(|n| {
            let mut a = account(n);
            // Ordinary magnitudes and arbitrary bit patterns, alternately.
            a.samples = Some(std::array::from_fn(|i| match i % 2 {
                0 => (next() >> 11) as f64 / (1u64 << 53) as f64 * 1000.0,
                _ => f64::from_bits(next()),
            }));
            a.weights = std::array::from_fn(|_| f64::from_bits(next()));
            a
        })
        .collect();
    let ids = db
        .transaction_concurrent(0, |tx| written.iter().map(|a| tx.create_account(a.clone())).collect::<Result<Vec<_>, _>>())
        .expect("commit");
    for (a, id) in written.iter_mut().zip(&ids) {
        a.id = *id;
    }
    let same_bits = |x: f64, y: f64| x.to_bits() == y.to_bits() || (x.is_nan() && y.is_nan());
    let check = |back: &Account, a: &Account| {
        for (x, y) in back.samples.unwrap().iter().zip(a.samples.unwrap().iter()).chain(back.weights.iter().zip(&a.weights)) {
            assert!(same_bits(*x, *y), "{x:e} came back for {y:e}");
        }
    };
    for a in &written {
        check(&db.transaction_concurrent(0, |tx| Ok(tx.get_account(a.id))).unwrap().expect("committed"), a);
    }
    drop(db);
    let db = dir.open();
    for a in &written {
        check(&db.account.get(a.id).expect("after reopen"), a);
    }
}
