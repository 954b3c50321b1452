//! Query-string parameters of generated API servers.
