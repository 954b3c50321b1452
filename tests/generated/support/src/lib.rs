//! What the generated-code suites share: a scratch data directory per test,
//! comparisons of generated records (which have no `PartialEq`), and the
//! create / get / update / delete round trip of one model, reopened between
//! steps so that every answer is also what the files kept.
pub mod recorder;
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

    /// `new` on a file system in memory where the machine has one (Linux's
    /// `/dev/shm`), for a test whose files model a disk rather than use
    /// one: its thousands of syncs then cost nothing.
    pub fn in_memory(name: &str) -> Self {
        let shm = Path::new("/dev/shm");
        let crate_name = env!("CARGO_PKG_NAME");
        let path = shm.join(format!("{crate_name}-{name}-{}", std::process::id()));
        if shm.is_dir() && std::fs::create_dir(&path).is_ok() {
            return ScratchDir(path);
        }
        ScratchDir::new(name)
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

/// Copies the data directory `from` to `to`, its lock left behind: the copy
/// a damage test bends.
pub fn copy_dir(from: &Path, to: &Path) {
    std::fs::create_dir_all(to).unwrap();
    for entry in std::fs::read_dir(from).unwrap() {
        let path = entry.unwrap().path();
        let target = to.join(path.file_name().unwrap());
        if path.is_dir() {
            copy_dir(&path, &target);
        } else if !path.ends_with(".brintdb.lock") {
            std::fs::copy(&path, &target).unwrap();
        }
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

/// The source of the preloadable fault shim: built with `cc -shared` and
/// set in `LD_PRELOAD`, it fails one write, sync or truncation of a chosen
/// file, or kills the process at its first write to one.
pub const FAULT_SHIM_SOURCE: &str = concat!(env!("CARGO_MANIFEST_DIR"), "/fault/failsync.c");

/// The fault shim, built once per test process.
pub fn fault_shim() -> &'static Path {
    static SHIM: std::sync::OnceLock<PathBuf> = std::sync::OnceLock::new();
    SHIM.get_or_init(|| {
        let out = std::env::temp_dir().join(format!("brintdb-fault-shim-{}.so", std::process::id()));
        let status = std::process::Command::new("cc")
            .args(["-shared", "-fPIC", "-O1", "-o"])
            .arg(&out)
            .arg(FAULT_SHIM_SOURCE)
            .arg("-ldl")
            .status()
            .expect("run cc");
        assert!(status.success(), "cc failed to build the fault shim");
        out
    })
}

/// Replays the report of a killed writer, `try <op>` before each operation
/// and `ack <op>` once it returned: `acknowledged` gets each acknowledged
/// operation in order. Returns the operation tried last and never
/// acknowledged, the one in flight at the kill.
pub fn replay_report<Op>(
    lines: &[String],
    parse: impl Fn(&str) -> Result<Op, String>,
    mut acknowledged: impl FnMut(Op),
) -> Option<Op> {
    let mut in_flight = None;
    for line in lines {
        let (word, op) = line.split_once(' ').unwrap_or_else(|| panic!("writer said {line:?}"));
        let op = parse(op).unwrap_or_else(|e| panic!("writer said {line:?}: {e}"));
        match word {
            "try" => in_flight = Some(op),
            "ack" => {
                acknowledged(op);
                in_flight = None;
            }
            _ => panic!("writer said {line:?}"),
        }
    }
    in_flight
}

/// Runs `command` with its standard output piped and kills it (SIGKILL)
/// once `kill_after` of its lines satisfied `trigger` (at once for 0; after
/// 20 seconds at the latest) and `pause_us` microseconds later. Returns every
/// line it printed, what was still in the pipe at the kill included, and its
/// exit status when it had stopped by itself before the kill.
pub fn run_and_kill(
    mut command: std::process::Command,
    kill_after: usize,
    trigger: impl Fn(&str) -> bool,
    pause_us: u64,
) -> (Vec<String>, Option<std::process::ExitStatus>) {
    use std::io::BufRead;
    use std::sync::mpsc;
    use std::time::{Duration, Instant};
    let mut child = command.stdout(std::process::Stdio::piped()).spawn().expect("start the child");
    let stdout = child.stdout.take().unwrap();
    let (tx, rx) = mpsc::channel::<String>();
    let reader = std::thread::spawn(move || {
        for line in std::io::BufReader::new(stdout).lines() {
            let Ok(line) = line else { break };
            if tx.send(line).is_err() {
                break;
            }
        }
    });
    let mut lines = Vec::new();
    let mut seen = 0;
    let mut closed = false;
    let deadline = Instant::now() + Duration::from_secs(20);
    while seen < kill_after {
        match rx.recv_timeout(Duration::from_millis(100)) {
            Ok(line) => {
                seen += usize::from(trigger(&line));
                lines.push(line);
            }
            Err(mpsc::RecvTimeoutError::Timeout) if Instant::now() < deadline => {}
            Err(mpsc::RecvTimeoutError::Disconnected) => {
                closed = true;
                break;
            }
            Err(_) => break,
        }
    }
    std::thread::sleep(Duration::from_micros(pause_us));
    // A child whose output closed is ending: its status comes a moment after
    // the pipe closes, so it is waited for (boundedly) rather than read once.
    let mut exited = child.try_wait().unwrap();
    let ending = Instant::now() + Duration::from_secs(10);
    while closed && exited.is_none() && Instant::now() < ending {
        std::thread::sleep(Duration::from_millis(5));
        exited = child.try_wait().unwrap();
    }
    let _ = child.kill();
    let _ = child.wait();
    reader.join().unwrap();
    lines.extend(rx.try_iter());
    (lines, exited)
}
