//! Damage a read meets after the open: a stored value that does not decode
//! as its column's type (a bool byte that is neither 0 nor 1, an enum byte
//! past its variants, text that is not UTF-8), or a column read that fails.
//!
//! The reads of a record have no error path, so such a read stops with a
//! panic whose message names the column's file (relative to the data root)
//! and the row: "corrupt column {file}: invalid {what} at row {row}" for a
//! value that does not decode, and "Failed to read from column {file} at row
//! {row}: {error}" for a failed read. An open that meets such a value among
//! those it reads refuses with the same text ([`corrupt_message`],
//! [`unreadable_message`]).
//!
//! A caller that answers damage instead of stopping on it (an API server, a
//! language binding) runs the read inside [`catch`] or [`catch_future`].
//! There the same damage unwinds as a [`Damage`] value without running the
//! panic hook, so nothing is printed, and the caller tells it apart from
//! any other panic with [`damage_of`].

use std::any::Any;
use std::cell::Cell;
use std::fmt;
use std::future::Future;
use std::io;
use std::panic::{self, AssertUnwindSafe};
use std::pin::Pin;
use std::task::{Context, Poll};

/// Damage met by a read, as its message.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Damage {
    message: String,
}

impl Damage {
    pub fn message(&self) -> &str {
        &self.message
    }
}

impl fmt::Display for Damage {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.message)
    }
}

impl std::error::Error for Damage {}

/// The error a column's own read returns for a stored value that does not
/// decode: `InvalidData`, carrying what the value should have been, so a
/// read that knows the column's file can name it as damage.
#[derive(Debug)]
pub struct Undecodable {
    what: &'static str,
    detail: String,
}

impl fmt::Display for Undecodable {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.detail)
    }
}

impl std::error::Error for Undecodable {}

/// An `InvalidData` error for a stored value that is not a valid `what`.
#[cold]
pub(crate) fn undecodable(what: &'static str, detail: String) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidData, Undecodable { what, detail })
}

/// `e` with `context` in front of its message; a value that does not
/// decode stays one.
pub(crate) fn with_context(e: io::Error, context: std::fmt::Arguments<'_>) -> io::Error {
    match e.get_ref().and_then(|inner| inner.downcast_ref::<Undecodable>()) {
        Some(u) => undecodable(u.what, format!("{context}: {}", u.detail)),
        None => io::Error::new(e.kind(), format!("{context}: {e}")),
    }
}

thread_local! {
    /// How many [`catch`]es this thread is inside.
    static CATCHING: Cell<usize> = const { Cell::new(0) };
}

/// The text of damage at row `row` of the column in `file`, whose value is
/// not a valid `what`: what a read stops with, and an open refuses with.
#[cold]
pub fn corrupt_message(file: &str, what: &str, row: usize) -> String {
    format!("corrupt column {file}: invalid {what} at row {row}")
}

/// The text of a read of row `row` of the column in `file` that failed with
/// `e`: [`corrupt_message`] when the value did not decode.
#[cold]
pub fn unreadable_message(file: &str, row: usize, e: &io::Error) -> String {
    match e.get_ref().and_then(|inner| inner.downcast_ref::<Undecodable>()) {
        Some(u) => corrupt_message(file, u.what, row),
        None => format!("Failed to read from column {file} at row {row}: {e}"),
    }
}

/// Stops the read at row `row` of the column in `file`, whose value is not a
/// valid `what`.
#[cold]
#[inline(never)]
#[track_caller]
pub fn corrupt(file: &str, what: &str, row: usize) -> ! {
    raise(corrupt_message(file, what, row))
}

/// Stops the read at row `row` of the column in `file`, which failed with
/// `e`: as [`corrupt`] when the value did not decode.
#[cold]
#[inline(never)]
#[track_caller]
pub fn unreadable(file: &str, row: usize, e: io::Error) -> ! {
    raise(unreadable_message(file, row, &e))
}

/// `byte` when it is a discriminant of the enum `name` of `variants`
/// variants; any other stops the read as damage of row `row` of `file`.
#[inline(always)]
#[track_caller]
pub fn discriminant(byte: u8, file: &str, row: usize, name: &str, variants: u8) -> u8 {
    if byte < variants {
        return byte;
    }
    bad_discriminant(file, row, name)
}

/// Stops the read at row `row` of `file` on a byte that is no discriminant
/// of the enum `name`.
#[cold]
#[inline(never)]
#[track_caller]
pub fn bad_discriminant(file: &str, row: usize, name: &str) -> ! {
    corrupt(file, &format!("enum {name}"), row)
}

/// The text of a bounded-string slot ([`crate::decode::try_inline_str`]);
/// text that is not UTF-8 stops the read as damage of row `row` of `file`.
#[inline(always)]
#[track_caller]
pub fn inline_text<'a>(slot: &'a [u8], start: usize, prefix: usize, capacity: usize, file: &str, row: usize) -> &'a str {
    crate::decode::try_inline_str(slot, start, prefix, capacity).unwrap_or_else(|_| corrupt(file, "string text", row))
}

/// Stops a read with the damage `message`: quietly, as a [`Damage`], inside
/// [`catch`]; elsewhere as a panic with that message.
#[cold]
#[inline(never)]
#[track_caller]
pub fn raise(message: String) -> ! {
    if CATCHING.with(Cell::get) > 0 {
        // Unwinds without the panic hook: the catch answers, nothing prints.
        panic::resume_unwind(Box::new(Damage { message }))
    }
    panic!("{message}")
}

/// Marks this thread as inside a catch for as long as it lives, unwinding
/// included.
struct Catching;

impl Catching {
    fn enter() -> Self {
        CATCHING.with(|c| c.set(c.get() + 1));
        Catching
    }
}

impl Drop for Catching {
    fn drop(&mut self) {
        CATCHING.with(|c| c.set(c.get() - 1));
    }
}

/// `work`'s result, or the payload of its panic: damage a read met is a
/// [`Damage`] (see [`damage_of`]) and prints nothing; any other panic runs
/// the panic hook as usual.
pub fn catch<R>(work: impl FnOnce() -> R) -> Result<R, Box<dyn Any + Send>> {
    let _catching = Catching::enter();
    panic::catch_unwind(AssertUnwindSafe(work))
}

/// The damage a caught panic's payload carries, if it is damage.
pub fn damage_of(payload: &(dyn Any + Send)) -> Option<&Damage> {
    payload.downcast_ref::<Damage>()
}

/// [`catch`] over every poll of `future`.
pub fn catch_future<F: Future>(future: F) -> CatchFuture<F> {
    CatchFuture { future: Some(future) }
}

/// The future of [`catch_future`].
pub struct CatchFuture<F> {
    /// `None` once it has panicked: a future is never polled again after that.
    future: Option<F>,
}

impl<F: Future> Future for CatchFuture<F> {
    type Output = Result<F::Output, Box<dyn Any + Send>>;

    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Self::Output> {
        // SAFETY: the inner future is never moved out while pinned: it is
        // only polled in place or dropped in place.
        let this = unsafe { self.get_unchecked_mut() };
        let Some(future) = this.future.as_mut() else {
            panic!("CatchFuture polled after it completed");
        };
        // SAFETY: as above.
        let future = unsafe { Pin::new_unchecked(future) };
        match catch(|| future.poll(cx)) {
            Ok(Poll::Pending) => Poll::Pending,
            Ok(Poll::Ready(output)) => {
                this.future = None;
                Poll::Ready(Ok(output))
            }
            Err(payload) => {
                this.future = None;
                Poll::Ready(Err(payload))
            }
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn message(payload: Box<dyn Any + Send>) -> String {
        if let Some(d) = damage_of(&*payload) {
            return format!("damage: {d}");
        }
        match payload.downcast::<String>() {
            Ok(text) => *text,
            Err(payload) => payload.downcast_ref::<&str>().map_or("not a message", |s| s).to_string(),
        }
    }

    #[test]
    fn damage_names_the_file_and_the_row_caught_or_not() {
        let bool_byte = || undecodable("bool", "the bool byte 65 is neither 0 (false) nor 1 (true)".into());
        type Case = (fn() -> io::Error, &'static str);
        let cases: [Case; 3] = [
            (bool_byte, "corrupt column post/fixed/bool_4.bin: invalid bool at row 7"),
            (|| with_context(undecodable("string text", "not UTF-8".into()), format_args!("data.bin")), "corrupt column post/fixed/bool_4.bin: invalid string text at row 7"),
            (|| io::Error::other("disk on fire"), "Failed to read from column post/fixed/bool_4.bin at row 7: disk on fire"),
        ];
        for (error, want) in cases {
            let caught = catch(|| unreadable("post/fixed/bool_4.bin", 7, error())).unwrap_err();
            assert_eq!(message(caught), format!("damage: {want}"));
            let panicked = panic::catch_unwind(|| unreadable("post/fixed/bool_4.bin", 7, error())).unwrap_err();
            assert_eq!(message(panicked), want, "outside a catch it is an ordinary panic");
        }
        assert_eq!(CATCHING.with(Cell::get), 0, "every catch left");
    }

    #[test]
    fn other_panics_stay_panics_and_catches_nest() {
        let caught = catch(|| -> u8 { panic!("a bug") }).unwrap_err();
        assert_eq!(message(caught), "a bug");
        let inner = catch(|| catch(|| corrupt("f.bin", "bool", 1)).unwrap_err());
        assert_eq!(message(inner.unwrap()), "damage: corrupt column f.bin: invalid bool at row 1");
        assert_eq!(catch(|| 5).unwrap(), 5);
        assert_eq!(CATCHING.with(Cell::get), 0);
    }

    #[test]
    fn a_caught_future_answers_its_output_or_its_damage() {
        struct Ready<F>(Option<F>);
        impl<T, F: FnOnce() -> T + Unpin> Future for Ready<F> {
            type Output = T;
            fn poll(mut self: Pin<&mut Self>, _: &mut Context<'_>) -> Poll<T> {
                Poll::Ready((self.0.take().unwrap())())
            }
        }
        let run = |f: Box<dyn FnOnce() -> u8 + Send>| {
            let mut future = std::pin::pin!(catch_future(Ready(Some(f))));
            match future.as_mut().poll(&mut Context::from_waker(std::task::Waker::noop())) {
                Poll::Ready(outcome) => outcome,
                Poll::Pending => unreachable!(),
            }
        };
        assert_eq!(run(Box::new(|| 3)).unwrap(), 3);
        let damaged = run(Box::new(|| corrupt("item/fixed/enum_3.bin", "enum Status", 2))).unwrap_err();
        assert_eq!(message(damaged), "damage: corrupt column item/fixed/enum_3.bin: invalid enum Status at row 2");
    }
}
