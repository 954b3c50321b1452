// The junction storage of every many-to-many relation: an append-only table
// of (left key, right key, retraction flag) rows and the log of the rows since
// its last checkpoint, with in-memory traversal indexes rebuilt at every open.
// The open, the row append and the checkpoint are the runtime's
// (`brintdb_storage::junction`).

#include <codegen/rust/junction_emitter.hpp>

#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/manifest_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

namespace {

// Produces the complete Rust text for one relation: the writer struct, its reader and the helper
// that finds live pairs. In that text `link` and `unlink` follow one path: `__append_row` writes
// the files, then the two in-memory indexes change, then `__signal` tells the feed and the broker.
// The order matters, because an append that fails returns early, and neither the indexes nor a
// subscriber may then show a row that is not there. The row number is read before the append,
// since the append raises `row_count`: the first link of an empty junction signals row 0 and
// leaves the count at 1.
std::string emit_junction(const Schema& schema, const GenConfig& settings, const ManyToManyRelation& relation) {
    // The schema types of the two keys, which decide the byte widths, the encoding, the read
    // expressions and the column types in the manifest. Their side order must agree with that of
    // `lt` and `rt` below. If one pair were swapped, the struct would declare left keys of one
    // type while the left column stored and decoded the other.
    const auto [left, right] = link_key_types(schema, relation);
    // The Rust spelling of the same two keys. The generated code uses a key again after pushing it
    // or using it in a tuple, and puts pairs into hash maps, so each type named here has to be
    // `Copy`, `Eq` and `Hash`. An owned text type such as `String` would not compile in this
    // template, because `(l, r)` is moved more than once in the loop that rebuilds the indexes.
    const auto [lt, rt] = link_key_type_tokens(schema, relation);
    // Names the writer struct and, with `Reader` appended, the read-only handle. Both list pairs
    // through one generated helper, so they agree on what is live at a watermark. If row 3 links a
    // pair for the first time and row 4 retracts it, a snapshot with watermark 4 covers rows 0 to
    // 3 and lists the pair, while watermark 5 also covers the retraction and leaves it out.
    const std::string type = junction_type_ident(relation);
    // One identifier serves as the junction's directory under the data root, the name it gives to
    // recovery, the source name on the feed and the broker, and a part of the helper function's
    // name. It therefore has to be a valid piece of a Rust identifier and differ between
    // relations, or two junctions would share files and define the same function. Changing how it
    // is derived also points generated code at a different directory from the one where existing
    // links are stored.
    const std::string tag = junction_field_ident(relation);
    // The left width appears in three places that must agree: the size the left column is opened
    // with, the `value_size` in the manifest, and the point where `__append_row` splits the
    // encoded row into its two keys. The split panics if the row holds fewer bytes than this.
    const std::size_t wl = junction_key_width(left);
    // Besides the right column and its manifest entry, this width is the `bytes_per_row` of the
    // manifest's row anchor, which names `fixed/right.bin`. The anchor and the column therefore
    // have to change together.
    const std::size_t wr = junction_key_width(right);
    // Rust statements that append the left key and then the right key to a buffer. The text is
    // pasted into both `__append_row` and `__signal`, so each of these must have `__row_bytes`,
    // `left` and `right` in scope under exactly these names. The left key has to come first and
    // fill exactly `wl` bytes: with widths 8 and 16 the buffer is reserved for 24 bytes and split
    // at 8. Because the text is shared, the broker records the same bytes that go to the columns.
    const std::string row_bytes = emit_junction_key_bytes(left, "__row_bytes", "left") +
                                  emit_junction_key_bytes(right, "__row_bytes", "right");
    // `fill` replaces the `$name$` marks, so the Rust braces need no escaping. On open the last
    // row of a pair decides: rows (1, 7, linked), (1, 7, linked), (1, 7, retracted) leave the pair
    // out of both indexes, so one retraction ends any number of earlier links. A checkpoint syncs
    // the files, writes the count and empties the log, in that order; emptying first would discard
    // the log records of rows that may not be in a synced file yet. `unlink_all_left` and
    // `unlink_all_right` loop over a copied key list, because each unlink changes the index being
    // read.
    return fill(R"rs(
/// $doc$
pub struct $T$ {
    left_col: FixedColumn,
    right_col: FixedColumn,
    /// One flag per link row; `true` marks a retraction row.
    tombstones: Tombstones,
    /// The link rows since the last checkpoint, each logged before its files.
    log: brintdb_wal::WalManager,
    writes_since_checkpoint: u64,
    /// The data directory, where a checkpoint writes the manifest.
    root: std::path::PathBuf,
    /// The files the open cut shorter than it found them.
    pub(crate) recovery_cuts: Vec<brintdb_storage::engine::RecoveryCut>,
    row_count: usize,
    /// The live pairs by left key (latest row wins), each bucket in
    /// first-link order without duplicates; an emptied bucket is removed.
    left_index: std::collections::HashMap<$L$, Vec<$R$>>,
    right_index: std::collections::HashMap<$R$, Vec<$L$>>,
    changefeed: Option<brintdb_changefeed::ChangeFeed>,
    broker: Option<std::sync::Arc<std::sync::Mutex<brintdb_changefeed::durable::DurableBroker>>>,
}

impl $T$ {
    /// Opens the junction under the current directory.
    pub fn new() -> Self {
        Self::new_at(std::path::Path::new("."))
    }

    /// Opens the junction under `root` and rebuilds its indexes from the rows.
    pub fn new_at(root: &std::path::Path) -> Self {
        brintdb_storage::engine::opened(Self::__try_new_at(root), "Failed to open the junction files")
    }

    /// `new_at`, with a failure to open or repair the files returned: a
    /// damaged file is an `InvalidData` error naming it.
    pub(crate) fn __try_new_at(root: &std::path::Path) -> std::io::Result<Self> {
        let mut left_col = FixedColumn::new(root.join($left_path$), $wl$usize)?;
        let mut right_col = FixedColumn::new(root.join($right_path$), $wr$usize)?;
        let mut tombstones = Tombstones::new(root.join($tomb_path$))?;
        let mut log = brintdb_wal::WalManager::open(root.join($log_path$), brintdb_wal::FsyncPolicy::$policy$)?;
        let recovered = brintdb_storage::junction::JunctionFiles {
            name: $tag_lit$,
            left: &mut left_col,
            right: &mut right_col,
            tombstones: &mut tombstones,
            log: &mut log,
        }
        .recover(&root.join($tag_lit$))?;
        let row_count = recovered.rows;
        let mut left_index: std::collections::HashMap<$L$, Vec<$R$>> = std::collections::HashMap::new();
        let mut right_index: std::collections::HashMap<$R$, Vec<$L$>> = std::collections::HashMap::new();
        {
            let mut __state: std::collections::HashMap<($L$, $R$), bool> = std::collections::HashMap::new();
            let mut __order: Vec<($L$, $R$)> = Vec::new();
            for i in 0..row_count {
                let l = $read_left_local$;
                let r = $read_right_local$;
                // An unreadable flag is an I/O failure, not a live link.
                let deleted = tombstones.is_deleted(i)?;
                if !__state.contains_key(&(l, r)) {
                    __order.push((l, r));
                }
                __state.insert((l, r), deleted);
            }
            for (l, r) in __order {
                if !*__state.get(&(l, r)).unwrap_or(&true) {
                    left_index.entry(l).or_default().push(r);
                    right_index.entry(r).or_default().push(l);
                }
            }
        }
        let mut junction = Self {
            left_col,
            right_col,
            tombstones,
            log,
            writes_since_checkpoint: 0,
            root: root.to_path_buf(),
            recovery_cuts: recovered.cuts,
            row_count,
            left_index,
            right_index,
            changefeed: None,
            broker: None,
        };
        junction.__count_durable(root)?;
        Ok(junction)
    }

    /// Records the open's row count in the manifest, which later opens
    /// refuse to lose. Rows it does not count yet may be in no synced file:
    /// an unlink that a delete retracts logs its row without a sync, and a
    /// process killed after writing rows leaves them in the page cache only.
    /// Those rows are synced (a checkpoint) before they are counted.
    fn __count_durable(&mut self, root: &std::path::Path) -> std::io::Result<()> {
        let __counted = brintdb_storage::Manifest::load_from(root.join($manifest_path$)).map_or(0, |m| m.row_count);
        if __counted != self.row_count {
            return self.checkpoint();
        }
        // Best effort: only the layout or the versions can have changed.
        let _ = self.write_manifest(root);
        Ok(())
    }

    fn __files(&mut self) -> brintdb_storage::junction::JunctionFiles<'_> {
        brintdb_storage::junction::JunctionFiles {
            name: $tag_lit$,
            left: &mut self.left_col,
            right: &mut self.right_col,
            tombstones: &mut self.tombstones,
            log: &mut self.log,
        }
    }

    fn __index_add(&mut self, left: $L$, right: $R$) {
        let bucket = self.left_index.entry(left).or_default();
        if !bucket.contains(&right) {
            bucket.push(right);
        }
        let bucket = self.right_index.entry(right).or_default();
        if !bucket.contains(&left) {
            bucket.push(left);
        }
    }

    fn __index_remove(&mut self, left: $L$, right: $R$) {
        if let Some(bucket) = self.left_index.get_mut(&left) {
            bucket.retain(|k| *k != right);
            if bucket.is_empty() {
                self.left_index.remove(&left);
            }
        }
        if let Some(bucket) = self.right_index.get_mut(&right) {
            bucket.retain(|k| *k != left);
            if bucket.is_empty() {
                self.right_index.remove(&right);
            }
        }
    }

    /// The live right keys of `left`, in the order they were linked.
    pub fn rights_of(&self, left: $L$) -> Vec<$R$> {
        self.left_index.get(&left).cloned().unwrap_or_default()
    }

    /// The live left keys of `right`, in the order they were linked.
    pub fn lefts_of(&self, right: $R$) -> Vec<$L$> {
        self.right_index.get(&right).cloned().unwrap_or_default()
    }

    /// Signals every later link and unlink on `feed`, replacing an earlier feed.
    pub fn attach_changefeed(&mut self, feed: brintdb_changefeed::ChangeFeed) {
        self.changefeed = Some(feed);
    }

    /// Records every later link and unlink on `broker`; None detaches it.
    pub fn attach_broker(&mut self, broker: Option<std::sync::Arc<std::sync::Mutex<brintdb_changefeed::durable::DurableBroker>>>) {
        self.broker = broker;
    }

    /// Writes the manifest with the junction's row count, the link rows the
    /// next open refuses to lose (synced under `fsync = "always"`).
    fn write_manifest(&self, root: &std::path::Path) -> std::io::Result<()> {
        let columns = vec![
            brintdb_storage::ColumnMetadata { name: "left".to_string(), column_type: $left_ct$, column_index: 0usize, value_size: $wl$usize, kind: brintdb_storage::ColumnKind::Fixed, relative_path: "fixed/left.bin".to_string() },
            brintdb_storage::ColumnMetadata { name: "right".to_string(), column_type: $right_ct$, column_index: 1usize, value_size: $wr$usize, kind: brintdb_storage::ColumnKind::Fixed, relative_path: "fixed/right.bin".to_string() },
        ];
        let __manifest_abs = root.join($manifest_path$);
        let __previous = brintdb_storage::Manifest::load_from(&__manifest_abs).ok();
        let __compaction_epoch = __previous.as_ref().map_or(0, |m| m.compaction_epoch);
        let __schema_version = __previous.as_ref().map_or(EXPECTED_SCHEMA_VERSION, |m| m.schema_version);
        let manifest = brintdb_storage::Manifest {
            row_count: self.row_count,
            columns,
            wal_enabled: false,
            last_checkpoint: self.row_count as u64,
            compaction_epoch: __compaction_epoch,
            schema_version: __schema_version,
            engine_version: EXPECTED_ENGINE_VERSION,
            row_anchor: Some(brintdb_storage::RowAnchor { relative_path: "fixed/right.bin".to_string(), bytes_per_row: $wr$usize }),
            auto_sequences: Default::default(),
        };
        // Nothing linked since the last write: leave the file (and its sync) alone.
        if __previous.as_ref() != Some(&manifest) {
            return manifest.save(&__manifest_abs, $synced$);
        }
        Ok(())
    }

    /// Links the pair (a live pair gets another live row), durably under
    /// `fsync = "always"` when it returns. Panics when the files cannot be
    /// written; `try_link` returns that error.
    pub fn link(&mut self, left: $L$, right: $R$) {
        self.try_link(left, right).expect("Failed to append link")
    }

    /// `link`, with a failure to write the files returned and undone.
    pub fn try_link(&mut self, left: $L$, right: $R$) -> std::io::Result<()> {
        let row_index = self.row_count;
        self.__append_row(left, right, false, true)?;
        self.__index_add(left, right);
        self.__signal(left, right, row_index, brintdb_changefeed::ChangeKind::Linked);
        Ok(())
    }

    /// Retracts a live pair, durably under `fsync = "always"` when it returns;
    /// `false`, writing nothing, when it is not live. Panics when the files
    /// cannot be written; `try_unlink` returns that error.
    pub fn unlink(&mut self, left: $L$, right: $R$) -> bool {
        self.try_unlink(left, right).expect("Failed to append unlink")
    }

    /// `unlink`, with a failure to write the files returned and undone.
    pub fn try_unlink(&mut self, left: $L$, right: $R$) -> std::io::Result<bool> {
        self.__unlink(left, right, true)
    }

    /// `try_unlink`, its log record synced only with `sync`.
    fn __unlink(&mut self, left: $L$, right: $R$, sync: bool) -> std::io::Result<bool> {
        let __live = self.left_index.get(&left).is_some_and(|b| b.contains(&right));
        if !__live {
            return Ok(false);
        }
        let row_index = self.row_count;
        self.__append_row(left, right, true, sync)?;
        self.__index_remove(left, right);
        self.__signal(left, right, row_index, brintdb_changefeed::ChangeKind::Deleted);
        Ok(true)
    }

    /// Appends one link row: its log record (synced with `sync`), then its
    /// keys and its flag. A failure cuts the files and the log back, so the
    /// row is not there at all. Every `WAL_CHECKPOINT_INTERVAL` rows the
    /// junction checkpoints, which bounds its log.
    fn __append_row(&mut self, left: $L$, right: $R$, retracted: bool, sync: bool) -> std::io::Result<()> {
        let mut __row_bytes: Vec<u8> = Vec::with_capacity($w$);
        $row_bytes$
        let (__left, __right) = __row_bytes.split_at($wl$usize);
        let row = self.row_count;
        self.__files().append(row, __left, __right, retracted, sync)?;
        self.row_count += 1;
        self.writes_since_checkpoint += 1;
        if self.writes_since_checkpoint >= WAL_CHECKPOINT_INTERVAL {
            // A failed checkpoint leaves the log whole; the next one retries.
            let _ = self.checkpoint();
        }
        Ok(())
    }

    // The feed signal and the broker record of a row just written; a
    // poisoned broker skips the record, the row stands.
    fn __signal(&self, left: $L$, right: $R$, row_index: usize, kind: brintdb_changefeed::ChangeKind) {
        if let Some(feed) = &self.changefeed {
            feed.emit($tag_lit$, row_index, kind);
        }
        if let Some(broker) = &self.broker {
            let mut __row_bytes: Vec<u8> = Vec::with_capacity($w$);
            $row_bytes$
            if let Ok(mut b) = broker.lock() {
                let _ = b.record($tag_lit$, row_index as u64, kind, __row_bytes);
            }
        }
    }

    /// Retracts every live link of the left key `id`. A retraction that
    /// cannot be written is reported and left to the next open, which
    /// retracts the links of deleted records; for the same reason their log
    /// records are not synced here.
    pub fn unlink_all_left(&mut self, id: $L$) {
        let __targets = self.rights_of(id);
        for r in __targets {
            __brintdb_report_unlink(self.__unlink(id, r, false));
        }
    }

    /// Retracts every live link of the right key `id`, as `unlink_all_left`.
    pub fn unlink_all_right(&mut self, id: $R$) {
        let __targets = self.lefts_of(id);
        for l in __targets {
            __brintdb_report_unlink(self.__unlink(l, id, false));
        }
    }

    /// Makes every link row written so far durable in the junction's files,
    /// counts them in the manifest, which the next open refuses to lose, and
    /// then empties the log: every row past the count stays in the log until
    /// the count covers it. Under `fsync = "never"` nothing is synced. A
    /// failure leaves the log whole.
    pub fn checkpoint(&mut self) -> std::io::Result<()> {
        self.__files().sync()?;
        self.write_manifest(&self.root)?;
        self.__files().empty_log()?;
        self.writes_since_checkpoint = 0;
        Ok(())
    }

    /// What a clean close asks of the junction: a checkpoint, unless its
    /// log is empty (its rows are then in synced files already).
    pub fn settle(&mut self) -> std::io::Result<()> {
        if self.log.size()? == 0 {
            return Ok(());
        }
        self.checkpoint()
    }

    /// The live pairs, each once, in the order of its first row.
    pub fn pairs(&self) -> Vec<($L$, $R$)> {
        self.pairs_prefix(self.row_count)
    }

    fn pairs_prefix(&self, end: usize) -> Vec<($L$, $R$)> {
        __$tag$_live_pairs(end, |i| {
            let left = $read_left_self$;
            let right = $read_right_self$;
            (left, right, self.tombstones.is_deleted(i).expect("Failed to read junction tombstone"))
        })
    }

    /// The committed link rows; also the watermark of the junction's snapshots.
    pub fn row_count(&self) -> usize {
        self.row_count
    }

    /// The committed rows as of now.
    pub fn snapshot(&self) -> brintdb_storage::Snapshot {
        brintdb_storage::Snapshot::new(self.row_count)
    }

    /// The pairs live as of `snap`, as `pairs` lists them.
    pub fn pairs_at(&self, snap: &brintdb_storage::Snapshot) -> Vec<($L$, $R$)> {
        self.pairs_prefix(snap.watermark())
    }

    /// A lock-free reader over the same files.
    pub fn reader(&self) -> $T$Reader {
        let left_col = self.left_col.reader().expect("Failed to open junction left reader");
        let right_col = self.right_col.reader().expect("Failed to open junction right reader");
        let tombstones = self.tombstones.reader().expect("Failed to open junction tombstones reader");
        $T$Reader { left_col, right_col, tombstones }
    }
}

/// The pairs live among the first `end` rows, each once, in the order of its
/// first row; `row(i)` reads row `i` as (left, right, deleted).
fn __$tag$_live_pairs(end: usize, mut row: impl FnMut(usize) -> ($L$, $R$, bool)) -> Vec<($L$, $R$)> {
    let mut order: Vec<($L$, $R$)> = Vec::new();
    let mut state: std::collections::HashMap<($L$, $R$), bool> = std::collections::HashMap::new();
    for i in 0..end {
        let (left, right, deleted) = row(i);
        if !state.contains_key(&(left, right)) {
            order.push((left, right));
        }
        state.insert((left, right), deleted);
    }
    order.into_iter().filter(|p| !*state.get(p).unwrap_or(&true)).collect()
}

/// The read-only, lock-free reader handle of the $A$<->$B$ junction.
pub struct $T$Reader {
    left_col: brintdb_storage::FixedColumnReader,
    right_col: brintdb_storage::FixedColumnReader,
    tombstones: brintdb_storage::TombstonesReader,
}

impl $T$Reader {
    /// The pairs live as of `snap`; the same list as the writer's `pairs_at`.
    pub fn pairs_at(&self, snap: &brintdb_storage::Snapshot) -> Vec<($L$, $R$)> {
        let end = snap.watermark();
        __$tag$_live_pairs(end, |i| {
            let left = $read_left_self$;
            let right = $read_right_self$;
            (left, right, self.tombstones.is_deleted(i).expect("Failed to read junction tombstone"))
        })
    }
}
)rs",
                {{"doc", fmt::format("Junction table for the {}.{} <-> {}.{} many-to-many relation", relation.left_model,
                                     relation.left_field, relation.right_model, relation.right_field)},
                 {"T", type},
                 {"A", relation.left_model},
                 {"B", relation.right_model},
                 {"L", lt},
                 {"R", rt},
                 {"wl", std::to_string(wl)},
                 {"wr", std::to_string(wr)},
                 {"w", std::to_string(wl + wr)},
                 {"left_ct", emit_column_type(schema, left, false)},
                 {"right_ct", emit_column_type(schema, right, false)},
                 {"left_path", rust_string_literal(tag + "/fixed/left.bin")},
                 {"right_path", rust_string_literal(tag + "/fixed/right.bin")},
                 {"tomb_path", rust_string_literal(tag + "/tombstones.bin")},
                 {"log_path", rust_string_literal(tag + "/wal.log")},
                 {"policy", settings.fsync == FsyncPolicy::Never ? "Never" : "Always"},
                 {"synced", settings.fsync == FsyncPolicy::Never ? "false" : "true"},
                 {"manifest_path", rust_string_literal(tag + "/manifest.json")},
                 {"tag_lit", rust_string_literal(tag)},
                 {"tag", tag},
                 {"read_left_local", emit_junction_key_open_read(schema, left, "left_col", "i", tag + "/fixed/left.bin")},
                 {"read_right_local",
                  emit_junction_key_open_read(schema, right, "right_col", "i", tag + "/fixed/right.bin")},
                 {"read_left_self", emit_junction_key_read(schema, left, "self.left_col", "i")},
                 {"read_right_self", emit_junction_key_read(schema, right, "self.right_col", "i")},
                 {"row_bytes", row_bytes}});
}

}  // namespace

// Joins the text of all many-to-many relations into one block. The block uses some names without a
// path, among them `FixedColumn`, `Tombstones`, `WAL_CHECKPOINT_INTERVAL`,
// `EXPECTED_SCHEMA_VERSION` and `EXPECTED_ENGINE_VERSION`, so the module that receives it must
// have them in scope. Of the settings, the template reads only `fsync`: `Never` opens the log with
// the `Never` policy and saves the manifest with `false`, and every other value gives `Always` and
// `true`.
std::string emit_junction_storage(const Schema& schema, const GenConfig& settings) {
    std::string out;
    // Each relation adds a self-contained writer, reader and helper, in the order the relations
    // are collected. What they share is the reporting function added below, which both
    // `unlink_all` methods of each junction call.
    for (const auto& relation : collect_relation_targets(schema)) out += emit_junction(schema, settings, relation);
    // A schema without many-to-many relations yields an empty string. The test has to come before
    // the shared function is prepended, or such a schema would get a function that nothing in this
    // block calls.
    if (out.empty()) return out;
    // The shared function is written once, ahead of the junctions, because defining it per
    // relation would give Rust two functions of the same name. It looks only at the error, so
    // `Ok(false)`, a pair that was no longer live, passes silently. It uses `writeln!` with the
    // result discarded rather than `eprintln!`, which panics when standard error cannot be
    // written; a failed report therefore does not stop the loop from retracting the remaining
    // links.
    return R"rs(
/// A retraction of a deleted record's link that could not be written: the
/// delete stands, and the next open retracts the link.
fn __brintdb_report_unlink(outcome: std::io::Result<bool>) {
    if let Err(__e) = outcome {
        use std::io::Write as _;
        let _ = writeln!(std::io::stderr(), "brintdb: a link of a deleted record is retracted at the next open: {}", __e);
    }
}
)rs" + out;
}

}  // namespace brintdb::codegen::rust
