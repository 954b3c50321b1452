// Backups of data directories written by the generated core, through the
// real `brintdb` program: every committed byte and every record and link
// comes back from a full archive and from a chain, an independent reader
// agrees with the container, a delta carries the manifests a restart
// rewrote, a backup cuts again after a compaction and copies the trees it
// measured, a backup beside a writer that compacts holds whole transactions
// only, a damaged archive or a wrong target is refused before the target
// changes and leaves no partial tree, and a restore over an existing
// directory killed at any moment leaves the old tree or the new one.
use std::path::Path;
use std::process::Command;
use std::time::{Duration, Instant};

use generated::*;
use generated_backup::{
    add_rows, brintdb, brintdb_ok, commit_pair, contents, entries, header, scratch, scratch_with_rows, tree, unpack, whole_pairs,
};

/// The committed prefix of every listed file of `data`, as `restored` holds
/// it; the journal and the models' own logs are as they stood at the cut,
/// which a checkpoint empties since.
fn assert_prefixes(data: &Path, restored: &Path, files: &[(String, u64, u64)]) {
    for (path, len, _) in files.iter().filter(|(path, ..)| path != "_txn_journal.log" && !path.ends_with("/wal.log")) {
        let original = std::fs::read(data.join(path)).unwrap();
        let got = std::fs::read(restored.join(path)).unwrap();
        assert_eq!(got.len() as u64, *len, "{path}");
        assert!(got == original[..*len as usize], "{path}: restored bytes differ from the committed prefix");
    }
}

#[test]
fn full_backup_restores_every_committed_byte_record_and_link() {
    let (_scratch, root) = scratch("full");
    let data = root.join("data");
    {
        let mut db = Database::open_at(data.clone());
        add_rows(&mut db, 0, 20);
    }
    let created = brintdb_ok(&root, &["-q", "backup", "create", "-d", "data", "-o", "full.brintbk"]);
    assert!(created.contains("✓ Backup created: full.brintbk"), "{created}");

    // The independent reader agrees with the listing and with the files.
    let listing = brintdb_ok(&root, &["backup", "list", "--json", "full.brintbk"]);
    std::fs::write(root.join("list.json"), &listing).unwrap();
    let reader = Command::new("python3")
        .arg(Path::new(env!("CARGO_MANIFEST_DIR")).join("read_archive.py"))
        .args(["full.brintbk", "tails", "list.json"])
        .current_dir(&root)
        .output()
        .unwrap();
    assert!(reader.status.success(), "{}", String::from_utf8_lossy(&reader.stderr));
    let h = header(&root, "full.brintbk");
    let files = entries(&h);
    assert_prefixes(&data, &root.join("tails"), &files);
    // The link table's unlink flags travel with it.
    assert!(files.iter().any(|(p, _, _)| p == "author_book_link/tombstones.bin"), "{files:?}");

    brintdb_ok(&root, &["backup", "restore", "full.brintbk", "-o", "restored"]);
    assert_prefixes(&data, &root.join("restored"), &files);
    assert!(!root.join("restored.restore-tmp").exists());

    let (authors, books, pairs) = contents(&root.join("restored"));
    assert_eq!((authors.clone(), books.clone(), pairs.clone()), contents(&data));
    assert_eq!(pairs.len(), 2 * 20 - 1 - 2 * 3, "two links an author, one undone, and the deleted authors' links gone");
    assert_eq!(authors.len(), 20 - 3);
    assert_eq!(books.len(), 20);
}

#[test]
fn a_chain_carries_appended_tails_and_the_manifests_a_restart_rewrote() {
    let (_scratch, root) = scratch("chain");
    let data = root.join("data");
    let mut db = Database::open_at(data.clone());
    add_rows(&mut db, 0, 9);
    // Taken while the database is open: backups take no lock.
    brintdb_ok(&root, &["backup", "create", "-o", "base.brintbk"]);
    add_rows(&mut db, 1, 9);
    let delta = brintdb_ok(&root, &["backup", "create", "--incremental", "--base", "base.brintbk", "-o", "d1.brintbk"]);
    assert!(delta.contains("of appended-tail data"), "{delta}");
    let at_d1 = std::fs::read(data.join("author/manifest.json")).unwrap();

    let base: std::collections::BTreeMap<_, _> =
        entries(&header(&root, "base.brintbk")).into_iter().map(|(p, len, _)| (p, len)).collect();
    let d1 = header(&root, "d1.brintbk");
    assert_eq!(d1["sequence"], 1);
    let files = entries(&d1);
    let mut grown = 0;
    for ((path, len, base_len), entry) in files.iter().zip(d1["files"].as_array().unwrap()) {
        // A manifest, the journal and a model's own log are replaced, not
        // extended, by their writers: a delta carries them whole.
        let whole = path.ends_with("/manifest.json") || path.ends_with("/wal.log") || path == "_txn_journal.log";
        assert_eq!(entry["whole"].as_bool().unwrap_or(false), whole, "{path}");
        assert_eq!(*base_len, if whole { 0 } else { base.get(path).copied().unwrap_or(0) }, "{path}");
        grown += usize::from(!whole && len > base_len);
    }
    assert!(grown >= 6, "the tails of the columns, anchors and link keys: {files:?}");

    brintdb_ok(&root, &["backup", "restore", "base.brintbk", "d1.brintbk", "-o", "restored"]);
    assert_prefixes(&data, &root.join("restored"), &files);
    // The close checkpoints what the logs hold, which rewrites the manifests.
    drop(db);
    let restored = contents(&root.join("restored"));
    assert_eq!(restored, contents(&data));
    assert_eq!(restored.2.len(), 2 * (2 * 9 - 1 - 2));

    // The close and the reading of the data back rewrote every manifest;
    // the next delta carries them as they are now.
    assert_ne!(std::fs::read(data.join("author/manifest.json")).unwrap(), at_d1);
    {
        let mut db = Database::open_at(data.clone());
        add_rows(&mut db, 2, 9);
    }
    brintdb_ok(&root, &["backup", "create", "--incremental", "--base", "d1.brintbk", "-o", "d2.brintbk"]);
    brintdb_ok(&root, &["backup", "restore", "base.brintbk", "d1.brintbk", "d2.brintbk", "-o", "restored2"]);
    assert_prefixes(&data, &root.join("restored2"), &entries(&header(&root, "d2.brintbk")));
    let restored = contents(&root.join("restored2"));
    assert_eq!(restored, contents(&data));
    assert_eq!(restored.2.len(), 3 * (2 * 9 - 1 - 2));
}

/// `brintdb backup create -o <archive>` in `root`, running.
fn start_backup(root: &Path, archive: &str) -> std::process::Child {
    Command::new(std::env::var("BRINTDB_BIN").unwrap())
        .args(["backup", "create", "-o", archive])
        .current_dir(root)
        .stdout(std::process::Stdio::piped())
        .stderr(std::process::Stdio::piped())
        .spawn()
        .unwrap()
}

/// The writing end of the pipe at `pipe` once `backup` has opened it for
/// reading (a reader that waits in its open counts).
fn writer_when_read(pipe: &Path, backup: &mut std::process::Child) -> std::fs::File {
    use std::os::unix::fs::OpenOptionsExt;
    const O_NONBLOCK: i32 = 0o4000;
    loop {
        if let Ok(file) = std::fs::OpenOptions::new().write(true).custom_flags(O_NONBLOCK).open(pipe) {
            return file;
        }
        assert!(backup.try_wait().unwrap().is_none(), "the backup ended before it opened {pipe:?}");
        std::thread::sleep(Duration::from_millis(5));
    }
}

fn finished(backup: std::process::Child) {
    let out = backup.wait_with_output().unwrap();
    assert!(out.status.success(), "{}", String::from_utf8_lossy(&out.stderr));
}

const WAITING_MANIFEST: &str = r#"{"row_count":1,"columns":[{"name":"v","column_type":"U64","column_index":0,
    "value_size":8,"relative_path":"fixed/v.bin"}]}"#;

/// A directory the backup reads as a model: one row of one column, the
/// manifest or the column a pipe.
fn waiting_model(dir: &Path, piped: &str) {
    std::fs::create_dir_all(dir.join("fixed")).unwrap();
    std::fs::write(dir.join("tombstones.bin"), [0u8]).unwrap();
    for (file, bytes) in [("manifest.json", WAITING_MANIFEST.as_bytes()), ("fixed/v.bin", &[7u8; 8][..])] {
        if file == piped {
            assert!(Command::new("mkfifo").arg(dir.join(file)).status().unwrap().success());
        } else {
            std::fs::write(dir.join(file), bytes).unwrap();
        }
    }
}

/// Whether the process `pid` has `file` open.
fn holds_open(pid: u32, file: &Path) -> bool {
    let fds = std::fs::read_dir(format!("/proc/{pid}/fd")).unwrap();
    fds.filter_map(|fd| std::fs::read_link(fd.ok()?.path()).ok()).any(|target| target == file)
}

fn author_epoch(root: &Path, archive: &str) -> u64 {
    let h = header(root, archive);
    let author = h["models"].as_array().unwrap().iter().find(|m| m["dir"] == "author").unwrap().clone();
    author["compaction_epoch"].as_u64().unwrap()
}

#[test]
fn a_backup_cuts_again_after_a_compaction_and_copies_the_trees_it_measured() {
    let (_scratch, root) = scratch("compacting");
    let data = root.join("data");
    {
        let mut db = Database::open_at(data.clone());
        add_rows(&mut db, 0, 10);
    }
    // Compacted while the backup, holding the models' trees, waits on the
    // manifest it reads last: it cuts again, on the new trees.
    waiting_model(&data.join("zz_wait"), "manifest.json");
    let mut backup = start_backup(&root, "cut.brintbk");
    let mut waiting = writer_when_read(&data.join("zz_wait/manifest.json"), &mut backup);
    Database::open_at(data.clone()).compact();
    std::io::Write::write_all(&mut waiting, WAITING_MANIFEST.as_bytes()).unwrap();
    drop(waiting);
    finished(backup);
    assert_eq!(author_epoch(&root, "cut.brintbk"), 1);
    brintdb_ok(&root, &["-q", "backup", "restore", "cut.brintbk", "-o", "cut"]);
    assert_eq!(contents(&root.join("cut")), contents(&data));

    // Compacted once every file is held (the archive's temporary file is
    // open) and the copy waits on the tail it takes first: the archive is
    // the trees as they were measured, which the compaction removed.
    {
        let mut db = Database::open_at(data.clone());
        add_rows(&mut db, 1, 10);
    }
    std::fs::remove_dir_all(data.join("zz_wait")).unwrap();
    waiting_model(&data.join("a_wait"), "fixed/v.bin");
    let measured = tree(&data.join("author"));
    let mut backup = start_backup(&root, "copy.brintbk");
    let mut waiting = writer_when_read(&data.join("a_wait/fixed/v.bin"), &mut backup);
    while !holds_open(backup.id(), &root.join("copy.brintbk.tmp")) {
        assert!(backup.try_wait().unwrap().is_none(), "the backup ended before it wrote its archive");
        std::thread::sleep(Duration::from_millis(5));
    }
    Database::open_at(data.clone()).compact();
    assert_ne!(tree(&data.join("author")), measured);
    std::io::Write::write_all(&mut waiting, &[7u8; 8]).unwrap();
    drop(waiting);
    finished(backup);
    assert_eq!(author_epoch(&root, "copy.brintbk"), 1);
    brintdb_ok(&root, &["-q", "backup", "restore", "copy.brintbk", "-o", "copy"]);
    for (path, bytes) in tree(&root.join("copy/author")) {
        assert!(measured[&path].starts_with(&bytes), "author/{path}: not the bytes measured");
    }
    assert_eq!(contents(&root.join("copy")), contents(&data));
}

#[test]
fn an_overwrite_restore_killed_at_any_moment_leaves_the_old_tree_or_the_new_one() {
    let (_scratch, root) = scratch("killed");
    let data = root.join("data");
    {
        let mut db = Database::open_at(data.clone());
        add_rows(&mut db, 0, 40);
    }
    brintdb_ok(&root, &["backup", "create", "-o", "old.brintbk"]);
    {
        let mut db = Database::open_at(data.clone());
        add_rows(&mut db, 1, 40);
    }
    brintdb_ok(&root, &["backup", "create", "-o", "new.brintbk"]);
    brintdb_ok(&root, &["backup", "restore", "new.brintbk", "-o", "new"]);
    let new_tree = tree(&root.join("new"));
    brintdb_ok(&root, &["backup", "restore", "old.brintbk", "-o", "target"]);
    let old_tree = tree(&root.join("target"));
    assert_ne!(old_tree, new_tree);

    let start = Instant::now();
    brintdb_ok(&root, &["backup", "restore", "new.brintbk", "-o", "target", "--overwrite"]);
    let full = start.elapsed().as_micros() as u64 + 1;
    brintdb_ok(&root, &["backup", "restore", "old.brintbk", "-o", "target", "--overwrite"]);

    let seed = std::env::var("KILL_SEED").ok().and_then(|s| s.parse().ok()).unwrap_or_else(|| fastrand::u64(..));
    let mut rng = fastrand::Rng::with_seed(seed);
    let (mut saw_old, mut saw_new) = (false, false);
    for round in 0..30 {
        let mut child = Command::new(std::env::var("BRINTDB_BIN").unwrap())
            .args(["backup", "restore", "new.brintbk", "-o", "target", "--overwrite"])
            .current_dir(&root)
            .stdout(std::process::Stdio::null())
            .stderr(std::process::Stdio::null())
            .spawn()
            .unwrap();
        std::thread::sleep(Duration::from_micros(rng.u64(0..full + full / 4)));
        let _ = child.kill();
        child.wait().unwrap();
        assert!(root.join("target").is_dir(), "seed {seed} round {round}: the target is missing");
        let now = tree(&root.join("target"));
        if now == new_tree {
            saw_new = true;
            brintdb_ok(&root, &["backup", "restore", "old.brintbk", "-o", "target", "--overwrite"]);
        } else {
            assert!(now == old_tree, "seed {seed} round {round}: the target is neither tree");
            saw_old = true;
        }
    }
    eprintln!("kill seed {seed}: old seen {saw_old}, new seen {saw_new}");
}

#[test]
fn a_backup_beside_a_writer_that_compacts_never_holds_part_of_a_transaction() {
    let (_scratch, root) = scratch("cut");
    let data = root.join("data");
    // Each transaction writes an author and a book of one name, so a
    // restored database holds both or neither of every pair. Updates leave
    // dead versions, and a compaction every 40 transactions replaces both
    // models' trees, so some fall inside a backup's cut or copy.
    let stop = std::sync::Arc::new(std::sync::atomic::AtomicBool::new(false));
    let (opened_tx, opened) = std::sync::mpsc::channel();
    let writer = {
        let (data, stop) = (data.clone(), stop.clone());
        std::thread::spawn(move || {
            let mut db = Database::open_at(data);
            opened_tx.send(()).unwrap();
            let mut n = 0u64;
            while !stop.load(std::sync::atomic::Ordering::Relaxed) {
                commit_pair(&mut db, n);
                if n % 7 == 3 {
                    let first = db.author.all().into_iter().next().unwrap();
                    assert!(db.update_author(first.id, Author { bio: Some(format!("bio {n}")), ..first }).unwrap());
                }
                if n % 40 == 39 {
                    db.compact();
                }
                n += 1;
            }
            n
        })
    };
    opened.recv().unwrap();
    // 20 in the suite; BACKUP_ROUNDS=100 for a longer run.
    let rounds: usize = std::env::var("BACKUP_ROUNDS").ok().and_then(|r| r.parse().ok()).unwrap_or(20);
    let mut counts = Vec::new();
    let mut epochs = std::collections::BTreeSet::new();
    for i in 0..rounds {
        brintdb_ok(&root, &["-q", "backup", "create", "-o", "cut.brintbk"]);
        epochs.insert(author_epoch(&root, "cut.brintbk"));
        // Every archive unpacked here, a few restored by the program too:
        // starting a program is what takes the time.
        let restored = root.join("restored");
        if i % 10 == 0 {
            brintdb_ok(&root, &["-q", "backup", "restore", "cut.brintbk", "-o", "restored"]);
            let unpacked = root.join("unpacked");
            unpack(&root.join("cut.brintbk"), &unpacked);
            assert!(tree(&unpacked) == tree(&restored), "backup {i}: the unpacked archive is not what restore makes");
            std::fs::remove_dir_all(&unpacked).unwrap();
        } else {
            unpack(&root.join("cut.brintbk"), &restored);
        }
        counts.push(whole_pairs(&restored, &format!("backup {i}")).len());
        std::fs::remove_dir_all(&restored).unwrap();
    }
    stop.store(true, std::sync::atomic::Ordering::Relaxed);
    let committed = writer.join().unwrap();
    // The writer ran and compacted throughout: the backups saw it move on.
    let distinct: std::collections::BTreeSet<_> = counts.iter().collect();
    eprintln!("{committed} transactions committed; {} distinct cuts and {} epochs in {rounds} backups", distinct.len(), epochs.len());
    assert!(distinct.len() > 1 && epochs.len() > 1, "{counts:?} {epochs:?}");
}

#[test]
fn a_damaged_archive_is_refused_before_the_target_changes_and_an_unchecked_one_restores() {
    let (_scratch, root) = scratch_with_rows("damaged", 12);
    brintdb_ok(&root, &["backup", "create", "-o", "good.brintbk"]);
    brintdb_ok(&root, &["backup", "restore", "good.brintbk", "-o", "target"]);
    let kept = tree(&root.join("target"));
    let good = std::fs::read(root.join("good.brintbk")).unwrap();
    let header_end = 12 + u32::from_le_bytes(good[8..12].try_into().unwrap()) as usize;

    // One bit flipped anywhere: in the preamble and the header, in a tail,
    // or in the trailer.
    let mut rng = fastrand::Rng::with_seed(52);
    let mut places: Vec<usize> = (0..12).map(|_| rng.usize(0..header_end)).collect();
    places.extend((0..12).map(|_| rng.usize(header_end..good.len() - 4)));
    places.push(good.len() - 1);
    for place in places {
        let mut bad = good.clone();
        bad[place] ^= 1 << rng.u8(0..8);
        std::fs::write(root.join("bad.brintbk"), &bad).unwrap();
        let out = brintdb(&root, &["backup", "restore", "bad.brintbk", "-o", "target", "--overwrite"]);
        let err = String::from_utf8_lossy(&out.stderr);
        assert_eq!(out.status.code(), Some(7), "byte {place}: {err}");
        if place >= header_end && place < good.len() - 4 {
            assert!(err.contains("archive damaged: the checksum of ") && err.contains(" does not match"), "{err}");
        }
        let now = tree(&root.join("target"));
        let changed: Vec<_> = now.keys().chain(kept.keys()).filter(|p| now.get(*p) != kept.get(*p)).collect();
        assert!(changed.is_empty(), "byte {place} of {} (header to {header_end}): {changed:?} changed; {err}", good.len());
        assert!(!root.join("target.restore-tmp").exists(), "byte {place}: the partial tree was left behind");
    }
    // A target that is a file, not a directory: refused, with nothing left.
    std::fs::write(root.join("plain"), "a file").unwrap();
    let out = brintdb(&root, &["backup", "restore", "good.brintbk", "-o", "plain", "--overwrite"]);
    assert_eq!(out.status.code(), Some(7), "{}", String::from_utf8_lossy(&out.stderr));
    assert_eq!(std::fs::read(root.join("plain")).unwrap(), b"a file");
    assert!(!root.join("plain.restore-tmp").exists());

    // The same archive as it was written before checksums: restored, with a
    // warning that nothing could be verified.
    let mut h: serde_json::Value = serde_json::from_slice(&good[12..header_end]).unwrap();
    h["container_version"] = 1.into();
    for f in h["files"].as_array_mut().unwrap() {
        let f = f.as_object_mut().unwrap();
        assert!(f.remove("crc32").is_some());
        f.remove("whole");
    }
    let h = serde_json::to_vec(&h).unwrap();
    let mut old = b"BRINTBK1".to_vec();
    old.extend((h.len() as u32).to_le_bytes());
    old.extend(&h);
    old.extend(&good[header_end..good.len() - 4]);
    std::fs::write(root.join("old.brintbk"), &old).unwrap();
    assert!(brintdb_ok(&root, &["backup", "list", "old.brintbk"]).contains("Container version: 1\n"));
    let out = brintdb(&root, &["backup", "restore", "old.brintbk", "-o", "from-old"]);
    assert!(out.status.success(), "{}", String::from_utf8_lossy(&out.stderr));
    assert_eq!(
        String::from_utf8_lossy(&out.stderr),
        "warning: old.brintbk carries no checksums (written before archives had them); its contents were restored \
         without verification\n"
    );
    assert!(tree(&root.join("from-old")) == kept);
}

/// `brintdb backup restore <args>` in `root` under the fault shim, which
/// records every change below `root` in `log` and `env` arms.
fn restore_under_shim(root: &Path, args: &[&str], log: &Path, env: &[(&str, &str)]) -> std::process::Output {
    Command::new(std::env::var("BRINTDB_BIN").unwrap())
        .args(["backup", "restore"])
        .args(args)
        .current_dir(root)
        .env("LD_PRELOAD", generated_support::fault_shim())
        // A sanitized build loads its runtime after the shim.
        .env("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0")
        .env("BRINTDB_RECORD_IO", log)
        // No separator at the end: `root` itself is the parent it syncs.
        .env("BRINTDB_RECORD_UNDER", root)
        .envs(env.iter().copied())
        .output()
        .unwrap()
}

#[test]
fn a_restore_syncs_its_tree_at_once_before_the_rename_and_fails_when_that_sync_fails() {
    use generated_support::recorder::{Change, read_changes};
    let (_scratch, root) = scratch_with_rows("syncs", 12);
    brintdb_ok(&root, &["backup", "create", "-o", "full.brintbk"]);
    let files = entries(&header(&root, "full.brintbk")).len();
    let tmp = root.join("target.restore-tmp");
    // Into a new target, then over it: one sync of the restored tree's file
    // system after its last write and before it takes the target's place,
    // then one of the parent that makes the rename durable.
    for (case, args) in [("new", &["full.brintbk", "-o", "target"][..]), ("over", &["full.brintbk", "-o", "target", "--overwrite"])] {
        let log = root.join(format!("{case}.log"));
        let out = restore_under_shim(&root, args, &log, &[]);
        assert!(out.status.success(), "{case}: {}", String::from_utf8_lossy(&out.stderr));
        let changes = read_changes(&log);
        let syncs: Vec<(usize, &Change)> = changes
            .iter()
            .enumerate()
            .filter(|(_, c)| matches!(c, Change::Sync { .. } | Change::SyncDir { .. } | Change::SyncFs { .. }))
            .collect();
        assert!(
            matches!(syncs[..], [(_, Change::SyncFs { path: tree }), (_, Change::SyncDir { path: parent })]
                if *tree == tmp && *parent == root),
            "{case}: {} syncs for {files} files: {:?}",
            syncs.len(),
            syncs.iter().map(|(_, c)| c).collect::<Vec<_>>()
        );
        let (tree_sync, parent_sync) = (syncs[0].0, syncs[1].0);
        let last_write = changes.iter().rposition(|c| matches!(c, Change::Write { .. })).unwrap();
        let first_move = changes.iter().position(|c| matches!(c, Change::Rename { .. } | Change::Unlink { .. }));
        assert!(last_write < tree_sync && first_move.is_none_or(|m| tree_sync < m && m < parent_sync), "{case}: {changes:?}");
    }
    assert_eq!(contents(&root.join("target")), contents(&root.join("data")));

    // The tree's sync fails: the restore fails with it, the target is as it
    // was and the partial tree is gone.
    let kept = tree(&root.join("target"));
    let out = restore_under_shim(
        &root,
        &["full.brintbk", "-o", "target", "--overwrite"],
        &root.join("failed.log"),
        &[("BRINTDB_FAIL_SYNC", "target.restore-tmp")],
    );
    assert_eq!(out.status.code(), Some(7), "{}", String::from_utf8_lossy(&out.stderr));
    assert_eq!(String::from_utf8_lossy(&out.stderr), "error: Backup error: I/O error: Input/output error\n");
    assert!(tree(&root.join("target")) == kept);
    assert!(!tmp.exists());
}
