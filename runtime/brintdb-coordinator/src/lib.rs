//! Client of the commit coordinator (`brintdb coordinate`), for writer
//! processes that share one data directory. Unix only: the coordinator is
//! reached over a Unix-domain socket, and WebAssembly builds never coordinate.

#[cfg(unix)]
pub mod client;
#[cfg(unix)]
pub mod fence;
#[cfg(unix)]
mod wire;
