//! Value types shared by generated databases: ids, timestamps, bounded strings.

mod inline_str;
pub mod list_relation;
mod timestamp;
mod uuid;
mod value;

pub use inline_str::{InlineStr, InlineStrError};
pub use timestamp::{Timestamp, TimestampParseError};
pub use uuid::{Uuid, UuidParseError};
pub use value::Value;
