//! A compaction's rewrite as a store's maintenance drives it: the steps a
//! rewrite offers ([`Rewrite`], which `brintdb-compaction` implements), its
//! build run on a thread of its own beside the writer ([`Beside`]), and
//! where the exchange moves each row ([`Renumbering`]).
//!
//! The build reads only rows the keep set was taken from, which no write
//! changes, so the writer goes on meanwhile; the catch-up of the rows it
//! wrote since and the exchange run under the writer, which holds it only
//! for those.

use std::fmt;
use std::io;
use std::sync::Arc;
use std::sync::atomic::{AtomicBool, Ordering};


/// The steps of one model's rewrite. `Sync` as the store that holds it is:
/// a server shares its database between threads.
pub trait Rewrite: Send + Sync {
    /// Rows of the old files the keep set was taken from.
    fn rows(&self) -> usize;
    /// The old rows kept, ascending (once built).
    fn kept(&self) -> &[usize];
    /// Copies the kept rows into the new files; `cancel` stops it early,
    /// with an error.
    fn build(&mut self, cancel: &AtomicBool) -> io::Result<()>;
    /// Appends the old rows written since the keep set was taken, up to
    /// `to`, as they are. The writer must not write meanwhile.
    fn catch_up(&mut self, to: usize) -> io::Result<()>;
    /// Puts the new files in place of the old ones and returns what is left
    /// of the old ones: dropping it closes and removes them, which the
    /// store does off the writer's path once it reopened its files. On an
    /// error the old files are in place, as they were.
    fn exchange(self: Box<Self>) -> io::Result<Box<dyn Send>>;
    /// `exchange`, but the sync that makes the exchange itself survive a
    /// power loss is handed back as a job (none when nothing is synced),
    /// for the caller to run before anything relies on the new files.
    fn exchange_leaving_its_sync(self: Box<Self>) -> io::Result<(Box<dyn Send>, Option<crate::files::file_io::SyncJob>)> {
        self.exchange().map(|old| (old, None))
    }
}

/// A built rewrite, ready for its catch-up and exchange.
pub struct Built {
    pub rewrite: Box<dyn Rewrite>,
    pub outcome: io::Result<()>,
    /// For each old row the keep set was taken from, its new row
    /// (`usize::MAX` for a row not kept).
    pub new_rows: Vec<usize>,
}

impl Built {
    fn of(mut rewrite: Box<dyn Rewrite>, cancel: &AtomicBool) -> Built {
        // A build that panics (on a value it cannot read) fails the
        // compaction, not the write that exchanges it.
        let built = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| rewrite.build(cancel)));
        let outcome = built.unwrap_or_else(|_| Err(io::Error::other("the rewrite's build panicked")));
        let new_rows = if outcome.is_ok() { new_rows(rewrite.kept(), rewrite.rows()) } else { Vec::new() };
        Built { rewrite, outcome, new_rows }
    }
}

/// For each of `rows` old rows, its rank among `kept` (ascending), or
/// `usize::MAX`.
fn new_rows(kept: &[usize], rows: usize) -> Vec<usize> {
    let mut table = vec![usize::MAX; rows];
    for (rank, &row) in kept.iter().enumerate() {
        table[row] = rank;
    }
    table
}

#[derive(Default)]
struct Progress {
    done: AtomicBool,
    cancel: AtomicBool,
}

/// A rewrite whose build runs on a thread of its own, or ran at once where
/// no thread can be had (the browser) or none was asked for.
pub struct Beside {
    progress: Arc<Progress>,
    thread: Option<std::thread::JoinHandle<Built>>,
    built: Option<Built>,
}

impl fmt::Debug for Beside {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Beside").field("ready", &self.ready()).finish()
    }
}

impl Beside {
    /// Starts building `rewrite`: on a thread of its own with `background`.
    pub fn start(rewrite: Box<dyn Rewrite>, background: bool) -> Beside {
        let progress = Arc::<Progress>::default();
        if background {
            match spawn(rewrite, Arc::clone(&progress)) {
                Ok(thread) => return Beside { progress, thread: Some(thread), built: None },
                Err(rewrite) => return Beside::at_once(rewrite, progress),
            }
        }
        Beside::at_once(rewrite, progress)
    }

    fn at_once(rewrite: Box<dyn Rewrite>, progress: Arc<Progress>) -> Beside {
        let built = Built::of(rewrite, &progress.cancel);
        progress.done.store(true, Ordering::Release);
        Beside { progress, thread: None, built: Some(built) }
    }

    /// Whether the build has finished (well or not): taking it costs no wait.
    #[inline]
    pub fn ready(&self) -> bool {
        self.progress.done.load(Ordering::Acquire)
    }

    /// The built rewrite, once its build has finished.
    pub fn wait(mut self) -> Built {
        if let Some(built) = self.built.take() {
            return built;
        }
        let thread = self.thread.take().expect("a rewrite is built at once or on its thread");
        match thread.join() {
            Ok(built) => built,
            Err(panic) => std::panic::resume_unwind(panic),
        }
    }
}

impl Drop for Beside {
    /// A store that goes away, or drops the rewrite, stops its build and
    /// waits for it: the rewrite removes what it built.
    fn drop(&mut self) {
        self.progress.cancel.store(true, Ordering::Relaxed);
        if let Some(thread) = self.thread.take() {
            let _ = thread.join();
        }
    }
}

/// Builds `rewrite` on a thread of its own; hands it back when no thread can
/// be started.
#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
fn spawn(rewrite: Box<dyn Rewrite>, progress: Arc<Progress>) -> Result<std::thread::JoinHandle<Built>, Box<dyn Rewrite>> {
    // The closure goes with a failed start; the rewrite comes back through this.
    let slot = Arc::new(std::sync::Mutex::new(Some(rewrite)));
    let theirs = Arc::clone(&slot);
    let started = std::thread::Builder::new().name("brintdb-compaction".into()).spawn(move || {
        let rewrite = theirs.lock().unwrap_or_else(|e| e.into_inner()).take().expect("the rewrite to build");
        let built = Built::of(rewrite, &progress.cancel);
        progress.done.store(true, Ordering::Release);
        built
    });
    started.map_err(|_| slot.lock().unwrap_or_else(|e| e.into_inner()).take().expect("the rewrite a failed start left"))
}

/// The browser's one worker has no threads to hand the build to.
#[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
fn spawn(rewrite: Box<dyn Rewrite>, _progress: Arc<Progress>) -> Result<std::thread::JoinHandle<Built>, Box<dyn Rewrite>> {
    Err(rewrite)
}

/// The old files of an exchange, released on a thread of their own: the
/// file system frees a file's data at its last close, which would
/// otherwise fall on the writer. The next compaction, and the store's drop,
/// wait for it.
#[derive(Default)]
pub struct Release {
    thread: Option<std::thread::JoinHandle<()>>,
}

impl fmt::Debug for Release {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Release").field("running", &self.thread.is_some()).finish()
    }
}

impl Release {
    /// Starts dropping `old`, after waiting for the release before it.
    pub fn start(&mut self, old: Box<dyn Send>) {
        self.wait();
        self.thread = release_beside(old);
    }

    /// Waits for the release under way, if any.
    pub fn wait(&mut self) {
        if let Some(thread) = self.thread.take() {
            let _ = thread.join();
        }
    }
}

impl Drop for Release {
    fn drop(&mut self) {
        self.wait();
    }
}

#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
fn release_beside(old: Box<dyn Send>) -> Option<std::thread::JoinHandle<()>> {
    // As in `spawn`: a failed start hands the files back, dropped here.
    let slot = Arc::new(std::sync::Mutex::new(Some(old)));
    let theirs = Arc::clone(&slot);
    let started = std::thread::Builder::new().name("brintdb-release".into()).spawn(move || {
        drop(theirs.lock().unwrap_or_else(|e| e.into_inner()).take());
    });
    if started.is_err() {
        drop(slot.lock().unwrap_or_else(|e| e.into_inner()).take());
    }
    started.ok()
}

#[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
fn release_beside(old: Box<dyn Send>) -> Option<std::thread::JoinHandle<()>> {
    drop(old);
    None
}

/// Where the exchange moved each row: an old row below `rows` (the rows the
/// keep set was taken from) to its entry of `new_rows`, a row written since
/// to its place after the `kept` rows. `None` for a row not kept.
#[derive(Clone, Copy)]
pub struct Renumbering<'a> {
    pub new_rows: &'a [usize],
    pub rows: usize,
    pub kept: usize,
}

impl Renumbering<'_> {
    #[inline]
    pub fn of(&self, old: usize) -> Option<usize> {
        match self.new_rows.get(old) {
            Some(&new) => (new != usize::MAX).then_some(new),
            None => old.checked_sub(self.rows).map(|since| self.kept + since),
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn rows_move_to_their_rank_among_the_kept_then_past_them() {
        let table = new_rows(&[3, 7, 9], 10);
        let moved = Renumbering { new_rows: &table, rows: 10, kept: 3 };
        let got: Vec<Option<usize>> = [0, 3, 7, 9, 10, 12].into_iter().map(|r| moved.of(r)).collect();
        assert_eq!(got, [None, Some(0), Some(1), Some(2), Some(3), Some(5)]);
    }
}
