use brintdb_storage::{FixedColumn, Tombstones, VariableColumn};
use std::fs::OpenOptions;
use std::io::Write;

fn append_raw(path: &std::path::Path, bytes: &[u8]) {
    OpenOptions::new().append(true).open(path).unwrap().write_all(bytes).unwrap();
}

#[test]
fn fixed_column_typed_round_trip_survives_reopen() {
    let dir = tempfile::tempdir().unwrap();
    let p8 = dir.path().join("m/fixed/i64_0.bin");
    let p16 = dir.path().join("m/fixed/uuid_1.bin");
    let p1 = dir.path().join("m/fixed/bool_2.bin");
    {
        let mut c8 = FixedColumn::new(&p8, 8).unwrap();
        let mut c16 = FixedColumn::new(&p16, 16).unwrap();
        let mut c1 = FixedColumn::new(&p1, 1).unwrap();
        c8.append_i64(-5).unwrap();
        c8.append_u64(u64::MAX).unwrap();
        c8.append_f64(1.5).unwrap();
        c8.append_timestamp(1_700_000_000_000_000).unwrap();
        c16.append_uuid([7; 16]).unwrap();
        c1.append_bool(true).unwrap();
        c1.append_bool(false).unwrap();
        c8.sync_to_drive().unwrap();
    }
    let c8 = FixedColumn::new(&p8, 8).unwrap();
    assert_eq!(c8.len(), 4);
    assert_eq!(c8.read_i64(0).unwrap(), -5);
    assert_eq!(c8.read_u64(1).unwrap(), u64::MAX);
    assert_eq!(c8.read_f64(2).unwrap(), 1.5);
    assert_eq!(c8.read_timestamp(3).unwrap(), 1_700_000_000_000_000);
    assert_eq!(c8.read_bytes(0).unwrap(), (-5i64).to_le_bytes());
    assert_eq!(FixedColumn::new(&p16, 16).unwrap().read_uuid(0).unwrap(), [7; 16]);
    let mut c1 = FixedColumn::new(&p1, 1).unwrap();
    assert!(c1.read_bool(0).unwrap() && !c1.read_bool(1).unwrap());
    // No write leaves another byte in a bool column: it is damage.
    c1.append_bytes(&[2]).unwrap();
    let damaged = c1.read_bool(2).unwrap_err();
    assert_eq!(damaged.kind(), std::io::ErrorKind::InvalidData, "{damaged}");
    assert!(c1.gather_buffered(&[2]).unwrap().read_bool(0).is_err());
    c1.truncate_to_rows(2).unwrap();
    assert_eq!(std::fs::metadata(&p8).unwrap().len(), 32, "no header: rows × width bytes");
}

#[test]
fn fixed_column_refuses_wrong_widths_and_reads_past_the_end() {
    let dir = tempfile::tempdir().unwrap();
    let mut c = FixedColumn::new(dir.path().join("c.bin"), 4).unwrap();
    assert!(c.append_u64(1).is_err());
    assert!(c.append_bytes(&[1, 2, 3]).is_err());
    assert_eq!(c.len(), 0);
    c.append_u32(9).unwrap();
    assert!(c.read_u32(1).is_err());
    assert!(c.read_u64(0).is_err(), "an 8-byte read of a 4-byte value");
    assert!(FixedColumn::new(dir.path().join("z.bin"), 0).is_err());
}

#[test]
fn fixed_column_ignores_and_overwrites_a_torn_value() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("c.bin");
    let mut c = FixedColumn::new(&path, 4).unwrap();
    c.append_u32(1).unwrap();
    drop(c);
    append_raw(&path, &[0xAA, 0xBB]);
    let mut c = FixedColumn::new(&path, 4).unwrap();
    assert_eq!(c.len(), 1);
    c.append_u32(2).unwrap();
    assert_eq!(std::fs::metadata(&path).unwrap().len(), 8);
    assert_eq!(c.read_u32(1).unwrap(), 2);
}

#[test]
fn fixed_column_truncate_reader_and_gather() {
    let dir = tempfile::tempdir().unwrap();
    let mut c = FixedColumn::new(dir.path().join("c.bin"), 4).unwrap();
    let reader = c.reader().unwrap();
    for v in 0..10u32 {
        c.append_u32(v * 10).unwrap();
    }
    assert_eq!(reader.len(), 10, "a reader sees later appends");
    assert_eq!(reader.read_u32(9).unwrap(), 90);
    let buf = c.gather_buffered(&[7, 2, 3, 4, 0]).unwrap();
    let got: Vec<u32> = (0..buf.len()).map(|i| buf.read_u32(i).unwrap()).collect();
    assert_eq!(got, vec![70, 20, 30, 40, 0]);
    assert_eq!(buf.read_slice(1).unwrap(), &20u32.to_le_bytes());
    assert!(c.gather_buffered(&[]).unwrap().is_empty());
    assert!(c.gather_buffered(&[3, 10]).is_err());
    c.truncate_to_rows(12).unwrap();
    assert_eq!(c.len(), 10, "truncating to more rows changes nothing");
    c.truncate_to_rows(3).unwrap();
    assert_eq!(c.len(), 3);
    assert_eq!(reader.len(), 3);
    assert!(reader.read_u32(5).is_err());
    c.append_u32(99).unwrap();
    assert_eq!(c.read_u32(3).unwrap(), 99);
}

#[test]
fn fixed_column_gathers_flushed_and_staged_rows_together() {
    let dir = tempfile::tempdir().unwrap();
    let mut c = FixedColumn::new(dir.path().join("c.bin"), 8).unwrap();
    for v in 0..4u64 {
        c.append_u64(v).unwrap();
    }
    // Read once so that the flushed rows are mapped.
    assert_eq!(c.gather_buffered(&[3, 0]).unwrap().read_u64(0).unwrap(), 3);
    c.stage_appends();
    c.append_u64(40).unwrap();
    c.append_u64(50).unwrap();
    let cases: &[(&[usize], Option<&[u64]>)] = &[
        (&[0, 1, 2, 3], Some(&[0, 1, 2, 3])),
        (&[1, 4, 0, 5], Some(&[1, 40, 0, 50])),
        (&[5, 4], Some(&[50, 40])),
        (&[2, 6], None),
        (&[usize::MAX], None),
    ];
    for &(rows, want) in cases {
        let got = c.gather_buffered(rows).map(|b| (0..b.len()).map(|i| b.read_u64(i).unwrap()).collect::<Vec<_>>());
        match want {
            Some(want) => assert_eq!(got.unwrap(), want, "rows {rows:?}"),
            None => assert!(got.is_err(), "rows {rows:?} lie past the column"),
        }
    }
    c.flush_staged().unwrap();
    assert_eq!(c.gather_buffered(&[5, 4, 3]).unwrap().read_u64(1).unwrap(), 40);
}

#[test]
fn a_fixed_column_run_reads_what_the_column_reads() {
    let dir = tempfile::tempdir().unwrap();
    let mut c = FixedColumn::new(dir.path().join("c.bin"), 12).unwrap();
    let value = |v: u64| {
        let mut b = [b'x'; 12];
        b[..8].copy_from_slice(&v.to_le_bytes());
        b
    };
    let check = |c: &FixedColumn, rows: usize| {
        let run = c.run().unwrap();
        assert_eq!(run.len(), rows);
        for row in 0..rows {
            assert_eq!(run.read_slice(row).unwrap(), c.read_slice(row).unwrap(), "row {row}");
            assert_eq!(run.read_u64(row).unwrap(), c.read_u64(row).unwrap(), "row {row}");
            assert_eq!(run.read_array::<12>(row).unwrap(), c.read_array::<12>(row).unwrap(), "row {row}");
            assert_eq!(run.read_bytes(row).unwrap(), c.read_bytes(row).unwrap(), "row {row}");
        }
        assert!(run.read_slice(rows).is_err() && run.read_u64(usize::MAX).is_err(), "past the last row");
    };
    check(&c, 0);
    for v in 0..5u64 {
        c.append_bytes(&value(v)).unwrap();
    }
    check(&c, 5);
    // Staged rows come from memory, after the written ones.
    c.stage_appends();
    c.append_bytes(&value(50)).unwrap();
    c.append_bytes(&value(60)).unwrap();
    check(&c, 7);
    assert_eq!(c.run().unwrap().read_u64(6).unwrap(), 60);
    c.flush_staged().unwrap();
    check(&c, 7);
    let text = FixedColumn::new(dir.path().join("t.bin"), 3).unwrap();
    drop(text);
    append_raw(&dir.path().join("t.bin"), b"abc\xff\xfe\xfd");
    let text = FixedColumn::new(dir.path().join("t.bin"), 3).unwrap();
    assert_eq!(text.run().unwrap().read_str(0).unwrap(), "abc");
    assert!(text.run().unwrap().read_str(1).is_err() && text.read_str(1).is_err(), "not UTF-8");
}

#[test]
fn fixed_column_sync_from_disk_sees_another_handle() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("c.bin");
    let mut a = FixedColumn::new(&path, 8).unwrap();
    let mut b = FixedColumn::new(&path, 8).unwrap();
    b.append_u64(5).unwrap();
    assert_eq!(a.len(), 0);
    a.sync_from_disk().unwrap();
    assert_eq!(a.len(), 1);
    assert_eq!(a.read_u64(0).unwrap(), 5);
}

#[test]
fn variable_column_round_trip_tagged_and_buffered() {
    let dir = tempfile::tempdir().unwrap();
    let data = dir.path().join("m/variable/string_data_1.bin");
    let offs = dir.path().join("m/variable/string_offsets_1.bin");
    {
        let mut c = VariableColumn::new(&data, &offs).unwrap();
        c.append_string("hello").unwrap();
        c.append_string("").unwrap();
        c.append_tagged(1, "wörld").unwrap();
        c.append_tagged(0, "").unwrap();
        c.sync_to_drive().unwrap();
    }
    let c = VariableColumn::new(&data, &offs).unwrap();
    assert_eq!(c.len(), 4);
    assert_eq!(c.read_string(0).unwrap(), "hello");
    assert_eq!(c.read_string(1).unwrap(), "");
    assert_eq!(c.read_bytes(2).unwrap()[0], 1);
    assert_eq!(&c.read_string(2).unwrap()[1..], "wörld");
    assert_eq!(c.read_bytes(3).unwrap(), vec![0]);
    assert!(c.read_string(4).is_err());
    let offsets = std::fs::read(&offs).unwrap();
    assert_eq!(offsets.len(), 64);
    assert_eq!(&offsets[32..48], &[5, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0]);
    let buf = c.gather_buffered(&[2, 0]).unwrap();
    let s: &str = buf.read_str(1).unwrap();
    assert_eq!(s, "hello");
    assert_eq!(buf.read_slice(0).unwrap()[0], 1);
    let r = c.reader().unwrap();
    assert_eq!(r.len(), 4);
    assert_eq!(r.read_string(0).unwrap(), "hello");
}

#[test]
fn variable_column_recovers_from_torn_writes() {
    let dir = tempfile::tempdir().unwrap();
    let data = dir.path().join("d.bin");
    let offs = dir.path().join("o.bin");
    let mut c = VariableColumn::new(&data, &offs).unwrap();
    c.append_string("abc").unwrap();
    c.append_string("defg").unwrap();
    drop(c);
    // A value whose bytes were written but not its entry, then an entry whose
    // bytes never reached the data file, then half an entry.
    append_raw(&data, b"xyz");
    let mut entry = Vec::new();
    entry.extend_from_slice(&10u64.to_le_bytes());
    entry.extend_from_slice(&50u64.to_le_bytes());
    append_raw(&offs, &entry);
    append_raw(&offs, &[1, 2, 3]);
    let mut c = VariableColumn::new(&data, &offs).unwrap();
    assert_eq!(c.len(), 2);
    c.append_string("new").unwrap();
    assert_eq!(c.read_string(2).unwrap(), "new");
    assert_eq!(c.read_string(1).unwrap(), "defg");
    drop(c);
    let mut c = VariableColumn::new(&data, &offs).unwrap();
    assert_eq!(c.len(), 3);
    c.truncate_to_rows(1).unwrap();
    assert_eq!(std::fs::metadata(&data).unwrap().len(), 3);
    assert_eq!(std::fs::metadata(&offs).unwrap().len(), 16);
    c.append_string("q").unwrap();
    assert_eq!(c.read_string(1).unwrap(), "q");
}

#[test]
fn tombstones_anchor_flags_and_cuts() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("m/tombstones.bin");
    let mut t = Tombstones::new(&path).unwrap();
    let reader = t.reader().unwrap();
    for d in [false, true, false, false, true] {
        t.append(d).unwrap();
    }
    t.sync_to_drive().unwrap();
    t.barrier().unwrap();
    assert_eq!(std::fs::read(&path).unwrap(), vec![0, 1, 0, 0, 1]);
    assert_eq!(t.len(), 5);
    assert!(t.is_deleted(1).unwrap() && !t.is_deleted(0).unwrap());
    assert!(t.is_deleted(5).is_err(), "past the end is an error, taken as deleted");
    assert_eq!(t.live_indices(&[0, 1, 2, 4, 9]).unwrap(), vec![0, 2]);
    assert_eq!(reader.len(), 5);
    assert!(reader.is_deleted(4).unwrap());
    t.truncate_to_rows(2).unwrap();
    assert_eq!(Tombstones::new(&path).unwrap().len(), 2);
    assert!(reader.is_deleted(2).is_err());
    let mut peer = Tombstones::new(&path).unwrap();
    let mut t2 = Tombstones::new(&path).unwrap();
    peer.append(true).unwrap();
    t2.sync_from_disk().unwrap();
    assert_eq!((t2.len(), t2.is_deleted(2).unwrap()), (3, true), "a peer's appended flag is seen");
    peer.truncate_to_rows(2).unwrap();
    t2.sync_from_disk().unwrap();
    assert_eq!(t2.len(), 2);
    append_raw(&path, &[7]);
    let t = Tombstones::new(&path).unwrap();
    assert!(t.is_deleted(2).is_err(), "a damaged flag is reported, not read as live");
    assert_eq!(t.live_indices(&[0, 1, 2]).unwrap(), vec![0]);
}

#[test]
fn stored_columns_lend_borrowed_values() {
    let dir = tempfile::tempdir().unwrap();
    let mut f = FixedColumn::new(dir.path().join("f.bin"), 3).unwrap();
    let mut v = VariableColumn::new(dir.path().join("d.bin"), dir.path().join("o.bin")).unwrap();
    for s in ["abc", "xyz"] {
        f.append_bytes(s.as_bytes()).unwrap();
        v.append_string(&s.repeat(2)).unwrap();
    }
    v.append_string("").unwrap();
    let (a, b): (&str, &str) = (f.read_str(0).unwrap(), f.read_str(1).unwrap());
    let (c, d, e) = (v.read_str(0).unwrap(), v.read_str(1).unwrap(), v.read_str(2).unwrap());
    assert_eq!((a, b, c, d, e), ("abc", "xyz", "abcabc", "xyzxyz", ""));
    assert_eq!(f.read_slice(1).unwrap(), b"xyz");
    assert!(f.read_slice(2).is_err() && v.read_slice(3).is_err());
    // Appends and cuts end the borrows; later reads see the new rows.
    f.append_bytes(b"new").unwrap();
    v.truncate_to_rows(1).unwrap();
    v.append_string("again").unwrap();
    assert_eq!(f.read_str(2).unwrap(), "new");
    assert_eq!(v.read_str(1).unwrap(), "again");
    f.append_bytes(&[0xff, 0xfe, 0xfd]).unwrap();
    assert!(f.read_str(3).is_err(), "a slot that is not UTF-8 is an error");
}

#[test]
fn variable_gather_matches_single_reads_in_any_order() {
    let dir = tempfile::tempdir().unwrap();
    let mut v = VariableColumn::new(dir.path().join("d.bin"), dir.path().join("o.bin")).unwrap();
    for i in 0..200 {
        v.append_string(&"v".repeat(i % 7) as &str).unwrap();
        v.append_string(&i.to_string()).unwrap();
    }
    let mut orders: Vec<Vec<usize>> = vec![(0..400).collect(), (0..400).rev().collect(), vec![5, 6, 7, 3, 4, 399, 0, 0]];
    orders.push((0..400).filter(|i| i % 3 != 0).collect());
    for rows in orders {
        let buf = v.gather_buffered(&rows).unwrap();
        assert_eq!(buf.len(), rows.len());
        for (pos, &row) in rows.iter().enumerate() {
            assert_eq!(buf.read_str(pos).unwrap(), v.read_string(row).unwrap(), "row {row}");
        }
    }
    assert!(v.gather_buffered(&[398, 399, 400]).is_err());
}

// Point reads are served from a mapping of the file once one exists: they
// must see every later append, and after a cut (in place, or by replacing
// the file while an export maps it) the values written where the cut rows
// were, never the old ones.
#[test]
fn point_reads_follow_appends_cuts_and_rewrites() {
    let dir = tempfile::tempdir().unwrap();
    let mut f = FixedColumn::new(dir.path().join("f.bin"), 8).unwrap();
    let mut v = VariableColumn::new(dir.path().join("d.bin"), dir.path().join("o.bin")).unwrap();
    let mut want: Vec<u64> = Vec::new();
    for round in 0..6u64 {
        for i in 0..400 {
            let x = round * 1000 + i;
            f.append_u64(x).unwrap();
            v.append_string(&"x".repeat((x % 5) as usize)).unwrap();
            want.push(x);
            let newest = want.len() - 1;
            assert_eq!(f.read_u64(newest).unwrap(), x);
            assert_eq!(v.read_string(newest).unwrap(), "x".repeat((x % 5) as usize));
            assert_eq!(f.read_u64(newest / 2).unwrap(), want[newest / 2]);
        }
        for (row, &x) in want.iter().enumerate() {
            assert_eq!(f.read_u64(row).unwrap(), x, "round {round} row {row}");
            assert_eq!(v.read_string(row).unwrap(), "x".repeat((x % 5) as usize));
        }
        let keep = want.len() - 300;
        let export = (round % 2 == 1).then(|| f.export(&(0..want.len()).collect::<Vec<_>>()).unwrap());
        f.truncate_to_rows(keep).unwrap();
        v.truncate_to_rows(keep).unwrap();
        want.truncate(keep);
        drop(export);
        assert!(f.read_u64(keep).is_err() && v.read_string(keep).is_err());
    }
    drop((f, v));
    let f = FixedColumn::new(dir.path().join("f.bin"), 8).unwrap();
    let v = VariableColumn::new(dir.path().join("d.bin"), dir.path().join("o.bin")).unwrap();
    for (row, &x) in want.iter().enumerate() {
        assert_eq!(f.read_u64(row).unwrap(), x);
        assert_eq!(v.read_string(row).unwrap(), "x".repeat((x % 5) as usize));
    }
}

// Readers share a column without a lock while the first of them to read
// past its mapping grows it (within its reserved space, or by a new mapping
// that replaces the old one while the others may still read through it):
// every thread reads back exactly what was appended, in every round.
#[test]
fn shared_point_reads_agree_while_the_mapping_grows() {
    let dir = tempfile::tempdir().unwrap();
    let mut f = FixedColumn::new(dir.path().join("f.bin"), 8).unwrap();
    let mut v = VariableColumn::new(dir.path().join("d.bin"), dir.path().join("o.bin")).unwrap();
    let text = |x: u64| format!("{x:0width$}", width = (x % 40) as usize);
    let mut rows = 0u64;
    for round in 0..6u64 {
        // Growing bursts: some stay inside the reserved space, later ones outgrow it.
        for _ in 0..(3_000 << round) {
            f.append_u64(rows * 7).unwrap();
            v.append_string(&text(rows)).unwrap();
            rows += 1;
        }
        std::thread::scope(|s| {
            for t in 0..4u64 {
                let (f, v) = (&f, &v);
                s.spawn(move || {
                    // Each thread starts at another end, so the growth races.
                    for i in 0..rows {
                        let row = if t % 2 == 0 { rows - 1 - i } else { (i * 7_919 + t) % rows };
                        assert_eq!(f.read_u64(row as usize).unwrap(), row * 7, "round {round} row {row}");
                        v.prefetch_value(row as usize);
                        assert_eq!(v.read_string(row as usize).unwrap(), text(row), "round {round} row {row}");
                    }
                });
            }
        });
    }
}

// A gather reads from the column's mapping, a reader's from the file in
// blocks that span several wanted rows; both must give every listed row in
// the listed order, over a column larger than one block and for rows
// scattered closer and farther apart than a block read reaches through.
#[test]
fn gathers_of_scattered_rows_match_point_reads() {
    let dir = tempfile::tempdir().unwrap();
    let mut f = FixedColumn::new(dir.path().join("f.bin"), 8).unwrap();
    let mut v = VariableColumn::new(dir.path().join("d.bin"), dir.path().join("o.bin")).unwrap();
    let rows = 150_000usize;
    f.stage_appends();
    v.stage_appends();
    for i in 0..rows {
        f.append_u64(i as u64 * 3).unwrap();
        v.append_string(if i % 50_000 == 7 { "x".repeat(1 << 20) } else { i.to_string() }.as_str()).unwrap();
    }
    f.flush_staged().unwrap();
    v.flush_staged().unwrap();
    let (fr, vr) = (f.reader().unwrap(), v.reader().unwrap());
    let cases: Vec<(&str, Vec<usize>)> = vec![
        ("every row", (0..rows).collect()),
        ("every other row", (0..rows).step_by(2).collect()),
        ("scattered like live rows after updates", (0..rows).filter(|i| i % 7 != 3 && i % 11 != 5).collect()),
        ("far apart", (0..rows).step_by(9_973).collect()),
        ("the large values and their neighbours", vec![6, 7, 8, 50_007, 100_007, 100_008]),
        ("descending", (0..rows).rev().step_by(3).collect()),
        ("repeated and unordered", vec![5, 5, 149_999, 0, 6, 4, 4]),
        ("none", vec![]),
    ];
    for (name, wanted) in &cases {
        let from_map = f.gather_buffered(wanted).unwrap();
        let from_file = fr.gather_buffered(wanted).unwrap();
        let text_map = v.gather_buffered(wanted).unwrap();
        let text_file = vr.gather_buffered(wanted).unwrap();
        assert_eq!(from_map.len(), wanted.len(), "{name}");
        assert_eq!(text_file.len(), wanted.len(), "{name}");
        for (pos, &row) in wanted.iter().enumerate() {
            assert_eq!(from_map.read_u64(pos).unwrap(), row as u64 * 3, "{name}: row {row}");
            assert_eq!(from_file.read_u64(pos).unwrap(), row as u64 * 3, "{name}: row {row}");
            let text = v.read_string(row).unwrap();
            assert_eq!(text_map.read_str(pos).unwrap(), text, "{name}: row {row}");
            assert_eq!(text_file.read_str(pos).unwrap(), text, "{name}: row {row}");
        }
    }
    assert!(f.gather_buffered(&[0, rows]).is_err(), "a row past the end is an error");
    assert!(fr.gather_buffered(&[rows + 5, 1]).is_err());
    assert!(v.gather_buffered(&[rows]).is_err());
    assert!(vr.gather_buffered(&[1, rows]).is_err());
    // Staged rows past the file come from memory, beside mapped ones.
    f.stage_appends();
    f.append_u64(7).unwrap();
    let mixed = f.gather_buffered(&[rows, 1, rows - 1]).unwrap();
    assert_eq!((0..3).map(|p| mixed.read_u64(p).unwrap()).collect::<Vec<_>>(), vec![7, 3, (rows as u64 - 1) * 3]);
}

#[test]
fn current_rows_are_the_undeleted_ones_in_row_order() {
    let dir = tempfile::tempdir().unwrap();
    let mut t = brintdb_storage::Tombstones::new(dir.path().join("t.bin")).unwrap();
    for deleted in [false, false, true, false, false, false] {
        t.append(deleted).unwrap();
    }
    // Rows 0 and 4 are older versions of the ids now at 3 and 5; row 7 lies
    // past the flags (not committed), row 2 is deleted.
    let rows = brintdb_storage::current_rows([5, 1, 2, 3, 7], &t, 6);
    assert_eq!(rows, vec![1, 3, 5]);
    assert_eq!(brintdb_storage::live_count([5, 1, 2, 3, 7], &t), 3);
    assert!(brintdb_storage::current_rows([], &t, 6).is_empty());
}
