//! Group commit: the logs of one database (every model's `wal.log`, every
//! junction's, the transaction journal) share one [`SyncGroup`], so that the
//! writes several threads make while a sync is under way share the next
//! sync instead of each waiting for its own.
//!
//! A write queues its frames in its log's tail (`tail`), in memory, and
//! takes the next write number; the writer's lock can be let go then. Its
//! acknowledgment waits until the group's synced number passes its own
//! ([`SyncGroup::wait`], [`Durable`]). Whoever finds no sync under way leads
//! one for everything queued: for each log in turn, in the order of the
//! writes, it writes the log's queued frames as one write (one header) and
//! syncs the file. So:
//!
//! - every write of a log is synced before the log's next write is made,
//!   and a crash can tear only a log's last write, as its format requires;
//! - a log's bytes of a later write reach the page cache only once the
//!   earlier writes of every other log are on the drive: after a power loss
//!   the writes that survive are a prefix of the write order (a write never
//!   survives without one it may have read), and that prefix holds every
//!   write acknowledged. Writes that alternate between logs cost a sync per
//!   run of one log; writes to one log, whatever their number, one sync.
//!
//! Upkeep that must come after the writes queued before it and before those
//! after it (a directory's sync after an exchange) is queued as a task in
//! the same order ([`SyncGroup::queue_task`]).
//!
//! A failed sync fails every write of its batch and every later one: after
//! a failed `fsync` the kernel may have dropped the dirty pages, and a later
//! sync could report success over lost data. The group then refuses every
//! write, with the error of the failure, until the database is opened
//! again, which replays what reached the drive. The batch's writes are cut
//! off their logs again (each cut synced), so that the open finds none of
//! them; where a cut fails too, they may be found, whole. A failed write
//! (a full drive, a file grown past its limit) is the same, unless every
//! write it fails was made by a writer that still holds the database and
//! undoes its write itself (one that did not defer its wait): the batch's
//! writes before it are acknowledged, its own are refused and cut off the
//! log, and the group goes on.
//!
//! A thread of the group's own leads when nobody waits in person: for the
//! writes whose acknowledgment is a callback ([`Durable::on_durable`]), and
//! when a commit asks for its sync to start while it goes on working
//! ([`SyncGroup::kick`]). It is started by the first of them.

use std::collections::VecDeque;
use std::io;
use std::sync::atomic::{AtomicU64, AtomicUsize, Ordering};
use std::sync::{Arc, Condvar, Mutex, MutexGuard};
use std::thread::{JoinHandle, Thread};

use crate::tail::{self, TailRef};

/// Upkeep run by the leader in its place among the writes.
pub type Task = Box<dyn FnOnce() -> io::Result<()> + Send>;

/// What is told of a write's durability: `Ok` once it is on the drive, the
/// group's failure otherwise.
pub type Notice = Box<dyn FnOnce(io::Result<()>) + Send>;

enum Entry {
    /// A log's frames queued from write number `from` to `through`.
    Log { from: u64, through: u64, tail: TailRef },
    Task(Task),
}

/// A failure, as the writes it failed are told of it.
#[derive(Clone)]
struct Failure {
    kind: io::ErrorKind,
    why: String,
}

impl Failure {
    /// The error of a write the failure stopped the group before.
    fn stopped(&self) -> io::Error {
        io::Error::new(
            self.kind,
            format!(
                "{}: no write made since the last sync that succeeded is acknowledged, and the database takes no \
                 more writes until it is opened again",
                self.why
            ),
        )
    }

    /// The error of a write refused alone, the group going on.
    fn refused(&self) -> io::Error {
        io::Error::new(self.kind, self.why.clone())
    }
}

#[derive(Default)]
struct State {
    /// The number of the last write queued; writes are numbered from 1.
    queued: u64,
    /// Every write numbered up to this one is on the drive.
    synced: u64,
    /// The last write queued by a writer that deferred its wait.
    last_deferred: u64,
    /// A sync is under way.
    leading: bool,
    /// What the next sync writes and syncs, in write order.
    order: VecDeque<Entry>,
    /// The failure that stopped the group.
    failed: Option<Failure>,
    /// The writes of the last batch refused alone, from and through, and why.
    refused: Option<(u64, u64, Failure)>,
    /// Callbacks waiting for writes, each with the number it waits for.
    notices: Vec<(u64, Notice)>,
    /// Threads waiting in person for writes while a sync is under way, each
    /// with the number it waits for: a batch wakes those it decided, and
    /// one of the rest to lead the next, not every one.
    waiters: Vec<(u64, Thread)>,
    /// A sync should start without anyone waiting in person.
    kicked: bool,
    stop: bool,
    thread_started: bool,
}

impl State {
    /// The last write queued that was not refused: what a ticket taken now
    /// waits for.
    fn last_live(&self) -> u64 {
        match &self.refused {
            Some((from, through, _)) if (*from..=*through).contains(&self.queued) => from - 1,
            _ => self.queued,
        }
    }

    /// What a wait for write `seq` ends with now, if it ends.
    fn outcome(&self, seq: u64) -> Option<io::Result<()>> {
        if let Some((from, through, why)) = &self.refused
            && (*from..=*through).contains(&seq)
        {
            return Some(Err(why.refused()));
        }
        if self.synced >= seq {
            return Some(Ok(()));
        }
        self.failed.as_ref().map(|f| Err(f.stopped()))
    }
}

#[derive(Default)]
struct Shared {
    state: Mutex<State>,
    /// Wakes the group's thread.
    changed: Condvar,
    /// Writers that take their acknowledgment later (`SyncGroup::defer`).
    deferring: AtomicUsize,
    syncs: AtomicU64,
    batches: AtomicU64,
    writes: AtomicU64,
}

impl Shared {
    fn lock(&self) -> MutexGuard<'_, State> {
        self.state.lock().unwrap_or_else(|e| e.into_inner())
    }
}

/// What a group did since it was made: the files it synced (a sync a
/// task makes is its own), the batches it led and the writes they held.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct SyncStats {
    pub syncs: u64,
    pub batches: u64,
    pub writes: u64,
}

/// The group commit of one database's logs.
#[derive(Default)]
pub struct SyncGroup {
    shared: Arc<Shared>,
    thread: Mutex<Option<JoinHandle<()>>>,
}

impl std::fmt::Debug for SyncGroup {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("SyncGroup").field("stats", &self.stats()).finish()
    }
}

impl SyncGroup {
    pub fn new() -> Arc<SyncGroup> {
        Arc::new(SyncGroup::default())
    }

    /// The failure that stopped the group, as every write now gets it.
    pub fn check(&self) -> io::Result<()> {
        match &self.shared.lock().failed {
            Some(failure) => Err(failure.stopped()),
            None => Ok(()),
        }
    }

    /// Takes the next write number for a write queued in order, refused when
    /// the group has stopped.
    fn next(&self, s: &mut State) -> io::Result<u64> {
        if let Some(failure) = &s.failed {
            return Err(failure.stopped());
        }
        s.queued += 1;
        if self.deferring() {
            s.last_deferred = s.queued;
        }
        Ok(s.queued)
    }

    /// Queues a write of `tail`'s log, whose frames the caller appends to
    /// the tail it holds locked (`tail`'s guard), and returns its number.
    pub(crate) fn queue_log(&self, tail: &TailRef) -> io::Result<u64> {
        let mut s = self.shared.lock();
        let seq = self.next(&mut s)?;
        match s.order.back_mut() {
            // Writes to one log in a row are one write at the sync.
            Some(Entry::Log { through, tail: last, .. }) if Arc::ptr_eq(last, tail) => *through = seq,
            _ => s.order.push_back(Entry::Log { from: seq, through: seq, tail: Arc::clone(tail) }),
        }
        Ok(seq)
    }

    /// Queues `task` to run once every write queued before it is on the
    /// drive, and before any write queued after it; it counts as a write,
    /// whose number this returns. A failed task stops the group.
    pub fn queue_task(&self, task: Task) -> io::Result<u64> {
        let mut s = self.shared.lock();
        let seq = self.next(&mut s)?;
        // A task is upkeep nobody undoes: its failure stops the group.
        s.last_deferred = seq;
        s.order.push_back(Entry::Task(task));
        Ok(seq)
    }

    /// The number of the last write queued.
    pub fn last_queued(&self) -> u64 {
        self.shared.lock().queued
    }

    /// Whether every write queued so far is on the drive.
    pub fn settled(&self) -> bool {
        let s = self.shared.lock();
        s.synced >= s.queued && s.failed.is_none()
    }

    /// Waits until write number `seq` is on the drive, leading a sync when
    /// none is under way; the failure that refused it otherwise.
    pub fn wait(&self, seq: u64) -> io::Result<()> {
        let mut s = self.shared.lock();
        loop {
            if let Some(outcome) = s.outcome(seq) {
                return outcome;
            }
            if s.leading {
                s.waiters.push((seq, std::thread::current()));
                drop(s);
                // Woken by the batch that decides `seq`, or to lead the
                // next; a wake-up for another reason only looks again.
                std::thread::park();
                s = self.shared.lock();
                let me = std::thread::current().id();
                s.waiters.retain(|(_, t)| t.id() != me);
                continue;
            }
            s.leading = true;
            drop(s);
            lead(&self.shared);
            s = self.shared.lock();
        }
    }

    /// Waits until every write queued so far is on the drive.
    pub fn wait_all(&self) -> io::Result<()> {
        let seq = self.shared.lock().last_live();
        self.wait(seq)
    }

    /// What waits for every write queued so far.
    pub fn ticket(self: &Arc<Self>) -> Durable {
        Durable { group: Some(Arc::clone(self)), seq: self.shared.lock().last_live() }
    }

    /// Asks for a sync of what is queued to start now, on the group's
    /// thread, while the caller goes on (`wait` then finds it under way).
    pub fn kick(&self) {
        let mut s = self.shared.lock();
        if s.queued > s.synced && s.failed.is_none() {
            s.kicked = true;
            self.start_thread(&mut s);
            self.shared.changed.notify_all();
        }
    }

    /// Calls `notice` once write number `seq` is on the drive (at once when
    /// it is), or with the failure that refused it. The caller never leads
    /// the sync: a callback's caller is a server's worker thread, which a
    /// slow drive's sync would hold from every other request it serves.
    pub fn notify(&self, seq: u64, notice: Notice) {
        let mut s = self.shared.lock();
        if let Some(outcome) = s.outcome(seq) {
            drop(s);
            return notice(outcome);
        }
        s.notices.push((seq, notice));
        self.start_thread(&mut s);
        self.shared.changed.notify_all();
    }

    fn start_thread(&self, s: &mut State) {
        if s.thread_started {
            return;
        }
        s.thread_started = true;
        let shared = Arc::clone(&self.shared);
        let started = std::thread::Builder::new().name("brintdb-log-sync".into()).spawn(move || run_thread(&shared));
        match started {
            Ok(thread) => *self.thread.lock().unwrap_or_else(|e| e.into_inner()) = Some(thread),
            // Without the thread, a callback would wait for the next writer
            // who waits in person: the group stops and tells them all.
            Err(e) => s.failed = Some(Failure { kind: e.kind(), why: format!("{e} (starting the thread that syncs the logs)") }),
        }
    }

    /// While the guard lives, a write does not wait for its sync: the caller
    /// takes a [`Durable`] afterwards (`ticket`) and waits for that once it
    /// has let go of the writer's lock.
    pub fn defer(&self) -> Deferring<'_> {
        self.shared.deferring.fetch_add(1, Ordering::SeqCst);
        Deferring(self)
    }

    /// Whether a write now leaves its sync to its caller (`defer`).
    pub fn deferring(&self) -> bool {
        self.shared.deferring.load(Ordering::SeqCst) > 0
    }

    pub fn stats(&self) -> SyncStats {
        SyncStats {
            syncs: self.shared.syncs.load(Ordering::Relaxed),
            batches: self.shared.batches.load(Ordering::Relaxed),
            writes: self.shared.writes.load(Ordering::Relaxed),
        }
    }
}

/// A writer's scope of writes that leave their sync to it (`SyncGroup::defer`).
pub struct Deferring<'a>(&'a SyncGroup);

impl Drop for Deferring<'_> {
    fn drop(&mut self) {
        self.0.shared.deferring.fetch_sub(1, Ordering::SeqCst);
    }
}

impl Drop for SyncGroup {
    /// Ends the group's thread. Writes still queued are left unsynced: a
    /// database closes its logs only after their writes were waited for.
    fn drop(&mut self) {
        self.shared.lock().stop = true;
        self.shared.changed.notify_all();
        if let Some(thread) = self.thread.lock().unwrap_or_else(|e| e.into_inner()).take() {
            let _ = thread.join();
        }
    }
}

/// The group's thread: it leads while callbacks wait or a sync was asked
/// to start, and sleeps otherwise.
fn run_thread(shared: &Shared) {
    let mut s = shared.lock();
    loop {
        if s.stop {
            return;
        }
        let wanted = s.queued > s.synced && s.failed.is_none() && (s.kicked || !s.notices.is_empty());
        if wanted && !s.leading {
            s.leading = true;
            s.kicked = false;
            drop(s);
            lead(shared);
            s = shared.lock();
            continue;
        }
        s = shared.changed.wait(s).unwrap_or_else(|e| e.into_inner());
    }
}

/// How a batch ended.
enum Ended {
    Synced,
    /// A write failed where every write from `from` on undoes itself.
    Refused { from: u64, failure: Failure },
    Stopped(Failure),
}

/// One sync for every write queued so far, by the caller, which set
/// `leading`: each log's queued frames written and synced, and each task
/// run, in write order. Then the synced number moves past them (or the
/// writes are refused, or the group stops), the waiters wake and the
/// callbacks that are due are called.
fn lead(shared: &Shared) {
    let (entries, through, from, last_deferred) = {
        let mut s = shared.lock();
        (std::mem::take(&mut s.order), s.queued, s.synced, s.last_deferred)
    };
    let ended = run_batch(shared, entries, last_deferred);
    let due = {
        let mut s = shared.lock();
        s.leading = false;
        match ended {
            Ended::Synced => s.synced = s.synced.max(through),
            Ended::Refused { from, failure } => {
                // Those writes are done with: the refusal is their outcome.
                s.synced = s.synced.max(through);
                s.refused = Some((from, through, failure));
            }
            Ended::Stopped(failure) => {
                s.failed.get_or_insert(failure);
            }
        }
        let notices = std::mem::take(&mut s.notices);
        let (due, waiting): (Vec<_>, Vec<_>) = notices
            .into_iter()
            .map(|(seq, notice)| (seq, notice, s.outcome(seq)))
            .partition(|(_, _, outcome)| outcome.is_some());
        s.notices = waiting.into_iter().map(|(seq, notice, _)| (seq, notice)).collect();
        (due, wake(&mut s))
    };
    let (due, woken) = due;
    shared.batches.fetch_add(1, Ordering::Relaxed);
    shared.writes.fetch_add(through.saturating_sub(from), Ordering::Relaxed);
    for thread in woken {
        thread.unpark();
    }
    shared.changed.notify_all();
    for (_, notice, outcome) in due {
        if let Some(outcome) = outcome {
            notice(outcome);
        }
    }
}

/// The waiting threads a batch that just ended wakes: those whose write it
/// decided, and, when none of them is left to lead, the waiter of the
/// earliest write still to sync, which leads the next batch.
fn wake(s: &mut State) -> Vec<Thread> {
    let waiters = std::mem::take(&mut s.waiters);
    let (decided, mut left): (Vec<_>, Vec<_>) = waiters.into_iter().partition(|(seq, _)| s.outcome(*seq).is_some());
    let mut woken: Vec<Thread> = decided.into_iter().map(|(_, t)| t).collect();
    if !left.is_empty() && !s.leading {
        left.sort_by_key(|(seq, _)| *seq);
        woken.push(left.remove(0).1);
    }
    s.waiters = left;
    woken
}

/// Writes and syncs the entries in order; see [`Ended`].
fn run_batch(shared: &Shared, entries: VecDeque<Entry>, last_deferred: u64) -> Ended {
    // The logs this batch wrote to, each as it was before (its length, its
    // frames written): a batch that fails takes its writes off them again.
    let mut written: Vec<(TailRef, u64, u64)> = Vec::new();
    let mut entries = entries.into_iter();
    while let Some(entry) = entries.next() {
        let failed = match entry {
            Entry::Task(task) => match task() {
                Ok(()) => continue,
                Err(e) => Failure { kind: e.kind(), why: e.to_string() },
            },
            Entry::Log { from, through, tail } => match write_and_sync(shared, &tail, through, &mut written) {
                Ok(()) => continue,
                Err(Step::Sync(failure)) => failure,
                Err(Step::Write(failure)) => {
                    // Its writers, who still hold the database, undo theirs;
                    // nothing was queued behind them.
                    if last_deferred < from && entries.next().is_none() {
                        let this: Vec<_> = written.iter().filter(|(w, ..)| Arc::ptr_eq(w, &tail)).cloned().collect();
                        undo(&this);
                        return Ended::Refused { from, failure };
                    }
                    failure
                }
            },
        };
        undo(&written);
        return Ended::Stopped(failed);
    }
    Ended::Synced
}

/// Where a log's part of a batch failed.
enum Step {
    Write(Failure),
    Sync(Failure),
}

fn write_and_sync(shared: &Shared, tail: &TailRef, through: u64, written: &mut Vec<(TailRef, u64, u64)>) -> Result<(), Step> {
    let (file, path) = {
        let mut t = tail::lock(tail);
        if !written.iter().any(|(w, ..)| Arc::ptr_eq(w, tail)) {
            written.push((Arc::clone(tail), t.len, t.written_total));
        }
        let wrote = t.write_queued_through(through).map_err(|e| Step::Write(failure(e, "writing", &t.path)))?;
        if !wrote {
            return Ok(());
        }
        (Arc::clone(&t.file), t.path.clone())
    };
    // The acknowledged records must survive a crash.
    file.sync_data().map_err(|e| Step::Sync(failure(e, "syncing", &path)))?;
    shared.syncs.fetch_add(1, Ordering::Relaxed);
    Ok(())
}

fn failure(e: io::Error, doing: &str, path: &std::path::Path) -> Failure {
    Failure { kind: e.kind(), why: format!("{e} ({doing} {})", path.display()) }
}

/// Cuts every log a failed batch wrote to back to its length before it,
/// each cut synced: none of the batch's writes was acknowledged, and an
/// open must not find them. A cut that fails leaves them, as a crash may.
fn undo(written: &[(TailRef, u64, u64)]) {
    for (tail, len, written_total) in written {
        tail::lock(tail).take_back(*len, *written_total);
    }
}

/// What an acknowledgment waits for: every write its caller made (and every
/// write before them) on the drive.
#[must_use = "a write is durable only once its ticket was waited for"]
pub struct Durable {
    group: Option<Arc<SyncGroup>>,
    seq: u64,
}

impl std::fmt::Debug for Durable {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("Durable").field("seq", &self.seq).finish()
    }
}

impl Durable {
    /// Nothing to wait for: a database whose logs do not sync, or writes that
    /// were made durable before they returned.
    pub fn now() -> Durable {
        Durable { group: None, seq: 0 }
    }

    /// Whether `wait` would return at once: the writes are on the drive, or
    /// their failure is known.
    pub fn ready(&self) -> bool {
        self.group.as_ref().is_none_or(|g| g.shared.lock().outcome(self.seq).is_some())
    }

    /// Waits for the writes, leading their sync when none is under way.
    pub fn wait(&self) -> io::Result<()> {
        match &self.group {
            Some(group) => group.wait(self.seq),
            None => Ok(()),
        }
    }

    /// Calls `notice` once the writes are on the drive, from the thread that
    /// synced them (at once when they are), without blocking the caller.
    pub fn on_durable(self, notice: impl FnOnce(io::Result<()>) + Send + 'static) {
        match &self.group {
            Some(group) => group.notify(self.seq, Box::new(notice)),
            None => notice(Ok(())),
        }
    }
}
