//! `CoordinatorClient`: the connections of a writer process to the
//! coordinator, shared by its threads.
//!
//! A connection carries strictly alternating requests and replies, and the
//! coordinator matches a commit report to its turn by the turn id alone, so
//! each exchange takes a connection of its own from a small pool: a thread
//! waiting for a turn never holds up another thread's commit report (which
//! would stall both until the turn deadline). A connection whose exchange
//! failed is dropped, its state being unknown; an idle one that the
//! coordinator has closed (its receive time-out) is noticed before reuse.

use std::fmt;
use std::io;
use std::os::unix::net::UnixStream;
use std::path::{Path, PathBuf};
use std::sync::Mutex;
use std::sync::atomic::{AtomicU64, Ordering};
use std::time::Duration;

use crate::fence::TurnFence;
use crate::wire::{self, ClientMsg, ServerMsg};

/// How long the client tells the coordinator it will wait for a turn.
pub const DEFAULT_TURN_DEADLINE_MS: u64 = 10_000;

#[derive(Debug)]
pub enum ClientError {
    /// The coordinator refused the turn: this key was committed after the
    /// request's snapshot.
    Conflict { conflict_key: Vec<u8> },
    /// No turn could be had before the deadline; ask again.
    Busy,
    /// The coordinator refused a commit report.
    Refused(String),
    /// The coordinator answered with a message that does not fit the request.
    Protocol(String),
    Io(io::Error),
}

impl fmt::Display for ClientError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            ClientError::Conflict { conflict_key } => write!(f, "write conflict on a key of {} bytes", conflict_key.len()),
            ClientError::Busy => f.write_str("coordinator busy: no write turn before the deadline"),
            ClientError::Refused(message) => write!(f, "coordinator refused the commit: {message}"),
            ClientError::Protocol(message) => write!(f, "coordinator protocol error: {message}"),
            ClientError::Io(e) => write!(f, "coordinator connection failed: {e}"),
        }
    }
}

impl std::error::Error for ClientError {
    fn source(&self) -> Option<&(dyn std::error::Error + 'static)> {
        match self {
            ClientError::Io(e) => Some(e),
            _ => None,
        }
    }
}

impl From<io::Error> for ClientError {
    fn from(e: io::Error) -> Self {
        ClientError::Io(e)
    }
}

#[derive(Clone, Debug)]
pub struct ClientOptions {
    /// Sent as `client_deadline_ms` with every turn request.
    pub turn_deadline_ms: u64,
    /// Longest wait for any reply; beyond it the connection is dropped.
    pub reply_timeout: Duration,
}

impl Default for ClientOptions {
    fn default() -> Self {
        ClientOptions { turn_deadline_ms: DEFAULT_TURN_DEADLINE_MS, reply_timeout: Duration::from_millis(DEFAULT_TURN_DEADLINE_MS + 5_000) }
    }
}

pub struct CoordinatorClient {
    socket_path: PathBuf,
    options: ClientOptions,
    idle: Mutex<Vec<UnixStream>>,
    last_known_lsn: AtomicU64,
    /// The data directory's turn fence, for a client that writes it.
    fence: Option<TurnFence>,
}

impl fmt::Debug for CoordinatorClient {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("CoordinatorClient").field("socket_path", &self.socket_path).finish_non_exhaustive()
    }
}

/// Whether an idle connection is still open at the other end: nothing may be
/// waiting on it (every reply was read), so readable means closed.
fn still_open(stream: &UnixStream) -> bool {
    use std::os::fd::AsRawFd;
    let mut byte = 0u8;
    // SAFETY: a one-byte peek into a local buffer on a descriptor we own.
    let n = unsafe {
        libc::recv(stream.as_raw_fd(), (&raw mut byte).cast(), 1, libc::MSG_PEEK | libc::MSG_DONTWAIT)
    };
    n < 0 && io::Error::last_os_error().kind() == io::ErrorKind::WouldBlock
}

fn open_stream(path: &Path, options: &ClientOptions) -> Result<UnixStream, ClientError> {
    let stream = UnixStream::connect(path).map_err(|e| {
        ClientError::Io(io::Error::new(e.kind(), format!("cannot reach the coordinator at {}: {e}", path.display())))
    })?;
    stream.set_read_timeout(Some(options.reply_timeout))?;
    stream.set_write_timeout(Some(options.reply_timeout))?;
    Ok(stream)
}

impl CoordinatorClient {
    /// Connects to the coordinator listening on `socket_path`.
    pub fn connect(socket_path: impl AsRef<Path>) -> Result<Self, ClientError> {
        Self::connect_with(socket_path, ClientOptions::default())
    }

    pub fn connect_with(socket_path: impl AsRef<Path>, options: ClientOptions) -> Result<Self, ClientError> {
        let socket_path = socket_path.as_ref().to_path_buf();
        let stream = open_stream(&socket_path, &options)?;
        Ok(CoordinatorClient { socket_path, options, idle: Mutex::new(vec![stream]), last_known_lsn: AtomicU64::new(0), fence: None })
    }

    /// The client of a writer of the data directory whose turn fence is
    /// `fence`: it holds the fence while it writes in its turns.
    pub fn with_fence(mut self, fence: TurnFence) -> Self {
        self.fence = Some(fence);
        self
    }

    /// The turn fence of the directory this client writes, if any.
    pub fn fence(&self) -> Option<&TurnFence> {
        self.fence.as_ref()
    }

    /// The highest commit LSN this client has learned of. A grant reserving R
    /// tells that every LSN below R is taken; an ack tells its own LSN; a
    /// conflict tells that some commit is newer than the request's snapshot.
    pub fn last_known_lsn(&self) -> u64 {
        self.last_known_lsn.load(Ordering::Acquire)
    }

    fn learn(&self, lsn: u64) {
        self.last_known_lsn.fetch_max(lsn, Ordering::AcqRel);
    }

    /// Asks for a write turn for `keys` read at `snapshot_lsn`; on a grant,
    /// the turn id and the reserved LSN.
    pub fn request_turn(&self, keys: Vec<Vec<u8>>, snapshot_lsn: u64) -> Result<(u64, u64), ClientError> {
        let msg = ClientMsg::RequestTurn { write_set_keys: &keys, snapshot_lsn, client_deadline_ms: self.options.turn_deadline_ms };
        match self.exchange(&msg)? {
            ServerMsg::Grant { turn_id, reserved_lsn } => {
                self.learn(reserved_lsn.saturating_sub(1));
                Ok((turn_id, reserved_lsn))
            }
            ServerMsg::Nack { conflict_key } => {
                self.learn(snapshot_lsn.saturating_add(1));
                Err(ClientError::Conflict { conflict_key })
            }
            ServerMsg::Busy => Err(ClientError::Busy),
            other => Err(self.unexpected("RequestTurn", &other)),
        }
    }

    /// Reports the rows a granted turn wrote (the four lists run in parallel)
    /// and ends the turn; the acknowledged LSN.
    pub fn committed(
        &self,
        turn_id: u64,
        model_tags: Vec<Vec<u8>>,
        row_indices: Vec<u64>,
        change_kinds: Vec<u8>,
        opaque_row_bytes: Vec<Vec<u8>>,
    ) -> Result<u64, ClientError> {
        let msg = ClientMsg::Committed {
            turn_id,
            model_tags: &model_tags,
            row_indices: &row_indices,
            change_kinds: &change_kinds,
            opaque_row_bytes: &opaque_row_bytes,
        };
        match self.exchange(&msg)? {
            ServerMsg::Ack { lsn } => {
                self.learn(lsn);
                Ok(lsn)
            }
            ServerMsg::Error { message } => Err(ClientError::Refused(message)),
            other => Err(self.unexpected("Committed", &other)),
        }
    }

    /// Closes the idle connections and opens a fresh one, which also tells
    /// whether the coordinator can be reached.
    pub fn reconnect(&self) -> Result<(), ClientError> {
        self.disconnect();
        let fresh = open_stream(&self.socket_path, &self.options)?;
        self.idle.lock().unwrap_or_else(|e| e.into_inner()).push(fresh);
        Ok(())
    }

    /// Tells the coordinator this writer is leaving and closes the idle
    /// connections (an exchange under way keeps its own until it ends).
    pub fn disconnect(&self) {
        let streams = std::mem::take(&mut *self.idle.lock().unwrap_or_else(|e| e.into_inner()));
        for mut stream in streams {
            let _ = wire::send(&mut stream, &ClientMsg::Disconnect);
            let _ = stream.shutdown(std::net::Shutdown::Both);
        }
    }

    pub fn socket_path(&self) -> &Path {
        &self.socket_path
    }

    fn unexpected(&self, request: &str, reply: &ServerMsg) -> ClientError {
        ClientError::Protocol(format!("unexpected reply to {request}: {reply:?}"))
    }

    /// An idle connection that is still open, or a new one.
    fn take_connection(&self) -> Result<UnixStream, ClientError> {
        loop {
            let next = self.idle.lock().unwrap_or_else(|e| e.into_inner()).pop();
            match next {
                Some(stream) if still_open(&stream) => return Ok(stream),
                Some(_) => continue,
                None => return open_stream(&self.socket_path, &self.options),
            }
        }
    }

    /// One request and its reply on a connection of its own. A connection
    /// goes back to the pool only after a reply that fits the request; any
    /// failure drops it, since the peer's place in the conversation is lost.
    fn exchange(&self, msg: &ClientMsg<'_>) -> Result<ServerMsg, ClientError> {
        let mut stream = self.take_connection()?;
        let result = wire::send(&mut stream, msg).and_then(|()| wire::read_reply(&mut stream));
        if let Ok(reply) = &result
            && reply_fits(msg, reply)
        {
            self.idle.lock().unwrap_or_else(|e| e.into_inner()).push(stream);
        }
        result.map_err(|e| match e.kind() {
            io::ErrorKind::InvalidData => ClientError::Protocol(e.to_string()),
            io::ErrorKind::UnexpectedEof => {
                ClientError::Io(io::Error::new(io::ErrorKind::UnexpectedEof, "the coordinator closed the connection"))
            }
            _ => ClientError::Io(e),
        })
    }
}

fn reply_fits(msg: &ClientMsg<'_>, reply: &ServerMsg) -> bool {
    match msg {
        ClientMsg::RequestTurn { .. } => matches!(reply, ServerMsg::Grant { .. } | ServerMsg::Nack { .. } | ServerMsg::Busy),
        ClientMsg::Committed { .. } => matches!(reply, ServerMsg::Ack { .. } | ServerMsg::Error { .. }),
        ClientMsg::Disconnect => false,
    }
}

impl Drop for CoordinatorClient {
    fn drop(&mut self) {
        self.disconnect();
    }
}
