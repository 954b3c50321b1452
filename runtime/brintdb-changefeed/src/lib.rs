//! In-process change feed and the durable replication broker.
