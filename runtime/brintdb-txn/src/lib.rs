//! The commit sequencer of concurrent transactions.
