//! The change-feed log fixtures in `tests/frames/`, which the commit
//! coordinator's C++ tests read too: both implementations must keep, cut or
//! refuse each file alike. The fuzz corpus of the frame decoder is replayed
//! here as well, so an input that once broke either decoder stays covered.

use std::path::{Path, PathBuf};

use brintdb_changefeed::ChangeKind;
use brintdb_changefeed::durable::{DurableBroker, FsyncPolicy, PersistedEvent, decode_frame, encode_frame};

fn fixtures() -> PathBuf {
    Path::new(env!("CARGO_MANIFEST_DIR")).join("tests/frames")
}

enum Expected {
    Kept { prefix: u64, next: u64 },
    Refused(String),
}

fn expectations() -> Vec<(String, Expected)> {
    let text = std::fs::read_to_string(fixtures().join("expected.txt")).unwrap();
    text.lines()
        .filter(|l| !l.is_empty() && !l.starts_with('#'))
        .map(|line| {
            let mut words = line.splitn(3, ' ');
            let file = words.next().unwrap().to_string();
            let verdict = words.next().unwrap();
            let rest = words.next().unwrap_or_default();
            let expected = if verdict == "prefix" {
                let n: Vec<&str> = rest.split(' ').collect();
                Expected::Kept { prefix: n[0].parse().unwrap(), next: n[2].parse().unwrap() }
            } else {
                Expected::Refused(rest.to_string())
            };
            (file, expected)
        })
        .collect()
}

#[test]
fn whole_frame_decodes_to_its_record() {
    let bytes = std::fs::read(fixtures().join("whole_frame.bin")).unwrap();
    let (event, used) = decode_frame(&bytes).unwrap().unwrap();
    let expected = PersistedEvent {
        offset: 1,
        row_index: 7,
        kind: ChangeKind::Updated,
        model: "user".into(),
        bytes: br#"{"id":1}"#.to_vec(),
    };
    assert_eq!(event, expected);
    assert_eq!(used, bytes.len());
    assert_eq!(encode_frame(&expected).unwrap(), bytes);
}

#[test]
fn each_log_is_kept_cut_or_refused_as_expected() {
    let cases = expectations();
    assert!(cases.len() >= 4);
    for (file, expected) in cases {
        let dir = tempfile::tempdir().unwrap();
        let log = dir.path().join("_replication.log");
        std::fs::copy(fixtures().join(&file), &log).unwrap();
        let original = std::fs::read(&log).unwrap();
        let prefix = DurableBroker::valid_prefix_len(&log);
        let bounds = DurableBroker::scan_bounds(&log);
        let opened = DurableBroker::open(&log, FsyncPolicy::Never, 4);
        match expected {
            Expected::Kept { prefix: len, next } => {
                assert_eq!(prefix.unwrap(), len, "{file}");
                assert_eq!(bounds.unwrap().1, next, "{file}");
                assert!(opened.is_ok(), "{file}");
                assert_eq!(std::fs::metadata(&log).unwrap().len(), len, "{file}: the open cuts the tail");
            }
            Expected::Refused(text) => {
                assert_eq!(prefix.unwrap_err().to_string(), text, "{file}");
                assert_eq!(opened.err().map(|e| e.to_string()), Some(text), "{file}");
                assert_eq!(std::fs::read(&log).unwrap(), original, "{file}: a damaged log is left alone");
            }
        }
    }
}

/// What the C++ fuzz target checks, over the same corpus: decoding never
/// panics, and a frame without trailing payload bytes re-encodes to itself.
fn check_frame_bytes(bytes: &[u8]) {
    let mut rest = bytes;
    while let Ok(Some((event, used))) = decode_frame(rest) {
        let encoded = encode_frame(&event).unwrap();
        if encoded.len() == used {
            assert_eq!(encoded, &rest[..used]);
        }
        rest = &rest[used..];
    }
    let _ = PersistedEvent::from_wire(bytes);
}

#[test]
fn fuzz_corpus_replays() {
    let corpus = Path::new(env!("CARGO_MANIFEST_DIR")).join("../../tests/fuzz/corpus/change_feed_frame");
    let mut count = 0;
    for dir in [corpus, fixtures()] {
        for entry in std::fs::read_dir(&dir).unwrap_or_else(|e| panic!("{}: {e}", dir.display())) {
            let path = entry.unwrap().path();
            check_frame_bytes(&std::fs::read(&path).unwrap());
            count += 1;
        }
    }
    assert!(count > 4);
}
