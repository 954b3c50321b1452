//! The bytes of a log: frames, the writes they travel in, and the walk of a
//! log from its start that tells a torn last write from damage.
//!
//! A frame is `u32 L` (the number of bytes that follow: payload length P +
//! 4), the P payload bytes, then the CRC-32 (IEEE) of the payload, all
//! little-endian. The payload's first byte says what the frame is:
//! - 2, an entry: `u16 T`, T bytes of the entry's name (UTF-8), then the raw
//!   bytes to the end of the payload;
//! - 1, a write header: `u32 salt`, `u64 N` (the bytes of the entry frames
//!   that follow it), `u32 S`, the CRC-32 of those frames' length fields and
//!   checksums (8 bytes a frame, in order);
//! - 0, an entry as logs wrote it before writes had headers (the layout of
//!   2), read as before.
//!
//! Every write puts one header in front of its entries, so a write's extent
//! is on disk: a write is whole when its header, every frame it covers and
//! the header's sum over them are good. The salt is the same in every header
//! of a log and is drawn afresh whenever the log starts again from empty, so
//! frames of an earlier life of the file that a crash brings back (a cut that
//! never reached the disk) cannot pass for later writes.
//!
//! Under `FsyncPolicy::Always` every write is synced before the next one is
//! made, so a crash can tear only the last write, in any of its pages,
//! leaving later ones untouched and the space behind it as it was. (Under
//! `Never` a power loss can tear several; the log's open reads the damage
//! `scan` reports as the first of them.) Walking from the start, the first bytes
//! that are not a whole write (or, before the first header, a whole entry of
//! the earlier form) are therefore a torn last write when no later write
//! (a good header of the log's salt; in a log of the earlier form, also a
//! whole entry of that form) starts behind them; otherwise they are damage.
//! A log of the earlier form keeps its own rule: its last frame may be torn.

use std::hash::BuildHasher;

use crate::WalEntry;

const OP_EARLIER: u8 = 0;
const OP_WRITE: u8 = 1;
const OP_ENTRY: u8 = 2;
const LEN: usize = 4;
const CRC: usize = 4;
/// The payload of a write header: op, salt, N, S.
const HEADER_PAYLOAD: usize = 1 + 4 + 8 + 4;
/// A write header's frame.
pub(crate) const HEADER: usize = LEN + HEADER_PAYLOAD + CRC;

/// A salt for a log that starts again from empty: any value unlike the one
/// before serves, and every process draws its own.
pub(crate) fn fresh_salt() -> u32 {
    // Each `RandomState` is keyed afresh (per process, then per call).
    let state = std::collections::hash_map::RandomState::new();
    #[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
    let process = std::process::id();
    // The browser has no process ids.
    #[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
    let process = 0u32;
    state.hash_one(process) as u32
}

/// Appends the frame of an entry named `name` whose payload `fill` appends
/// to the buffer, about `size` bytes of it; on an error nothing is appended.
pub(crate) fn encode_entry(out: &mut Vec<u8>, name: &str, size: usize, fill: &mut dyn FnMut(&mut Vec<u8>)) -> std::io::Result<()> {
    let name = name.as_bytes();
    let invalid = |why| std::io::Error::new(std::io::ErrorKind::InvalidInput, why);
    let name_len = u16::try_from(name.len()).map_err(|_| invalid("write-ahead log entry name longer than 65535 bytes"))?;
    let frame = out.len();
    out.reserve(LEN + 1 + 2 + name.len() + size + CRC);
    // The length goes in front once the payload is there.
    out.extend_from_slice(&[0; LEN]);
    let start = out.len();
    out.push(OP_ENTRY);
    out.extend_from_slice(&name_len.to_le_bytes());
    out.extend_from_slice(name);
    fill(out);
    let Ok(l) = u32::try_from(out.len() - start + CRC) else {
        out.truncate(frame);
        return Err(invalid("write-ahead log entry larger than 4 GiB"));
    };
    out[frame..start].copy_from_slice(&l.to_le_bytes());
    let crc = crc32fast::hash(&out[start..]);
    out.extend_from_slice(&crc.to_le_bytes());
    Ok(())
}

/// The header of a write of the entry frames `frames` (whole frames this
/// module encoded), under `salt`.
pub(crate) fn write_header(salt: u32, frames: &[u8]) -> [u8; HEADER] {
    let mut header = [0u8; HEADER];
    header[..LEN].copy_from_slice(&((HEADER_PAYLOAD + CRC) as u32).to_le_bytes());
    header[LEN] = OP_WRITE;
    header[LEN + 1..LEN + 5].copy_from_slice(&salt.to_le_bytes());
    header[LEN + 5..LEN + 13].copy_from_slice(&(frames.len() as u64).to_le_bytes());
    header[LEN + 13..LEN + 17].copy_from_slice(&frame_sum(frames).unwrap_or(0).to_le_bytes());
    let crc = crc32fast::hash(&header[LEN..LEN + HEADER_PAYLOAD]);
    header[LEN + HEADER_PAYLOAD..].copy_from_slice(&crc.to_le_bytes());
    header
}

/// The CRC-32 of every frame's length field and checksum in `frames`, in
/// order; `None` when the frames do not fill `frames` exactly. Each frame's
/// own checksum covers its payload, so this sum covers the whole write at
/// the cost of 8 bytes a frame.
fn frame_sum(frames: &[u8]) -> Option<u32> {
    let mut sum = crc32fast::Hasher::new();
    let mut at = 0usize;
    while at < frames.len() {
        let l = u32::from_le_bytes(frames.get(at..at + LEN)?.try_into().ok()?) as usize;
        let end = at.checked_add(LEN + l).filter(|&end| l >= CRC && end <= frames.len())?;
        sum.update(&frames[at..at + LEN]);
        sum.update(&frames[end - CRC..end]);
        at = end;
    }
    Some(sum.finalize())
}

/// The whole frame at the start of `bytes`: its payload and its length.
fn frame(bytes: &[u8]) -> Result<(&[u8], usize), &'static str> {
    if bytes.len() < LEN {
        return Err("incomplete frame header");
    }
    let l = u32::from_le_bytes(bytes[..LEN].try_into().unwrap()) as usize;
    if l < 3 + CRC {
        return Err("frame length too small");
    }
    let Some(frame) = bytes.get(..LEN + l) else { return Err("frame runs past the end of the log") };
    let payload = &frame[LEN..LEN + l - CRC];
    let crc = u32::from_le_bytes(frame[LEN + l - CRC..].try_into().unwrap());
    if crc32fast::hash(payload) != crc {
        return Err("checksum mismatch");
    }
    Ok((payload, LEN + l))
}

/// The entry an entry frame's payload holds (either form).
fn entry(payload: &[u8]) -> Result<WalEntry, &'static str> {
    let t = u16::from_le_bytes([payload[1], payload[2]]) as usize;
    let Some(name) = payload.get(3..3 + t) else { return Err("entry name runs past the frame") };
    let Ok(name) = std::str::from_utf8(name) else { return Err("entry name is not UTF-8") };
    Ok(WalEntry::raw(name, payload[3 + t..].to_vec()))
}

/// What starts at an offset of a log.
enum Unit {
    /// An entry of the earlier form.
    Earlier(WalEntry),
    /// The entries of one whole write, and its salt.
    Write(Vec<WalEntry>, u32),
}

/// The unit at the start of `bytes` and its length, or why there is no
/// whole valid one.
fn unit(bytes: &[u8]) -> Result<(Unit, usize), &'static str> {
    let (payload, used) = frame(bytes)?;
    match payload[0] {
        OP_EARLIER => Ok((Unit::Earlier(entry(payload)?), used)),
        OP_WRITE if payload.len() == HEADER_PAYLOAD => {
            let salt = u32::from_le_bytes(payload[1..5].try_into().unwrap());
            let n = u64::from_le_bytes(payload[5..13].try_into().unwrap());
            let sum = u32::from_le_bytes(payload[13..17].try_into().unwrap());
            let end = usize::try_from(n).ok().and_then(|n| used.checked_add(n));
            let Some(frames) = end.and_then(|end| bytes.get(used..end)) else { return Err("write runs past the end of the log") };
            if frame_sum(frames) != Some(sum) {
                return Err("the write's frames do not match its header");
            }
            let mut entries = Vec::new();
            let mut at = 0;
            while at < frames.len() {
                let (payload, n) = frame(&frames[at..])?;
                if payload[0] != OP_ENTRY {
                    return Err("a write holds a frame that is no entry");
                }
                entries.push(entry(payload)?);
                at += n;
            }
            Ok((Unit::Write(entries, salt), used + frames.len()))
        }
        OP_WRITE => Err("malformed write header"),
        OP_ENTRY => Err("an entry outside any write"),
        _ => Err("unknown entry kind"),
    }
}

/// The salt of the write header `bytes` begins with, if they begin with one.
pub(crate) fn salt_of_header(bytes: &[u8]) -> Option<u32> {
    let h = bytes.get(..HEADER)?;
    (h[..LEN] == ((HEADER_PAYLOAD + CRC) as u32).to_le_bytes() && h[LEN] == OP_WRITE && frame(h).is_ok())
        .then(|| u32::from_le_bytes(h[LEN + 1..LEN + 5].try_into().unwrap()))
}

/// Whether a good write header (of `salt`, when it is known) starts in
/// `bytes` at one of the offsets `starts`. Cheap checks come first: this
/// runs over the bytes behind a bad frame, which a torn tail makes rare.
fn holds_a_header(bytes: &[u8], starts: std::ops::Range<usize>, salt: Option<u32>) -> bool {
    let l = ((HEADER_PAYLOAD + CRC) as u32).to_le_bytes();
    starts.take_while(|&i| i + HEADER <= bytes.len()).any(|i| {
        let h = &bytes[i..i + HEADER];
        h[..LEN] == l
            && h[LEN] == OP_WRITE
            && salt.is_none_or(|s| h[LEN + 1..LEN + 5] == s.to_le_bytes())
            && frame(h).is_ok()
    })
}

/// Whether a whole entry of the earlier form starts in `bytes` at one of the
/// offsets `starts`.
fn holds_an_earlier_entry(bytes: &[u8], starts: std::ops::Range<usize>) -> bool {
    starts.take_while(|&i| i + LEN + 3 + CRC <= bytes.len()).any(|i| {
        let rest = &bytes[i..];
        let l = u32::from_le_bytes(rest[..LEN].try_into().unwrap()) as usize;
        l >= 3 + CRC
            && LEN + l <= rest.len()
            && rest[LEN] == OP_EARLIER
            && 3 + u16::from_le_bytes([rest[5], rest[6]]) as usize <= l - CRC
            && matches!(frame(rest), Ok((payload, _)) if entry(payload).is_ok())
    })
}

/// The outcome of walking a log from its start.
pub(crate) struct Scan {
    pub(crate) entries: Vec<WalEntry>,
    /// End of the last whole write (or entry of the earlier form).
    pub(crate) valid_len: u64,
    /// Bad bytes with a later write behind them: where, and what was wrong.
    pub(crate) damage: Option<(u64, &'static str)>,
    /// Where the bytes past `valid_len` that are not zero end: a torn last
    /// write (or, with `damage`, more of the log). `valid_len` when every
    /// byte past it is zero: preallocated space, or a tail a crash left
    /// zero-filled.
    pub(crate) filled_end: u64,
    /// The salt of the log's writes; `None` when it holds none.
    pub(crate) salt: Option<u32>,
}

pub(crate) fn scan(bytes: &[u8]) -> Scan {
    let mut entries = Vec::new();
    let mut salt = None;
    let mut at = 0usize;
    while at < bytes.len() {
        let why = match unit(&bytes[at..]) {
            // Entries of the earlier form only ever come before the first write.
            Ok((Unit::Earlier(entry), used)) if salt.is_none() => {
                entries.push(entry);
                at += used;
                continue;
            }
            Ok((Unit::Earlier(_), _)) => "an entry of the earlier form behind a write",
            Ok((Unit::Write(written, s), used)) if salt.is_none_or(|known| known == s) => {
                salt = Some(s);
                entries.extend(written);
                at += used;
                continue;
            }
            Ok((Unit::Write(..), _)) => "a write of an earlier life of the log",
            Err(why) => why,
        };
        let rest = &bytes[at..];
        // Past the last byte that is not zero lies preallocated space, or a
        // tail whose bytes never reached the disk.
        let filled = rest.iter().rposition(|&b| b != 0).map_or(0, |i| i + 1);
        let later = holds_a_header(rest, 1..filled, salt) || (salt.is_none() && holds_an_earlier_entry(rest, 1..filled));
        let damage = later.then_some((at as u64, why));
        return Scan { entries, valid_len: at as u64, damage, filled_end: (at + filled) as u64, salt };
    }
    Scan { entries, valid_len: at as u64, damage: None, filled_end: at as u64, salt }
}

/// The entries of frames this module encoded (a write's, still in memory).
pub(crate) fn entries_of(frames: &[u8]) -> Vec<WalEntry> {
    let mut entries = Vec::new();
    let mut at = 0;
    while let Some(Ok((payload, n))) = frames.get(at..).filter(|rest| !rest.is_empty()).map(frame) {
        if let Ok(entry) = entry(payload) {
            entries.push(entry);
        }
        at += n;
    }
    entries
}

#[cfg(test)]
mod tests {
    use super::*;

    fn entry_frame(name: &str, payload: &[u8]) -> Vec<u8> {
        let mut out = Vec::new();
        encode_entry(&mut out, name, payload.len(), &mut |o| o.extend_from_slice(payload)).unwrap();
        out
    }

    #[test]
    fn frame_layouts() {
        let frame = entry_frame("User", &[9, 8]);
        // L = payload (1 + 2 + 4 + 2) + 4
        assert_eq!(&frame[..4], &13u32.to_le_bytes());
        assert_eq!(&frame[4..11], &[2, 4, 0, b'U', b's', b'e', b'r']);
        assert_eq!(&frame[11..13], &[9, 8]);
        assert_eq!(&frame[13..], &crc32fast::hash(&frame[4..13]).to_le_bytes());
        let header = write_header(0xA1B2_C3D4, &frame);
        assert_eq!(&header[..4], &21u32.to_le_bytes());
        assert_eq!(header[4], 1);
        assert_eq!(&header[5..9], &0xA1B2_C3D4u32.to_le_bytes());
        assert_eq!(&header[9..17], &(frame.len() as u64).to_le_bytes());
        let mut sum = crc32fast::Hasher::new();
        sum.update(&frame[..4]);
        sum.update(&frame[13..]);
        assert_eq!(&header[17..21], &sum.finalize().to_le_bytes());
        assert_eq!(&header[21..], &crc32fast::hash(&header[4..21]).to_le_bytes());
    }

    #[test]
    fn an_entry_filled_in_place_is_refused_whole() {
        let mut out = vec![7u8];
        let long = "n".repeat(70_000);
        assert!(encode_entry(&mut out, &long, 1, &mut |o| o.push(1)).is_err());
        assert_eq!(out, [7], "a refused entry appends nothing");
    }

    /// A log of three writes under one salt, and where each ends.
    fn three_writes() -> (Vec<u8>, Vec<usize>) {
        let mut log = Vec::new();
        let mut ends = Vec::new();
        for (k, names) in [&["A"][..], &["B", "C"], &["D"]].iter().enumerate() {
            let mut frames = Vec::new();
            for name in *names {
                frames.extend(entry_frame(name, &vec![k as u8; 5000]));
            }
            log.extend(write_header(7, &frames));
            log.extend(frames);
            ends.push(log.len());
        }
        (log, ends)
    }

    fn names(scan: &Scan) -> Vec<&str> {
        scan.entries.iter().map(|e| e.name.as_str()).collect()
    }

    #[test]
    fn a_torn_last_write_ends_the_log_and_damage_before_a_later_write_is_refused() {
        let (log, ends) = three_writes();
        let mut preallocated = log.clone();
        preallocated.resize(log.len() + 9000, 0);
        let whole = scan(&preallocated);
        assert_eq!((names(&whole), whole.damage, whole.filled_end), (vec!["A", "B", "C", "D"], None, log.len() as u64));
        // (what, first byte zeroed, bytes zeroed, the log left, damaged)
        let page = |at: usize| (at / 4096 * 4096, 4096);
        let cases = [
            ("the last write's header", ends[1], 8, vec!["A", "B", "C"], false),
            ("a page inside the last write", page(ends[2] - 100).0, 4096, vec!["A", "B", "C"], false),
            ("the header of a write before the last", ends[0], 8, vec!["A"], true),
            ("a page inside a write before the last", page(ends[0] + 5000).0, 4096, vec!["A"], true),
        ];
        for (what, at, n, left, damaged) in cases {
            let mut bytes = preallocated.clone();
            bytes[at..at + n].fill(0);
            let found = scan(&bytes);
            assert_eq!(names(&found), left, "{what}");
            assert_eq!(found.damage.is_some(), damaged, "{what}");
        }
        // Garbage behind the last write, and a write under another salt (a
        // cut's earlier life come back), end the log.
        for tail in [vec![0xA5; 37], {
            let frames = entry_frame("Old", b"x");
            let mut stale = write_header(8, &frames).to_vec();
            stale.extend(frames);
            stale
        }] {
            let mut bytes = log.clone();
            bytes.extend(tail);
            let found = scan(&bytes);
            assert_eq!((names(&found).len(), found.damage, found.valid_len), (4, None, log.len() as u64));
        }
    }

    #[test]
    fn a_log_of_the_earlier_form_reads_as_before_and_takes_writes_behind_it() {
        let earlier = |name: &str| {
            let mut frame = entry_frame(name, b"old");
            frame[4] = OP_EARLIER;
            let crc = crc32fast::hash(&frame[4..frame.len() - 4]);
            let n = frame.len();
            frame[n - 4..].copy_from_slice(&crc.to_le_bytes());
            frame
        };
        let mut log = [earlier("A"), earlier("B")].concat();
        let found = scan(&log);
        assert_eq!((names(&found), found.salt), (vec!["A", "B"], None));
        let frames = entry_frame("C", b"new");
        log.extend(write_header(3, &frames));
        log.extend(frames);
        assert_eq!(names(&scan(&log)), ["A", "B", "C"]);
        // Damage among entries of the earlier form, with one behind it, is
        // refused; a torn last entry of that form is dropped.
        let mut damaged = [earlier("A"), earlier("B")].concat();
        damaged[6] ^= 1;
        assert!(scan(&damaged).damage.is_some());
        let mut torn = [earlier("A"), earlier("B")].concat();
        torn.truncate(torn.len() - 2);
        let found = scan(&torn);
        assert_eq!((names(&found), found.damage), (vec!["A"], None));
    }
}
