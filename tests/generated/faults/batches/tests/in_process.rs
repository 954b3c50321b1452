// The same transactions of a thousand rows without a kill: after each
// commit the maps the commit folded its rows into (the id map, the unique
// code index, the ordered score index) agree with the scan, as they must
// before any reopen rebuilds them from the files; and after a reopen, the
// maps rebuilt from the files agree with them.
use std::collections::BTreeSet;

use generated_faults_batches::{Always, Never, Op, State, Store};
use generated_support::ScratchDir;

fn folded_maps_agree_with_the_scan<S: Store>(policy: &str) {
    let dir = ScratchDir::new(&format!("batch-folds-{policy}"));
    let mut db = S::open(&dir.path());
    let mut model = State::default();
    let mut codes = BTreeSet::new();
    let ops = [
        Op::Insert { round: 0, first: 0, count: 1000 },
        Op::Update { pick: 1, tag: 1 },
        Op::Insert { round: 0, first: 1000, count: 1000 },
        Op::Delete { pick: 2 },
        Op::Update { pick: 3, tag: 3 },
        Op::Update { pick: 3, tag: 4 },
        Op::Delete { pick: 5 },
        Op::Insert { round: 1, first: 0, count: 500 },
    ];
    for (k, op) in ops.iter().enumerate() {
        db.perform(op, &model);
        model.apply(op);
        codes.extend(model.rows.values().map(|r| r.code.clone()));
        let found = db.scan();
        assert!(found == model, "{policy} op {k} ({op:?}): {}", found.diff(&model));
        let live: BTreeSet<String> = found.rows.values().map(|r| r.code.clone()).collect();
        db.check_indexes(&found, &codes.difference(&live).cloned().collect());
    }
}

#[test]
fn folded_maps_agree_with_the_scan_with_fsync_always() {
    folded_maps_agree_with_the_scan::<Always>("always");
}

#[test]
fn folded_maps_agree_with_the_scan_with_fsync_never() {
    folded_maps_agree_with_the_scan::<Never>("never");
}

/// Tens of thousands of rows, with updates and deletes among them, reopened:
/// the maps the open rebuilds from the files (on threads of their own at
/// this size, the unique code index filled in the order of its table) agree
/// with the scan and with the maps the commits had folded before.
fn the_maps_rebuilt_at_open_agree_with_the_scan<S: Store>(policy: &str) {
    let dir = ScratchDir::new(&format!("batch-reopen-{policy}"));
    let mut model = State::default();
    let mut codes = BTreeSet::new();
    let mut ops: Vec<Op> = (0..32).map(|b| Op::Insert { round: 0, first: b * 1000, count: 1000 }).collect();
    ops.extend([
        Op::Update { pick: 1, tag: 1 },
        Op::Delete { pick: 2 },
        Op::Update { pick: 3, tag: 2 },
        Op::Update { pick: 3, tag: 3 },
    ]);
    let gone = |model: &State, codes: &BTreeSet<String>| {
        let live: BTreeSet<String> = model.rows.values().map(|r| r.code.clone()).collect();
        codes.difference(&live).cloned().collect()
    };
    {
        let mut db = S::open(&dir.path());
        for op in &ops {
            db.perform(op, &model);
            model.apply(op);
            codes.extend(model.rows.values().map(|r| r.code.clone()));
        }
        db.check_indexes(&model, &gone(&model, &codes));
    }
    let db = S::open(&dir.path());
    let found = db.scan();
    assert!(found == model, "{policy}, reopened: {}", found.diff(&model));
    db.check_indexes(&found, &gone(&found, &codes));
}

#[test]
fn the_maps_rebuilt_at_open_agree_with_the_scan_with_fsync_always() {
    the_maps_rebuilt_at_open_agree_with_the_scan::<Always>("always");
}

#[test]
fn the_maps_rebuilt_at_open_agree_with_the_scan_with_fsync_never() {
    the_maps_rebuilt_at_open_agree_with_the_scan::<Never>("never");
}
