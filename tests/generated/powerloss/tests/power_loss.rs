// Power loss at any moment of a run of creates, updates, deletes, links,
// unlinks, transactions (of one model or two, some larger than the space a
// log grows by at once), checkpoints, compactions and reopens. The writer
// runs once under the recorder; crash images are cut from its log at moments
// drawn evenly from each kind of write and from the opens (which rewrite
// what the logs hold), each keeping of every file what its last sync made
// durable and, after it, nothing, everything, a prefix torn inside a write,
// or (most often) any version of each 4 KiB page, chosen page by page.
//
// Under fsync = "always" (the logs and the journal preallocated) every image
// opens without an error or a panic, holds every acknowledged write exactly
// and the write in flight whole or not at all (a transaction never in part),
// and its finders and traversals agree with the scan.
//
// Under fsync = "never" (the same crate against the core generated so, with
// the feature `never`) nothing is synced, so a power loss may lose any write
// the kernel had not written back, the directory's bookkeeping included: the
// manifests' saves and several writes of each log. Every image still opens,
// without an error or a panic; the open leaves a directory whose manifests
// read back, that a second open finds the same, and that takes and keeps a
// new write. An image that keeps everything (a process killed, the kernel's
// view of the files) holds every acknowledged write exactly, as under
// "always". Set POWER_SEED to replay.
use std::collections::BTreeMap;
use std::panic::{AssertUnwindSafe, catch_unwind};
use std::path::{Path, PathBuf};

use generated::*;
use generated_powerloss::{Change, Disk, Loss, Op, Recorded, State, check_indexes, power_seed, record_run, report_lines, write_image};
use generated_support::replay_report;

const WRITES: usize = 200;
/// Images per kind of moment (below); with the ones drawn anywhere, over 200.
const IMAGES_PER_KIND: usize = 34;
const IMAGES_ANYWHERE: usize = 16;

/// What the writer was doing at a moment of the recording.
#[derive(Clone, Copy, Debug, PartialEq, Eq, PartialOrd, Ord)]
enum Moment {
    SingleWrite,
    Link,
    Transaction,
    Checkpoint,
    Compaction,
    Open,
}

fn moment_of(op: &Op) -> Moment {
    match op {
        Op::CreateUser(..) | Op::CreatePost(..) | Op::UpdatePost(..) | Op::DeletePost(_) | Op::CreateTag(..) => {
            Moment::SingleWrite
        }
        Op::Link(..) | Op::Unlink(..) => Moment::Link,
        Op::PostWithTag(..) | Op::DeletePostInTx(_) | Op::PostsInTx(..) => Moment::Transaction,
        Op::Checkpoint => Moment::Checkpoint,
        Op::Compact => Moment::Compaction,
        Op::Reopen => Moment::Open,
    }
}

/// One crash image: the directory a power loss left, and what the writer
/// had acknowledged by then and had in flight.
struct Image {
    dir: PathBuf,
    // Only the run under "never" tells the losses apart.
    #[cfg_attr(not(feature = "never"), allow(dead_code))]
    loss: Loss,
    acknowledged: State,
    in_flight: Option<Op>,
    context: String,
}

impl Image {
    fn open(&self) -> Database {
        match catch_unwind(AssertUnwindSafe(|| Database::try_open_at(self.dir.clone()))) {
            Ok(Ok(db)) => db,
            Ok(Err(e)) => panic!("{}: the open refused: {e}", self.context),
            Err(_) => panic!("{}: the open panicked", self.context),
        }
    }

    /// Whether `found` is the acknowledged state, or that plus the write in flight.
    fn exact(&self, found: &State) -> bool {
        let whole = self.in_flight.as_ref().map(|op| {
            let mut whole = self.acknowledged.clone();
            whole.apply(op);
            whole
        });
        *found == self.acknowledged || whole.as_ref() == Some(found)
    }

    fn assert_exact(&self, found: &State) {
        assert!(
            self.exact(found),
            "{}: neither the acknowledged state nor that plus the write in flight ({:?}); \
             found (here) against acknowledged (there):\n{}",
            self.context,
            self.in_flight,
            found.diff(&self.acknowledged)
        );
    }
}

/// Images per kind of moment, and some drawn anywhere.
fn drawn(moments: &BTreeMap<Moment, Vec<usize>>, changes: &[Change], rng: &mut fastrand::Rng) -> Vec<(usize, Option<Moment>)> {
    let mut points: Vec<(usize, Option<Moment>)> = Vec::new();
    for (&moment, uptos) in moments {
        for _ in 0..IMAGES_PER_KIND {
            points.push((uptos[rng.usize(..uptos.len())], Some(moment)));
        }
    }
    points.extend((0..IMAGES_ANYWHERE).map(|_| (rng.usize(..=changes.len()), None)));
    assert!(points.len() >= 200 && moments.len() == 6, "images at {:?}", moments.keys().collect::<Vec<_>>());
    points
}

/// Runs the writer under the recorder for `writes` writes and hands `check`
/// each crash image cut from its log at the points `pick` chooses among the
/// moments (and the number of changes), then removes it. Returns the
/// changes and, per moment and loss, the number of images.
type Pick = fn(&BTreeMap<Moment, Vec<usize>>, &[Change], &mut fastrand::Rng) -> Vec<(usize, Option<Moment>)>;
fn power_loss_images(writes: usize, pick: Pick, mut check: impl FnMut(&Image)) -> (Vec<Change>, BTreeMap<(Option<Moment>, Loss), usize>) {
    let seed = power_seed();
    let Recorded { scratch, data, report, changes } =
        record_run("power", env!("CARGO_BIN_EXE_powerloss_writer"), &[seed.to_string(), writes.to_string()], &[]);

    let mut rng = fastrand::Rng::with_seed(seed);
    let moments = moments(&changes, &report);
    let mut points = pick(&moments, &changes, &mut rng);
    points.sort();

    let mut disk = Disk::default();
    let mut tally: BTreeMap<(Option<Moment>, Loss), usize> = BTreeMap::new();
    for (image, &(upto, moment)) in points.iter().enumerate() {
        disk.take(&changes, upto);
        let loss = Loss::draw(&mut rng);
        *tally.entry((moment, loss)).or_default() += 1;
        let lines = report_lines(&changes[..upto], &report);
        let mut acknowledged = State::default();
        let in_flight = replay_report(&lines, |op| serde_json::from_str::<Op>(op).map_err(|e| e.to_string()), |op| acknowledged.apply(&op));
        let dir = scratch.path().join(format!("image-{image}"));
        write_image(&disk, loss, &mut rng, &data, &dir);
        let context = format!("image {image} ({moment:?}, {loss:?}) after {upto} of {} changes (seed {seed})", changes.len());
        check(&Image { dir: dir.clone(), loss, acknowledged, in_flight, context });
        std::fs::remove_dir_all(&dir).unwrap();
    }
    (changes, tally)
}

fn syncs(changes: &[Change]) -> usize {
    changes.iter().filter(|c| matches!(c, Change::Sync { .. })).count()
}

#[cfg(not(feature = "never"))]
fn holds_every_acknowledged_write(image: &Image) {
    let db = image.open();
    let found = State::load(&db);
    image.assert_exact(&found);
    check_indexes(&db, &found);
}

#[cfg(not(feature = "never"))]
#[test]
fn every_acknowledged_write_survives_a_power_loss_at_any_moment() {
    let (changes, tally) = power_loss_images(WRITES, drawn, holds_every_acknowledged_write);
    let syncs = syncs(&changes);
    assert!(syncs >= WRITES, "only {syncs} syncs were recorded for {WRITES} writes");
    eprintln!("{} images, by moment and loss: {tally:?}", tally.values().sum::<usize>());
}

/// Every moment, not drawn but each in turn, of the compactions the writer
/// asks for (the opening checkpoint, whose syncs and cut the logs' sync
/// group makes behind the writes before it, the floors carried in the new
/// tree, the rewrite, the catch-up synced with the exchange, the exchange
/// synced before any later write is) and of every write in which a log is
/// emptied or a rewrite built beside the writer is exchanged: every image
/// holds every acknowledged write, and every exchange is on the drive
/// before a log is synced again.
#[cfg(not(feature = "never"))]
#[test]
fn every_moment_of_a_checkpoint_and_a_compaction_keeps_every_acknowledged_write() {
    fn every(moments: &BTreeMap<Moment, Vec<usize>>, changes: &[Change], _: &mut fastrand::Rng) -> Vec<(usize, Option<Moment>)> {
        // A write's moments are a run of cuts one after the other: the
        // report's lines around it are no cut.
        let mut cuts: Vec<(usize, Moment)> = moments.iter().flat_map(|(&m, uptos)| uptos.iter().map(move |&upto| (upto, m))).collect();
        cuts.sort();
        let upkeep = |upto: usize| match &changes[upto - 1] {
            Change::Truncate { path, .. } => path.extension().is_some_and(|e| e == "log"),
            Change::Exchange { .. } => true,
            _ => false,
        };
        let mut points = Vec::new();
        for write in cuts.chunk_by(|a, b| a.0 + 1 == b.0) {
            if write[0].1 == Moment::Compaction || write.iter().any(|&(upto, _)| upkeep(upto)) {
                points.extend(write.iter().map(|&(upto, m)| (upto, Some(m))));
            }
        }
        points
    }
    // The writer compacts at its 25th and 50th writes.
    let (changes, tally) = power_loss_images(50, every, holds_every_acknowledged_write);
    assert!(generated_powerloss::exchanges_are_synced_before_a_log_is(&changes) > 0, "nothing was compacted");
    eprintln!("{} images, by moment and loss: {tally:?}", tally.values().sum::<usize>());
}

#[cfg(feature = "never")]
#[test]
fn every_power_loss_under_never_leaves_a_directory_that_opens_again_and_takes_writes() {
    use brintdb_types::{Timestamp, Uuid};
    // Per loss: the images that opened holding every acknowledged write.
    let mut exact: BTreeMap<Loss, usize> = BTreeMap::new();
    let (changes, tally) = power_loss_images(WRITES, drawn, |image| {
        let db = image.open();
        let found = State::load(&db);
        if image.exact(&found) {
            *exact.entry(image.loss).or_default() += 1;
        }
        if image.loss == Loss::Everything {
            // The kernel's view of the files: what a killed process leaves.
            image.assert_exact(&found);
            check_indexes(&db, &found);
        }
        drop(db);
        for store in ["user", "post", "tag", "post_tag_link"] {
            let path = image.dir.join(store).join("manifest.json");
            if let Err(e) = brintdb_storage::Manifest::load_from(&path) {
                panic!("{}: the open left {store}'s manifest unreadable: {e}", image.context);
            }
        }
        let mut db = image.open();
        let again = State::load(&db);
        assert!(again == found, "{}: a second open found (here) against the first (there):\n{}", image.context, again.diff(&found));
        let user = User {
            id: Uuid::from_bytes([0xA7; 16]),
            username: "after".into(),
            email: "after@example.com".into(),
            password_hash: "x".into(),
            created_at: Timestamp::from_micros(0),
            posts: (),
        };
        let id = db.create_user(user).unwrap_or_else(|e| panic!("{}: a write after the open failed: {e}", image.context));
        let mut want = found;
        want.users.insert(id, db.user.get(id).expect("the user just created"));
        drop(db);
        let db = image.open();
        let kept = State::load(&db);
        assert!(kept == want, "{}: after a write and a reopen, found (here) against written (there):\n{}", image.context, kept.diff(&want));
    });
    assert_eq!(syncs(&changes), 0, "the core under test syncs: it is not the one generated under fsync = \"never\"");
    eprintln!("{} images, by moment and loss: {tally:?}; of them exact, by loss: {exact:?}", tally.values().sum::<usize>());
}

/// For each kind of moment, every cut (a count of changes taken) that falls
/// inside a write of that kind: after its `try` line and before its `ack`.
/// The first open, before any `try`, is an open too.
fn moments(changes: &[Change], report: &Path) -> BTreeMap<Moment, Vec<usize>> {
    let mut out: BTreeMap<Moment, Vec<usize>> = BTreeMap::new();
    let mut doing = Some(Moment::Open);
    for (k, change) in changes.iter().enumerate() {
        if let Change::Write { path, data, .. } = change
            && path == report
        {
            for line in String::from_utf8_lossy(data).lines() {
                let (word, op) = line.split_once(' ').unwrap();
                doing = (word == "try").then(|| moment_of(&serde_json::from_str(op).unwrap()));
            }
            continue;
        }
        if let Some(moment) = doing {
            out.entry(moment).or_default().push(k + 1);
        }
    }
    out
}
