use brintdb_changefeed::durable::{PersistedEvent, decode_frame, encode_frame};
use brintdb_changefeed::{ChangeFeed, ChangeKind};
use tokio::sync::broadcast::error::TryRecvError;

#[test]
fn kind_bytes_are_fixed() {
    let kinds = [ChangeKind::Inserted, ChangeKind::Updated, ChangeKind::Deleted, ChangeKind::Linked];
    for (byte, kind) in kinds.iter().enumerate() {
        assert_eq!(kind.to_byte(), byte as u8);
        assert_eq!(ChangeKind::from_byte(byte as u8).unwrap(), *kind);
    }
    assert_eq!(ChangeKind::try_from(4u8).unwrap_err().to_string(), "unknown ChangeKind byte");
}

#[test]
fn clones_feed_one_stream_and_slow_subscribers_lag() {
    let feed = ChangeFeed::new(2);
    feed.emit("User", 0, ChangeKind::Inserted); // no subscriber: not an error
    let mut rx = feed.subscribe();
    let clone = feed.clone();
    clone.emit("User", 1, ChangeKind::Updated);
    let ev = rx.try_recv().unwrap();
    assert_eq!((ev.model.as_str(), ev.row_index, ev.kind), ("User", 1, ChangeKind::Updated));
    assert!(ev.model == "User");
    for row in 0..5 {
        feed.emit("Post", row, ChangeKind::Deleted);
    }
    assert!(matches!(rx.try_recv(), Err(TryRecvError::Lagged(3))));
    assert_eq!(rx.try_recv().unwrap().row_index, 3);
    let zero = ChangeFeed::new(0);
    let mut rx0 = zero.subscribe();
    zero.emit("A", 9, ChangeKind::Linked);
    assert_eq!(rx0.try_recv().unwrap().row_index, 9);
    // Once the last subscriber is gone nothing is kept for the next one.
    drop(rx0);
    zero.emit("A", 10, ChangeKind::Linked);
    let mut rx1 = zero.subscribe();
    assert!(matches!(rx1.try_recv(), Err(TryRecvError::Empty)));
    zero.emit("A", 11, ChangeKind::Linked);
    assert_eq!(rx1.try_recv().unwrap().row_index, 11);
}

fn event(offset: u64, model: &str, bytes: &[u8]) -> PersistedEvent {
    PersistedEvent { offset, row_index: 7, kind: ChangeKind::Updated, model: model.to_string(), bytes: bytes.to_vec() }
}

#[test]
fn frame_layout_and_sizes() {
    let f = encode_frame(&event(5, "abc", &[1, 2])).unwrap();
    assert_eq!(f.len(), 36);
    assert_eq!(&f[..4], &32u32.to_le_bytes());
    assert_eq!(&f[4..12], &5u64.to_le_bytes());
    assert_eq!(&f[12..20], &7u64.to_le_bytes());
    assert_eq!(f[20], 1);
    assert_eq!(&f[21..23], &3u16.to_le_bytes());
    assert_eq!(&f[23..26], b"abc");
    assert_eq!(&f[26..30], &2u32.to_le_bytes());
    assert_eq!(&f[30..32], &[1, 2]);
    assert_eq!(&f[32..], &crc32fast::hash(&f[4..32]).to_le_bytes());
    let empty = encode_frame(&event(1, "", &[])).unwrap();
    assert_eq!(empty.len(), 31);
    assert_eq!(&empty[..4], &27u32.to_le_bytes());
    let long_tag = "x".repeat(70_000);
    assert!(encode_frame(&event(1, &long_tag, &[])).is_err());
}

/// A frame with a valid checksum over the given payload.
fn frame_of(payload: &[u8]) -> Vec<u8> {
    let mut f = ((payload.len() + 4) as u32).to_le_bytes().to_vec();
    f.extend_from_slice(payload);
    f.extend_from_slice(&crc32fast::hash(payload).to_le_bytes());
    f
}

#[test]
fn decode_reports_each_fault_with_its_text() {
    let good = encode_frame(&event(2, "User", b"{}")).unwrap();
    let payload = good[4..good.len() - 4].to_vec();
    let mut bad_crc = good.clone();
    bad_crc[10] ^= 1;
    let mut kind4 = payload.clone();
    kind4[16] = 4;
    let mut bad_utf8 = payload.clone();
    bad_utf8[19] = 0xff;
    let cases: Vec<(&str, Vec<u8>, std::io::ErrorKind, &str)> = vec![
        ("length below 4", vec![3, 0, 0, 0, 0, 0, 0], std::io::ErrorKind::InvalidData, "frame too short to contain a checksum"),
        ("bad checksum", bad_crc, std::io::ErrorKind::InvalidData, "checksum mismatch — broker log corrupted"),
        ("short payload", frame_of(&payload[..10]), std::io::ErrorKind::UnexpectedEof, "truncated broker frame payload"),
        ("kind 4", frame_of(&kind4), std::io::ErrorKind::InvalidData, "unknown ChangeKind byte"),
        ("tag past payload", frame_of(&payload[..20]), std::io::ErrorKind::UnexpectedEof, "truncated broker frame payload"),
        ("row bytes past payload", frame_of(&payload[..payload.len() - 1]), std::io::ErrorKind::UnexpectedEof, "truncated broker frame payload"),
        ("tag not UTF-8", frame_of(&bad_utf8), std::io::ErrorKind::InvalidData, "invalid utf-8"),
    ];
    for (what, bytes, kind, text) in cases {
        let err = decode_frame(&bytes).unwrap_err();
        assert_eq!(err.kind(), kind, "{what}");
        assert!(err.to_string().contains(text), "{what}: {err}");
    }
    assert!(decode_frame(&good[..3]).unwrap().is_none());
    assert!(decode_frame(&good[..good.len() - 1]).unwrap().is_none());
    let mut extra = payload.clone();
    extra.extend_from_slice(b"zz");
    let (ev, used) = decode_frame(&frame_of(&extra)).unwrap().unwrap();
    assert_eq!((ev.bytes.as_slice(), used), (&b"{}"[..], extra.len() + 8));
}

#[test]
fn wire_form_round_trips_and_refuses_stray_bytes() {
    let ev = event(42, "user_group_link", &[0, 1, 2, 255]);
    let wire = ev.to_wire();
    assert_eq!(PersistedEvent::from_wire(&wire).unwrap(), ev);
    let mut longer = wire.clone();
    longer.push(0);
    assert!(PersistedEvent::from_wire(&longer).is_err());
    assert!(PersistedEvent::from_wire(&wire[..wire.len() - 2]).is_err());
}

#[test]
fn decoding_arbitrary_bytes_never_panics() {
    let good = encode_frame(&event(3, "Model", b"{\"a\":1}")).unwrap();
    let mut rng = 0x9e37_79b9_7f4a_7c15u64;
    let mut next = || {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        rng
    };
    for _ in 0..20_000 {
        let mut bytes = good.clone();
        // Flip, cut or extend at random.
        match next() % 3 {
            0 => {
                let i = (next() as usize) % bytes.len();
                bytes[i] = next() as u8;
            }
            1 => bytes.truncate((next() as usize) % bytes.len()),
            _ => bytes.extend((0..next() % 16).map(|_| next() as u8)),
        }
        let _ = decode_frame(&bytes);
        let _ = PersistedEvent::from_wire(&bytes);
    }
}
