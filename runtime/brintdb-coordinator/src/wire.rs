//! The coordinator's frames and messages, as the client sends and reads them.
//!
//! Frame: `u32` payload length L, big-endian, then L bytes of UTF-8 JSON
//! holding one message. Messages are objects whose `type` member names the
//! variant; byte strings are JSON arrays of numbers 0..=255, never strings.

use std::io::{self, Read, Write};

use serde::{Deserialize, Serialize};

#[derive(Debug, Serialize)]
#[serde(tag = "type")]
pub(crate) enum ClientMsg<'a> {
    RequestTurn { write_set_keys: &'a [Vec<u8>], snapshot_lsn: u64, client_deadline_ms: u64 },
    Committed {
        turn_id: u64,
        model_tags: &'a [Vec<u8>],
        row_indices: &'a [u64],
        change_kinds: &'a [u8],
        opaque_row_bytes: &'a [Vec<u8>],
    },
    Disconnect,
}

#[derive(Debug, PartialEq, Eq, Deserialize)]
#[serde(tag = "type")]
pub(crate) enum ServerMsg {
    Grant { turn_id: u64, reserved_lsn: u64 },
    Nack { conflict_key: Vec<u8> },
    Ack { lsn: u64 },
    Busy,
    Error { message: String },
}

/// Replies are a few bytes; anything far larger means a broken peer.
const MAX_REPLY_BYTES: u32 = 16 * 1024 * 1024;

pub(crate) fn encode(msg: &ClientMsg<'_>) -> io::Result<Vec<u8>> {
    let payload = serde_json::to_vec(msg).map_err(|e| io::Error::new(io::ErrorKind::InvalidData, e))?;
    let len = u32::try_from(payload.len())
        .map_err(|_| io::Error::new(io::ErrorKind::InvalidInput, "coordinator request larger than 4 GiB"))?;
    let mut frame = Vec::with_capacity(4 + payload.len());
    frame.extend_from_slice(&len.to_be_bytes());
    frame.extend_from_slice(&payload);
    Ok(frame)
}

pub(crate) fn send(stream: &mut impl Write, msg: &ClientMsg<'_>) -> io::Result<()> {
    // One buffer, one write-all: a frame never interleaves with another.
    stream.write_all(&encode(msg)?)?;
    stream.flush()
}

pub(crate) fn read_reply(stream: &mut impl Read) -> io::Result<ServerMsg> {
    let mut header = [0u8; 4];
    stream.read_exact(&mut header)?;
    let len = u32::from_be_bytes(header);
    if len > MAX_REPLY_BYTES {
        return Err(io::Error::new(
            io::ErrorKind::InvalidData,
            format!("coordinator reply too large: {len} bytes (max {MAX_REPLY_BYTES})"),
        ));
    }
    let mut payload = vec![0u8; len as usize];
    stream.read_exact(&mut payload)?;
    serde_json::from_slice(&payload)
        .map_err(|e| io::Error::new(io::ErrorKind::InvalidData, format!("malformed coordinator reply: {e}")))
}
