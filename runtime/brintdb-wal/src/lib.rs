//! The per-model write-ahead log.
