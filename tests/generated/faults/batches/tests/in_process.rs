// The same transactions of a thousand rows without a kill or a reopen:
// after each commit the maps the commit folded its rows into (the id map,
// the unique code index, the ordered score index) agree with the scan, as
// they must before any reopen rebuilds them from the files.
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
