//! The write-ahead log as a model store sees it: a row version's entry is
//! buffered, then flushed, and a failed write is cut back to its mark. Both
//! the write path and the maintenance (which empties the log) name it.

use std::io;

/// The write-ahead log a model store appends its row versions to.
pub trait RowLog {
    /// The log's length with what it buffers: the mark [`RowLog::log_cut`] goes back to.
    fn log_len(&self) -> io::Result<u64>;
    /// Cuts the log, buffered entries included, back to `mark` bytes.
    fn log_cut(&mut self, mark: u64) -> io::Result<()>;
    /// Buffers a raw entry named `name` whose payload is `parts` joined.
    fn log_buffer(&mut self, name: &str, parts: &[&[u8]]) -> io::Result<()>;
    /// Writes the buffered entries, synced as the log's policy asks.
    fn log_flush(&mut self) -> io::Result<()>;
    /// The buffered entries' frames, taken out of the buffer: another log
    /// (the transaction journal) writes them.
    fn log_take(&mut self) -> Vec<u8>;
    /// Whether other processes append to the log in turns, and read the rows
    /// from the files.
    fn log_shared(&self) -> bool {
        false
    }
    /// Whether every write queued for a sync, of this log and of the logs it
    /// shares its syncs with, is on the drive. Until then the rows of those
    /// writes stay in memory, off the files: a row that reached a file
    /// before its record reached the drive could survive a power loss that
    /// took an earlier write it was made after.
    fn log_settled(&self) -> bool {
        true
    }
    /// Buffers a raw entry named `name` whose payload `fill` appends to the
    /// buffer it is given (about `size` bytes), so that a payload made for
    /// the log need not be copied into it.
    fn log_buffer_with(&mut self, name: &str, size: usize, fill: &mut dyn FnMut(&mut Vec<u8>)) -> io::Result<()> {
        let mut payload = Vec::with_capacity(size);
        fill(&mut payload);
        self.log_buffer(name, &[&payload])
    }
}
