//! The durable replication broker: `_replication.log` and its live broadcast.

mod broker;
mod frame;

pub use broker::{CatchUp, DurableBroker, FsyncPolicy};
pub use frame::{PersistedEvent, decode_frame, encode_frame};
