//! The upkeep of a database shared between threads that no commit can run.
//!
//! A concurrent commit applies while its own read snapshot is still
//! registered, and every other transaction under way holds one too, so the
//! compaction a commit calls for is put off, and a rewrite built beside the
//! writer waits. Once the writers go quiet nothing would come back for it:
//! [`IdleUpkeep`] looks every [`IDLE_LOOK`] for a moment when no thread
//! holds the database, and runs then the maintenance nothing waits for (a
//! built rewrite exchanged, a compaction that is due started beside the
//! writer). Each store still refuses while a snapshot lives.
//!
//! It holds the database only while it looks (through a weak reference in
//! between), and is stopped and waited for when the last handle goes, before
//! that handle's reference: the database is then dropped, and its directory
//! lock released, on the thread that dropped the handle.

use std::sync::{Arc, Condvar, Mutex, PoisonError, RwLock, Weak};
use std::thread::JoinHandle;
use std::time::Duration;

use crate::model::TxDatabase;

/// How often the upkeep looks for an idle moment.
pub const IDLE_LOOK: Duration = Duration::from_millis(50);

/// The thread that runs a shared database's upkeep while it is idle.
#[derive(Default)]
pub struct IdleUpkeep {
    stop: Arc<(Mutex<bool>, Condvar)>,
    thread: Option<JoinHandle<()>>,
}

impl IdleUpkeep {
    /// Starts looking after `db`. Where no thread can be started (the
    /// browser), nothing looks: the commits' own maintenance is all there is.
    pub fn start<D: TxDatabase + Send + Sync + 'static>(db: &Arc<RwLock<D>>) -> IdleUpkeep {
        let stop = Arc::<(Mutex<bool>, Condvar)>::default();
        let (theirs, db) = (Arc::clone(&stop), Arc::downgrade(db));
        let thread = std::thread::Builder::new().name("brintdb-upkeep".into()).spawn(move || look(&db, &theirs));
        IdleUpkeep { stop, thread: thread.ok() }
    }
}

fn look<D: TxDatabase>(db: &Weak<RwLock<D>>, stop: &(Mutex<bool>, Condvar)) {
    let (stopped, wake) = stop;
    loop {
        let guard = stopped.lock().unwrap_or_else(PoisonError::into_inner);
        let (guard, _) = wake.wait_timeout_while(guard, IDLE_LOOK, |stopped| !*stopped).unwrap_or_else(PoisonError::into_inner);
        if *guard {
            return;
        }
        drop(guard);
        let Some(db) = db.upgrade() else { return };
        // A thread that holds the database is not idle; a poisoned lock is
        // left to the handles, which recover it.
        if let Ok(mut db) = db.try_write() {
            for s in db.stores() {
                s.maintain_files_in_background();
            }
        }
    }
}

impl Drop for IdleUpkeep {
    fn drop(&mut self) {
        let (stopped, wake) = &*self.stop;
        *stopped.lock().unwrap_or_else(PoisonError::into_inner) = true;
        wake.notify_all();
        if let Some(thread) = self.thread.take() {
            let _ = thread.join();
        }
    }
}
