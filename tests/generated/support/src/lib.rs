//! What the generated-code suites share: a scratch data directory per test,
//! comparisons of generated records (which have no `PartialEq`), and the
//! create / get / update / delete round trip of one model, reopened between
//! steps so that every answer is also what the files kept.
pub mod server;

use std::fmt::Debug;
use std::path::{Path, PathBuf};

/// A data directory of its own for one test, removed when the test ends.
pub struct ScratchDir(PathBuf);

impl ScratchDir {
    pub fn new(name: &str) -> Self {
        let crate_name = env!("CARGO_PKG_NAME");
        let path = std::env::temp_dir().join(format!("{crate_name}-{name}-{}", std::process::id()));
        let _ = std::fs::remove_dir_all(&path);
        ScratchDir(path)
    }

    pub fn path(&self) -> PathBuf {
        self.0.clone()
    }
}

impl Drop for ScratchDir {
    fn drop(&mut self) {
        let _ = std::fs::remove_dir_all(&self.0);
    }
}

/// Records compare by their `Debug` form, which prints every field exactly
/// (floats included) and is all that generated records have in common.
pub fn assert_same<R: Debug>(got: Option<R>, want: &R, what: &str) {
    match got {
        Some(got) => assert_eq!(format!("{got:?}"), format!("{want:?}"), "{what}"),
        None => panic!("{what}: no record, expected {want:?}"),
    }
}

/// The rows as a sorted list of their `Debug` forms, for results whose order
/// the API leaves open.
pub fn sorted<R: Debug>(rows: impl IntoIterator<Item = R>) -> Vec<String> {
    let mut out: Vec<String> = rows.into_iter().map(|r| format!("{r:?}")).collect();
    out.sort();
    out
}

/// One field of each row, sorted, for results whose order the API leaves open.
pub fn sorted_map<R, T: Ord>(rows: impl IntoIterator<Item = R>, field: impl FnMut(R) -> T) -> Vec<T> {
    let mut out: Vec<T> = rows.into_iter().map(field).collect();
    out.sort();
    out
}

/// The generated API of one model as plain functions, so that one round trip
/// serves every model of every schema.
pub struct ModelApi<Db, Id, R, E> {
    pub open: fn(PathBuf) -> Db,
    pub create: fn(&mut Db, R) -> Result<Id, E>,
    pub get: fn(&Db, Id) -> Option<R>,
    pub all: fn(&Db) -> Vec<R>,
    pub update: fn(&mut Db, Id, R) -> Result<bool, E>,
    pub delete: fn(&mut Db, Id) -> Result<bool, E>,
    /// The record as stored under `id`: the given one with that identity.
    pub with_id: fn(R, Id) -> R,
}

/// The `ModelApi` of one model of the generated `$db`: its record type, its
/// storage field on the handle, and the handle's create, update and delete
/// methods. The identity field must be called `id`.
#[macro_export]
macro_rules! model_api {
    ($db:ident, $model:ident, $store:ident, $create:ident, $update:ident, $delete:ident) => {
        $crate::ModelApi {
            open: $db::open_at,
            create: $db::$create,
            get: |db, id| db.$store.get(id),
            all: |db| db.$store.all(),
            update: $db::$update,
            delete: $db::$delete,
            with_id: |r, id| $model { id, ..r },
        }
    };
}

/// Creates a record, reads it back by id and in a full scan, updates it,
/// reopens the directory, deletes the record and reopens again. `records`
/// runs on the opened database first: it creates whatever the record refers
/// to and returns the record to create and the values to update it to. The
/// records should hold explicit values for fields the create would fill in
/// (timestamps at the schema's precision), so that they are stored as given.
pub fn round_trip<Db, Id, R, E>(api: &ModelApi<Db, Id, R, E>, dir: &Path, records: impl FnOnce(&mut Db) -> (R, R))
where
    Id: Clone + Debug,
    R: Clone + Debug,
    E: Debug,
{
    let open = || (api.open)(dir.to_path_buf());
    let scanned = |db: &Db, want: &R| {
        let want = format!("{want:?}");
        (api.all)(db).iter().filter(|r| format!("{r:?}") == want).count()
    };

    let mut db = open();
    let (first, changed) = records(&mut db);
    let rows_before = (api.all)(&db).len();
    let id = (api.create)(&mut db, first.clone()).expect("create");
    let created = (api.with_id)(first, id.clone());
    assert_same((api.get)(&db, id.clone()), &created, "get after create");
    assert_eq!(scanned(&db, &created), 1, "a full scan holds the created record once");

    assert!((api.update)(&mut db, id.clone(), changed.clone()).expect("update"), "update finds the record");
    let updated = (api.with_id)(changed, id.clone());
    assert_same((api.get)(&db, id.clone()), &updated, "get after update");
    assert_eq!((api.all)(&db).len(), rows_before + 1, "an update adds no row to a full scan");
    assert_eq!(scanned(&db, &updated), 1, "a full scan holds the updated record once");
    drop(db);

    let mut db = open();
    assert_same((api.get)(&db, id.clone()), &updated, "get after reopen");
    assert!((api.delete)(&mut db, id.clone()).expect("delete"), "delete finds the record");
    assert!((api.get)(&db, id.clone()).is_none(), "get after delete");
    assert_eq!(scanned(&db, &updated), 0, "a full scan after delete");
    assert!(!(api.delete)(&mut db, id.clone()).expect("second delete"), "a second delete finds nothing");
    assert!(!(api.update)(&mut db, id.clone(), updated.clone()).expect("update after delete"), "update after delete");
    assert!((api.get)(&db, id.clone()).is_none(), "an update does not bring a deleted record back");
    drop(db);

    let db = open();
    assert!((api.get)(&db, id.clone()).is_none(), "get after delete and reopen");
    assert_eq!((api.all)(&db).len(), rows_before, "a full scan after delete and reopen");
}
