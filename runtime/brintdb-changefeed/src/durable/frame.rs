//! The broker frame, shared with the commit coordinator's change-feed log and
//! read by the backup commands. The layout, its decoding faults and the
//! recovery rules are specified in `runtime/FORMATS.md` ("Replication log");
//! the C++ broker is checked against the same fixtures (`tests/frames/`).
//! A whole frame takes 31 + T + R bytes (T tag bytes, R row bytes); the same
//! bytes are the wire form of a `PersistedEvent` sent to followers.

use std::io;

use crate::ChangeKind;

/// One recorded change. `offset` is the broker's sequence number of the
/// record, consecutive from 1 in a new log.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct PersistedEvent {
    pub offset: u64,
    pub row_index: u64,
    pub kind: ChangeKind,
    pub model: String,
    pub bytes: Vec<u8>,
}

const MIN_PAYLOAD: usize = 23;

fn too_large(what: &str) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidInput, format!("broker record refused: {what} does not fit the frame format"))
}

/// The frame of one record; a tag over 65,535 bytes or a frame over the
/// 32-bit length field is refused.
pub fn encode_frame(ev: &PersistedEvent) -> io::Result<Vec<u8>> {
    let tag = ev.model.as_bytes();
    let t = u16::try_from(tag.len()).map_err(|_| too_large("a model tag over 65535 bytes"))?;
    let r = u32::try_from(ev.bytes.len()).map_err(|_| too_large("row bytes over 4 GiB"))?;
    let p = MIN_PAYLOAD + tag.len() + ev.bytes.len();
    let l = u32::try_from(p + 4).map_err(|_| too_large("a frame over 4 GiB"))?;
    let mut frame = Vec::with_capacity(p + 8);
    frame.extend_from_slice(&l.to_le_bytes());
    frame.extend_from_slice(&ev.offset.to_le_bytes());
    frame.extend_from_slice(&ev.row_index.to_le_bytes());
    frame.push(ev.kind.to_byte());
    frame.extend_from_slice(&t.to_le_bytes());
    frame.extend_from_slice(tag);
    frame.extend_from_slice(&r.to_le_bytes());
    frame.extend_from_slice(&ev.bytes);
    let crc = crc32fast::hash(&frame[4..]);
    frame.extend_from_slice(&crc.to_le_bytes());
    Ok(frame)
}

fn truncated() -> io::Error {
    io::Error::new(io::ErrorKind::UnexpectedEof, "truncated broker frame payload")
}

fn le_u64(b: &[u8]) -> u64 {
    u64::from_le_bytes(b[..8].try_into().unwrap())
}

/// Decodes the frame at the start of `bytes`: `Ok(None)` when the bytes end
/// before the frame does, else the record and the bytes it took.
pub fn decode_frame(bytes: &[u8]) -> io::Result<Option<(PersistedEvent, usize)>> {
    if bytes.len() < 4 {
        return Ok(None);
    }
    let l = u32::from_le_bytes(bytes[..4].try_into().unwrap()) as usize;
    if l < 4 {
        return Err(io::Error::new(io::ErrorKind::InvalidData, "frame too short to contain a checksum"));
    }
    if bytes.len() - 4 < l {
        return Ok(None);
    }
    let p = l - 4;
    let payload = &bytes[4..4 + p];
    let crc = u32::from_le_bytes(bytes[4 + p..8 + p].try_into().unwrap());
    if crc32fast::hash(payload) != crc {
        return Err(io::Error::new(io::ErrorKind::InvalidData, "checksum mismatch — broker log corrupted"));
    }
    if p < 17 {
        return Err(truncated());
    }
    let kind = ChangeKind::from_byte(payload[16])
        .map_err(|_| io::Error::new(io::ErrorKind::InvalidData, "unknown ChangeKind byte"))?;
    if p < 19 {
        return Err(truncated());
    }
    let t = u16::from_le_bytes([payload[17], payload[18]]) as usize;
    if p < 19 + t {
        return Err(truncated());
    }
    let model = std::str::from_utf8(&payload[19..19 + t])
        .map_err(|e| io::Error::new(io::ErrorKind::InvalidData, e))?
        .to_string();
    if p < 23 + t {
        return Err(truncated());
    }
    let r = u32::from_le_bytes(payload[19 + t..23 + t].try_into().unwrap()) as usize;
    if p < 23 + t + r {
        return Err(truncated());
    }
    let ev = PersistedEvent {
        offset: le_u64(payload),
        row_index: le_u64(&payload[8..]),
        kind,
        model,
        bytes: payload[23 + t..23 + t + r].to_vec(),
    };
    Ok(Some((ev, l + 4)))
}

impl PersistedEvent {
    /// The event as one replication frame (the broker frame).
    pub fn to_wire(&self) -> Vec<u8> {
        // Records in the log passed `encode_frame` once already.
        encode_frame(self).expect("a recorded event fits its frame")
    }

    /// Decodes one whole frame; trailing or missing bytes are an error.
    pub fn from_wire(bytes: &[u8]) -> io::Result<PersistedEvent> {
        match decode_frame(bytes)? {
            Some((ev, used)) if used == bytes.len() => Ok(ev),
            Some(_) => Err(io::Error::new(io::ErrorKind::InvalidData, "bytes after the replication frame")),
            None => Err(io::Error::new(io::ErrorKind::UnexpectedEof, "incomplete replication frame")),
        }
    }
}
