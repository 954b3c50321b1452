//! Seeded random writes to every model, with every read of the generated
//! API checked against the in-memory model after each batch, and again
//! after the database is closed and opened.
use generated_queries::*;

fn run(seed: u64, batches: usize, per_batch: usize) {
    let dir = DataDir::new(&format!("differential-{seed}"));
    let mut writer = Writer::new(seed);
    let mut model = Model::default();
    let mut db = dir.open();
    writer.populate(&mut db, &mut model);
    for batch in 0..batches {
        eprintln!("seed {seed}, batch {batch}");
        for _ in 0..per_batch {
            writer.step(&mut db, &mut model);
        }
        check(&db, &model, &mut writer.rng);
        if batch % 4 == 3 {
            drop(db);
            db = dir.open();
            check(&db, &model, &mut writer.rng);
        }
    }
}

#[test]
fn random_writes_agree_with_the_model_seed_1() {
    run(1, 24, 100);
}

#[test]
fn random_writes_agree_with_the_model_seed_2() {
    run(2, 24, 100);
}

#[test]
fn random_writes_agree_with_the_model_seed_3() {
    run(3, 24, 100);
}
