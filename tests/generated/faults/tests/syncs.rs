// Under fsync = "never" nothing on the write, checkpoint or compaction path
// syncs, the logs' cuts included: the blog writer's creates, updates,
// deletes, links, transactions, explicit checkpoints, the automatic ones its
// thousand writes of a model make, compactions and the close at the end,
// run under the fault shim's recorder, which logs every fsync and fdatasync
// of a file or a directory. The log holds none; the manifests still reach
// their places by renames, the compactions by their exchanges, and the rows
// the logs held at the close their files.
use std::process::Stdio;

use generated_support::ScratchDir;
use generated_support::recorder::{Change, read_changes};

const WRITES: usize = 2_600;

#[test]
fn nothing_syncs_under_never() {
    let scratch = ScratchDir::in_memory("syncs");
    let run = scratch.path().join("run");
    let log = scratch.path().join("changes.log");
    std::fs::create_dir_all(&run).unwrap();
    let status = std::process::Command::new(env!("CARGO_BIN_EXE_blog_writer"))
        .args([run.join("data").to_str().unwrap(), "0", "7", &WRITES.to_string()])
        .env("LD_PRELOAD", generated_support::fault_shim())
        .env("BRINTDB_RECORD_IO", &log)
        .env("BRINTDB_RECORD_UNDER", format!("{}/", run.display()))
        .stdout(Stdio::null())
        .status()
        .expect("run the writer");
    assert!(status.success(), "the writer failed: {status}");
    let changes = read_changes(&log);
    let syncs: Vec<&Change> = changes.iter().filter(|c| matches!(c, Change::Sync { .. } | Change::SyncDir { .. })).collect();
    assert!(syncs.is_empty(), "{} syncs, the first: {:?}", syncs.len(), &syncs[..syncs.len().min(5)]);
    let count = |what: &dyn Fn(&Change) -> bool| changes.iter().filter(|c| what(c)).count();
    let manifests = count(&|c| matches!(c, Change::Rename { to, .. } if to.ends_with("manifest.json")));
    let exchanges = count(&|c| matches!(c, Change::Exchange { .. }));
    let log_cuts = count(&|c| matches!(c, Change::Truncate { path, len: 0 } if path.ends_with("post/wal.log")));
    let journal_cuts = count(&|c| matches!(c, Change::Truncate { path, len: 0 } if path.ends_with("_txn_journal.log")));
    assert!(manifests > 0 && exchanges > 0 && log_cuts > 0 && journal_cuts > 0, "{manifests} manifest renames, {exchanges} compactions, {log_cuts} cuts of the post log, {journal_cuts} of the journal");
    for log in ["user/wal.log", "post/wal.log", "tag/wal.log", "post_tag_link/wal.log", "_txn_journal.log"] {
        assert_eq!(std::fs::metadata(run.join("data").join(log)).unwrap().len(), 0, "{log} after the close");
    }
}
