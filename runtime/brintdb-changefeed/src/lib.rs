//! In-process change feed and the durable replication broker.
//!
//! `ChangeFeed` is a field-blind signal: each write tells subscribers which
//! row of which model changed and how. `durable::DurableBroker` keeps the
//! changes, with their row bytes, in `_replication.log` for followers.

pub mod durable;

// The kind lives with the store's write paths, which name it too.
pub use brintdb_storage::{ChangeKind, UnknownChangeKind};

use tokio::sync::broadcast;

/// One change signal: the model tag (the model's name as declared, or
/// `{a}_{b}_link` for a junction), the physical row and the kind of change.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct ChangeEvent {
    pub model: String,
    pub row_index: usize,
    pub kind: ChangeKind,
}

/// The in-process change feed. Clones share one stream; a subscriber that
/// falls more than the capacity behind gets `RecvError::Lagged`.
#[derive(Clone, Debug)]
pub struct ChangeFeed {
    sender: broadcast::Sender<ChangeEvent>,
}

impl ChangeFeed {
    /// A capacity of 0 counts as 1.
    pub fn new(capacity: usize) -> Self {
        let (sender, _) = broadcast::channel(capacity.max(1));
        ChangeFeed { sender }
    }

    /// Signals one change; having no subscriber is not an error.
    pub fn emit(&self, model: &str, row_index: usize, kind: ChangeKind) {
        // Without a receiver the channel keeps nothing, so the event is not
        // even built: a commit of many rows emits one per row.
        if self.sender.receiver_count() == 0 {
            return;
        }
        let _ = self.sender.send(ChangeEvent { model: model.to_string(), row_index, kind });
    }

    pub fn subscribe(&self) -> broadcast::Receiver<ChangeEvent> {
        self.sender.subscribe()
    }

    pub fn subscriber_count(&self) -> usize {
        self.sender.receiver_count()
    }
}

impl Default for ChangeFeed {
    fn default() -> Self {
        ChangeFeed::new(1024)
    }
}

/// Signals a write of one row of `model` to the change feed (as `feed_row`)
/// and records it, with its row bytes, on the replication broker (as
/// `row_index`). A failing broker never fails the write, but leaves a trace
/// on standard error; the lock is released before anything is printed.
pub fn publish(
    feed: Option<&ChangeFeed>,
    broker: Option<&std::sync::Mutex<durable::DurableBroker>>,
    model: &str,
    feed_row: usize,
    row_index: usize,
    kind: ChangeKind,
    row_bytes: Vec<u8>,
) {
    if let Some(feed) = feed {
        feed.emit(model, feed_row, kind);
    }
    let Some(broker) = broker else { return };
    let failure = match broker.lock() {
        Ok(mut b) => b.record(model, row_index as u64, kind, row_bytes).err().map(|e| e.to_string()),
        Err(_) => Some(String::from("broker lock poisoned")),
    };
    if let Some(e) = failure {
        use std::io::Write as _;
        let _ = writeln!(std::io::stderr(), "brintdb: replication broker did not record a {} change: {}", model, e);
    }
}

/// [`publish`]es a store's write as its write path reports it, with the
/// feed and the broker as the store holds them.
pub fn publish_written(
    feed: &Option<ChangeFeed>,
    broker: &Option<std::sync::Arc<std::sync::Mutex<durable::DurableBroker>>>,
    model: &str,
    written: brintdb_storage::writes::Written,
) {
    let (feed_row, row, kind) = (written.feed_row, written.row, written.kind);
    publish(feed.as_ref(), broker.as_deref(), model, feed_row, row, kind, written.record_json);
}
