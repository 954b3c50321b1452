// The completion bridge of the asynchronous exports: the callback type and
// its slot, the handle wrapper that crosses to the worker, the registration
// export, delivery, and the one lazily started worker thread.

#include <codegen/ffi/async_bridge_emitter.hpp>

#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::ffi {

std::string emit_async_bridge(const FfiContext& ctx) {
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

/// A handle pointer promised safe to touch from the single asynchronous
/// worker thread. `Db` is `Send`; what the wrapper adds is that accesses do
/// not overlap, which the threading contract gives.
struct SendDb(*mut Db);

unsafe impl Send for SendDb {}

impl SendDb {
    /// Reborrows the wrapped handle on the worker thread.
    ///
    /// # Safety
    /// While the job runs the worker is the handle's sole accessor: the
    /// caller neither uses nor closes it until the completion has fired.
    #[allow(clippy::mut_from_ref)]
    unsafe fn as_mut<'a>(&self) -> &'a mut Db {
        unsafe { &mut *self.0 }
    }
}

const _: fn() = || {
    fn assert_send<T: Send>() {}
    assert_send::<Db>();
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
fn async_executor() -> &'static Mutex<Sender<Box<dyn FnOnce() + Send>>> {
    static EXECUTOR: OnceLock<Mutex<Sender<Box<dyn FnOnce() + Send>>>> = OnceLock::new();
    EXECUTOR.get_or_init(|| {
        let (tx, rx) = mpsc::channel::<Box<dyn FnOnce() + Send>>();
        let _ = thread::Builder::new().name("brintdb-async".to_string()).spawn(move || {
            while let Ok(job) = rx.recv() {
                let _ = catch_unwind(AssertUnwindSafe(job));
            }
        });
        Mutex::new(tx)
    })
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
)rs",
                      {{"set_completion_callback", ctx.symbol("set_completion_callback")}});
}

}  // namespace brintdb::codegen::ffi
