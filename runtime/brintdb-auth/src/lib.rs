//! Request authentication for generated API servers.
