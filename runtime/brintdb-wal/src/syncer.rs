//! A thread that syncs one log file while its owner goes on working, so a
//! transaction's intent reaches the drive while the transaction stages its
//! rows rather than before.

use brintdb_storage::fs::File;
use std::io;
use std::sync::{Arc, Condvar, Mutex, MutexGuard};
use std::thread::JoinHandle;

#[derive(Default)]
struct State {
    /// Syncs asked for, counted from the start.
    requested: u64,
    /// Syncs asked for up to this count are being synced or done.
    started: u64,
    /// Syncs asked for up to this count have finished.
    done: u64,
    /// The first failed sync not yet reported by `wait`.
    failed: Option<io::Error>,
    stop: bool,
}

type Shared = Arc<(Mutex<State>, Condvar)>;

fn lock(shared: &Shared) -> MutexGuard<'_, State> {
    shared.0.lock().unwrap_or_else(|e| e.into_inner())
}

pub(crate) struct Syncer {
    shared: Shared,
    file: Arc<File>,
    thread: Option<JoinHandle<()>>,
}

impl Syncer {
    /// Starts the thread over a handle of its own to `file`.
    pub(crate) fn start(file: &File) -> io::Result<Syncer> {
        let file = Arc::new(file.try_clone()?);
        let shared: Shared = Arc::new((Mutex::new(State::default()), Condvar::new()));
        let (theirs, their_file) = (Arc::clone(&shared), Arc::clone(&file));
        let thread = std::thread::Builder::new().name("brintdb-log-sync".into()).spawn(move || run(&their_file, &theirs))?;
        Ok(Syncer { shared, file, thread: Some(thread) })
    }

    /// Asks for a sync of everything written to the file so far.
    pub(crate) fn request(&self) {
        let mut state = lock(&self.shared);
        state.requested += 1;
        self.shared.1.notify_all();
    }

    /// Waits until every sync asked for so far has finished; the first that
    /// failed since the last wait is returned.
    /// A sync the thread has not begun yet is run here instead: when the
    /// work it was to overlap was short, waiting for the thread to wake
    /// would only add to the wait.
    pub(crate) fn wait(&self) -> io::Result<()> {
        let mut state = lock(&self.shared);
        while state.done < state.requested {
            if state.started < state.requested {
                let target = state.requested;
                state.started = target;
                drop(state);
                let synced = self.file.sync_data();
                state = lock(&self.shared);
                finish(&mut state, target, synced);
                self.shared.1.notify_all();
            } else {
                state = self.shared.1.wait(state).unwrap_or_else(|e| e.into_inner());
            }
        }
        match state.failed.take() {
            Some(e) => Err(e),
            None => Ok(()),
        }
    }
}

fn run(file: &File, shared: &Shared) {
    loop {
        let target = {
            let mut state = lock(shared);
            while state.requested == state.started && !state.stop {
                state = shared.1.wait(state).unwrap_or_else(|e| e.into_inner());
            }
            if state.requested == state.started {
                return;
            }
            state.started = state.requested;
            state.requested
        };
        // One sync covers every request made before it starts.
        let synced = file.sync_data();
        let mut state = lock(shared);
        finish(&mut state, target, synced);
        shared.1.notify_all();
    }
}

/// Records a sync that covered every request up to `target`.
fn finish(state: &mut State, target: u64, synced: io::Result<()>) {
    state.done = state.done.max(target);
    if let Err(e) = synced {
        state.failed.get_or_insert(e);
    }
}

impl Drop for Syncer {
    /// Lets a sync in flight finish, then ends the thread.
    fn drop(&mut self) {
        lock(&self.shared).stop = true;
        self.shared.1.notify_all();
        if let Some(thread) = self.thread.take() {
            let _ = thread.join();
        }
    }
}
