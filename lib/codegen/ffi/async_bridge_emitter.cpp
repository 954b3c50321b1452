// The completion bridge of the asynchronous exports: the callback type and
// its slot, the count of a handle's jobs that close waits for, the
// registration export, delivery, the one lazily started worker thread and
// the queueing of a handle's reads and writes on it.

#include <codegen/ffi/async_bridge_emitter.hpp>

#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::ffi {

// Returns fixed Rust text in which the registration export's symbol is the sole substitution. A
// job flows from `queue_read` or `queue_write` into `queue_job`, which takes a ticket on the
// caller's thread and hands a closure to the worker; the closure stores a `Delivery`, and
// `deliver` fires it. The ticket travels along and is dropped after the callback returns, so a
// closing handle also waits for the callback. If queueing fails, the dropped closure releases the
// ticket, and the error completion fires on the caller's thread.
std::string emit_async_bridge(const FfiContext& ctx) {
    // Suppose a write W and a read R are queued. W's delivery is stored with its sync pending, so
    // `deliver(false)` stops at the front; R runs next, and its delivery stays behind W even if it
    // is ready. With the queue empty, `deliver(true)` waits for W's sync, then fires W and R.
    // `synced.and(outcome)` lets a sync error replace W's successful result. Each delivery is
    // popped in its own short borrow of the `RefCell`, which has ended before the callback runs.
    // The worker may block in `recv` just when no delivery is pending, or a finished write could
    // go unreported.
    return rust::fill(R"rs(
/// The completion callback. `status` is 0 on success, with `payload` and
/// `payload_len` the JSON result, or null for a result that is void or
/// absent; otherwise a positive `BRINTDB_ERR_*` code, the values
/// `brintdb_error_code` returns, with `payload` the UTF-8 error message. The
/// callback copies what it needs and frees a non-null `payload` with
/// `brintdb_free_buffer`, as a synchronous out-buffer.
pub type BrintCompletion = extern "C" fn(token: u64, status: i32, payload: *mut u8, payload_len: usize);

/// The process-wide completion callback's address, 0 when none is
/// registered; an atomic word, so the worker loads it without a lock.
static COMPLETION_CB: AtomicUsize = AtomicUsize::new(0);

/// What an asynchronous job delivers: a JSON payload (none for an absent
/// result), or an error code with its message.
type Outcome = Result<Option<Vec<u8>>, (i32, String)>;

thread_local! {
    /// Set on the worker thread, where `brintdb_close` cannot wait for the
    /// jobs queued behind the one that is running.
    static ON_WORKER: Cell<bool> = const { Cell::new(false) };
}

/// One job of a handle, counted from before it is queued until after its
/// completion has fired, so that `brintdb_close` can wait for it; it keeps
/// the handle's memory alive meanwhile. Dropping it, run or not, ends the
/// count.
struct JobTicket(Arc<Db>);

impl JobTicket {
    /// # Safety
    /// `db` is a live handle from `brintdb_open`.
    unsafe fn issue(db: *mut Db) -> JobTicket {
        let db = unsafe { Db::share(db) };
        *db.jobs.lock().unwrap_or_else(PoisonError::into_inner) += 1;
        JobTicket(db)
    }
}

impl Drop for JobTicket {
    fn drop(&mut self) {
        let mut jobs = self.0.jobs.lock().unwrap_or_else(PoisonError::into_inner);
        *jobs -= 1;
        if *jobs == 0 {
            self.0.idle.notify_all();
        }
    }
}

const _: fn() = || {
    fn assert_send_sync<T: Send + Sync>() {}
    assert_send_sync::<Db>();
};

/// Registers, or clears with a null pointer, the process-wide completion
/// callback. Register it once before issuing asynchronous operations: an
/// outcome delivered while none is registered is dropped.
///
/// # Safety
/// A non-null `cb` must be a valid C function that stays valid for as long
/// as asynchronous operations may complete.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $set_completion_callback$(cb: Option<BrintCompletion>) {
    let address = match cb {
        Some(cb) => cb as usize,
        None => 0,
    };
    COMPLETION_CB.store(address, Ordering::SeqCst);
}

/// The registered completion callback, if any.
fn load_completion_cb() -> Option<BrintCompletion> {
    let address = COMPLETION_CB.load(Ordering::SeqCst);
    if address == 0 {
        None
    } else {
        Some(unsafe { std::mem::transmute::<usize, BrintCompletion>(address) })
    }
}

/// Delivers an operation's outcome to the registered callback on this
/// thread: success as status 0 with its JSON payload (none for a void or
/// absent result), an error as its code with the message as payload. A
/// payload's capacity equals its length; the receiver frees it with
/// `brintdb_free_buffer`.
fn fire_completion(token: u64, outcome: Result<Option<Vec<u8>>, (i32, String)>) {
    let Some(cb) = load_completion_cb() else {
        return;
    };
    let (status, bytes) = match outcome {
        Ok(bytes) => (0, bytes),
        Err((code, message)) => (code, Some(message.into_bytes())),
    };
    match bytes {
        Some(bytes) => {
            let block = bytes.into_boxed_slice();
            let len = block.len();
            cb(token, status, Box::into_raw(block) as *mut u8, len);
        }
        None => cb(token, status, ptr::null_mut(), 0),
    }
}

/// The job queue of the single background worker "brintdb-async", started on
/// the first asynchronous operation and kept for the life of the process.
/// Each job runs under its own guard, so a panic that escapes one cannot end
/// the worker and strand the jobs behind it.
///
/// A write's job lets go of the handle with its sync still to come; its
/// completion, and every one queued after it, waits in the worker's
/// deliveries, in queue order, until the write is on the drive. The worker
/// runs the jobs queued meanwhile first, so that their writes share the
/// sync, and waits for it only when it has nothing else to run.
fn async_executor() -> &'static Mutex<Sender<Box<dyn FnOnce() + Send>>> {
    static EXECUTOR: OnceLock<Mutex<Sender<Box<dyn FnOnce() + Send>>>> = OnceLock::new();
    EXECUTOR.get_or_init(|| {
        let (tx, rx) = mpsc::channel::<Box<dyn FnOnce() + Send>>();
        let _ = thread::Builder::new().name("brintdb-async".to_string()).spawn(move || {
            ON_WORKER.with(|on| on.set(true));
            loop {
                let next = match DELIVERIES.with(|d| d.borrow().is_empty()) {
                    true => rx.recv().map_err(|_| mpsc::TryRecvError::Disconnected),
                    false => rx.try_recv(),
                };
                match next {
                    Ok(job) => {
                        let _ = catch_unwind(AssertUnwindSafe(job));
                        deliver(false);
                    }
                    Err(mpsc::TryRecvError::Empty) => deliver(true),
                    Err(mpsc::TryRecvError::Disconnected) => {
                        deliver(true);
                        break;
                    }
                }
            }
        });
        Mutex::new(tx)
    })
}

/// A completion waiting on the worker for the writes it follows.
struct Delivery {
    token: u64,
    outcome: Outcome,
    durable: Durable,
    ticket: JobTicket,
}

thread_local! {
    /// The worker's completions not yet fired, in queue order.
    static DELIVERIES: std::cell::RefCell<std::collections::VecDeque<Delivery>> = const {
        std::cell::RefCell::new(std::collections::VecDeque::new())
    };
}

/// Fires, in queue order, the worker's completions whose writes are on the
/// drive (a failed sync fails the write's); with `wait`, every one, waiting
/// for their syncs.
fn deliver(wait: bool) {
    loop {
        let front = DELIVERIES.with(|d| {
            let mut d = d.borrow_mut();
            let ready = d.front().is_some_and(|f| wait || f.durable.ready());
            if ready { d.pop_front() } else { None }
        });
        let Some(Delivery { token, outcome, durable, ticket }) = front else { return };
        let synced = durable.wait().map_err(|e| (BRINTDB_ERR_IO, e.to_string()));
        fire_completion(token, synced.and(outcome));
        drop(ticket);
    }
}

/// Queues a job on the asynchronous worker; `false` when it was not queued
/// (the worker could not be started, or the queue's lock is poisoned), and
/// the job is then dropped without running.
fn spawn_async<F: FnOnce() + Send + 'static>(f: F) -> bool {
    match async_executor().lock() {
        Ok(tx) => tx.send(Box::new(f)).is_ok(),
        Err(_) => false,
    }
}

/// Queues `job` for the handle and completes `token` with the outcome it
/// returns (once the writes it made are on the drive, as its durability
/// says), a caught panic, or the handle's closing. The completion fires
/// after the handle's lock is released, so a callback may call the library
/// again, and after every completion queued before it.
///
/// # Safety
/// `db` is a live handle from `brintdb_open`.
unsafe fn queue_job(db: *mut Db, token: u64, job: impl FnOnce(&Db) -> (Outcome, Durable) + Send + 'static) {
    let ticket = unsafe { JobTicket::issue(db) };
    let queued = spawn_async(move || {
        let (outcome, durable) = match catch_engine(|| job(&ticket.0)) {
            Ok(done) => done,
            Err(p) => (Err(panic_error(p)), Durable::now()),
        };
        DELIVERIES.with(|d| d.borrow_mut().push_back(Delivery { token, outcome, durable, ticket }));
    });
    if !queued {
        fire_completion(token, Err((BRINTDB_ERR_IO, "async worker unavailable".to_string())));
    }
}

/// Queues a read, run under the handle's shared lock.
///
/// # Safety
/// As `queue_job`.
unsafe fn queue_read(db: *mut Db, token: u64, job: impl FnOnce(&Database) -> Outcome + Send + 'static) {
    unsafe {
        queue_job(db, token, move |db| match db.read() {
            Some(db) => (job(&db), Durable::now()),
            None => (Err((BRINTDB_ERR_INVALID_ARG, "db handle is closed".to_string())), Durable::now()),
        })
    }
}

/// Queues a write, run under the handle's exclusive lock with its sync put
/// off: the worker lets go of the lock and runs the jobs queued behind it,
/// whose writes share the sync, before the completion fires.
///
/// # Safety
/// As `queue_job`.
unsafe fn queue_write(db: *mut Db, token: u64, job: impl FnOnce(&mut Database) -> Outcome + Send + 'static) {
    unsafe {
        queue_job(db, token, move |db| match db.write() {
            Some(mut db) => db.defer_sync(job),
            None => (Err((BRINTDB_ERR_INVALID_ARG, "db handle is closed".to_string())), Durable::now()),
        })
    }
}
)rs",
                      {{"set_completion_callback", ctx.symbol("set_completion_callback")}});
}

}  // namespace brintdb::codegen::ffi
