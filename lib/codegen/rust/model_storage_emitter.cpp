// The frame of one model's storage: the struct with its fields in order, the
// openers (`new`, `new_at`), the change-feed and broker
// attachments, the auto-sequence allocators, the replica apply and commit,
// and the order of every item the model contributes to the file.

#include <codegen/rust/model_storage_emitter.hpp>

#include <codegen/rust/record_json.hpp>

#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/backfill_emitter.hpp>
#include <codegen/rust/column_export_emitter.hpp>
#include <codegen/rust/compaction_emitter.hpp>
#include <codegen/rust/create_checks_emitter.hpp>
#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/index_emitter.hpp>
#include <codegen/rust/manifest_emitter.hpp>
#include <codegen/rust/projection_emitter.hpp>
#include <codegen/rust/record_emitter.hpp>
#include <codegen/rust/recovery_emitter.hpp>
#include <codegen/rust/rehydration_emitter.hpp>
#include <codegen/rust/scan_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/storage_reads_emitter.hpp>
#include <codegen/rust/storage_recovery_emitter.hpp>
#include <codegen/rust/storage_writes_emitter.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace brintdb::codegen::rust {

namespace {

// Text gathered in one pass over the model and spliced into two places: `decls` goes into the
// struct, the rest into `__open_files`. The name and spec lists run in parallel, since the opener
// destructures the opened files by position.
struct StorageFields {
    std::string decls;
    std::string inits;
    // The files `__open_files` opens before it builds the struct, in one call
    // (`OpenedFiles::open`), and the names it binds them to.
    std::string fixed_specs, fixed_names, variable_specs, variable_names, tombstones_path;
};

StorageFields storage_fields(const EmitContext& ctx, const Model& model) {
    const Schema& schema = ctx.schema;
    const std::string id = identity_type(schema, model);
    const bool has_identity = model.has_identity();
    StorageFields out;
    // Keeps the declaration and the initialiser of a field together, so that neither can be added
    // without the other. An initialiser is pasted into `__open_files`, where `root` is in scope
    // and `?` may return an I/O error.
    auto add = [&](const std::string& name, const std::string& type, const std::string& init) {
        out.decls += name + ": " + type + ",\n";
        out.inits += name + ": " + init + ",\n";
    };
    add("id_to_row", id_to_row_type(id), "std::sync::Arc::new(brintdb_storage::IdMap::default())");
    add("live_rows", "brintdb_storage::LiveRows", "brintdb_storage::LiveRows::default()");
    if (has_identity) add("id_versions", id_versions_type(id), "std::sync::Arc::new(brintdb_storage::IdMap::default())");
    add("row_count", "usize", "0");
    // `emit_engine_impls` hands this field out through `staged_versions`, in the `ModelStore` impl
    // that just models with an identity get.
    if (has_identity)
        add("__staged", "brintdb_storage::engine::StagedVersions<" + model.name + ">",
            "brintdb_storage::engine::StagedVersions::default()");
    for (const auto& column : stored_columns(schema, model)) {
        out.decls += column.ident() + (column.fixed ? ": FixedColumn,\n" : ": VariableColumn,\n");
        // Shorthand initialisation: the column's value is the local of the same name that
        // `__open_files` binds when it destructures the opened files. The spec and the name are
        // therefore appended in the same branch; a name without its spec would shift the later
        // columns onto the wrong files or fail to compile.
        out.inits += column.ident() + ",\n";
        if (column.fixed) {
            out.fixed_specs += fmt::format("({}, {}usize), ", rust_string_literal(column.path), column.width);
            out.fixed_names += column.ident() + ", ";
        } else {
            out.variable_specs += fmt::format("({}, {}), ", rust_string_literal(column.data_path),
                                              rust_string_literal(column.offsets_path));
            out.variable_names += column.ident() + ", ";
        }
    }
    for (const Field* field : hash_indexed_fields(model))
        add(field->name + "_index", hash_index_type(id, field->unique),
            field->unique ? "std::sync::Arc::default()" : "std::sync::Arc::new(brintdb_storage::IndexMap::default())");
    // Composite indexes use the non-unique index type in every case, so one key may lead to
    // several ids.
    for (const auto& index : composite_indexes(model))
        add(index.ident, hash_index_type(id, false), "std::sync::Arc::new(brintdb_storage::IndexMap::default())");
    for (const Field* field : ordered_indexed_fields(model)) {
        // The key type is dereferenced without a check, so each field that
        // `ordered_indexed_fields` returns must have an ordered key type.
        add(field->name + "_ordered", ordered_index_type(*ordered_key_type(field->field_type), id),
            "std::sync::Arc::new(brintdb_storage::OrderedMap::new())");
    }
    // Counters start at zero and are brought up to date later in the open, by the raise that
    // reindexing emits and by the floors from the manifest. The `Arc` and the atomic let the
    // allocators advance them through `&self`.
    for (const Field* field : auto_sequence_fields(model.fields))
        add("__autoseq_" + field->name, "std::sync::Arc<std::sync::atomic::AtomicU64>",
            "std::sync::Arc::new(std::sync::atomic::AtomicU64::new(0))");
    const std::string snake = to_snake_case(model.name);
    // Not added through `add` because, like the columns, the value is a local bound by the
    // destructuring in `__open_files`, not an expression of its own.
    out.decls += "tombstones: brintdb_storage::Tombstones,\n";
    out.inits += "tombstones,\n";
    out.tombstones_path = rust_string_literal(snake + "/tombstones.bin");
    // The log opens while the struct is being built, and `recover_from_wal` runs on the finished
    // struct. Only the policy `Never` switches syncing off here; any other setting becomes
    // `Always`.
    add("wal", "brintdb_wal::WalManager",
        fmt::format("brintdb_wal::WalManager::open(root.join({}), {})?", rust_string_literal(snake + "/wal.log"),
                    ctx.settings.fsync == FsyncPolicy::Never ? "brintdb_wal::FsyncPolicy::Never"
                                                           : "brintdb_wal::FsyncPolicy::Always"));
    add("root", "std::path::PathBuf", "root.to_path_buf()");
    add("__upkeep", "brintdb_storage::Upkeep", "brintdb_storage::Upkeep::default()");
    add("changefeed", "Option<brintdb_changefeed::ChangeFeed>", "None");
    add("broker", "Option<std::sync::Arc<std::sync::Mutex<brintdb_changefeed::durable::DurableBroker>>>", "None");
    add("sequencer", "Option<std::sync::Arc<std::sync::Mutex<brintdb_txn::CommitSequencer>>>", "None");
    // Under "never" a manifest reaches its place by its rename alone.
    add("__manifest_saves", "brintdb_storage::ManifestSaves",
        ctx.settings.fsync == FsyncPolicy::Never ? "brintdb_storage::ManifestSaves::unsynced()"
                                               : "brintdb_storage::ManifestSaves::default()");
    return out;
}

// Restores the persisted auto-sequence floors, so values handed out and then
// removed by compaction are never handed out again.
std::string emit_floor_block(const Model& model) {
    // The order in `__try_new_at` matters: the floors are restored before the manifest is
    // rewritten, because the rewrite saves the counters as they then stand. If the old manifest
    // holds 90 and the remaining rows reach only 70, a rewrite without the restore would save 70,
    // and the numbers 71 to 90 could be given out again.
    const auto sequences = auto_sequence_fields(model.fields);
    if (sequences.empty()) return {};
    std::string floors;
    for (const Field* field : sequences)
        floors += fmt::format("({}, &db.__autoseq_{}), ", rust_string_literal(field->name), field->name);
    return fmt::format("brintdb_storage::Manifest::restore_floors(&root.join({}), &[{}]);\n",
                       rust_string_literal(to_snake_case(model.name) + "/manifest.json"), floors);
}

// The dead versions that the files already hold count toward the next
// compaction: a database reopened before each threshold's worth of them
// would otherwise never compact.
std::string emit_dead_version_count(const Model& model) {
    if (!model.has_identity()) return {};
    return "brintdb_storage::maintain::count_dead_at_open(&mut db);\n";
}

// The rehydration, whose column reads note their damage (see
// `checked_open_read`), returning the first; a column that cannot be mapped
// is the open's I/O error.
std::string fallible_rehydration(std::string body) {
    // The search text must match what the rehydration emitters write, to the character. A call
    // worded differently is left as it is and would still panic instead of returning the error.
    const std::string_view call = ".run().expect(\"Failed to read from column\")", with = ".run()?";
    // The search resumes after the replacement, so each call is visited once and the loop ends
    // when no more are found.
    for (std::size_t at = body.find(call); at != std::string::npos; at = body.find(call, at + with.size()))
        body.replace(at, call.size(), with);
    // Without a mention of `__damage.` there is nothing to collect, and the body just ends in
    // `Ok(())`. Otherwise the body runs in a block of its own, where `__damage` is shadowed by a
    // reference to itself, so code in the body can share it. After the block the name means the
    // value again, and `result()` becomes the method's return value.
    if (body.find("__damage.") == std::string::npos) return body + "Ok(())\n";
    return "let __damage = brintdb_storage::engine::OpenDamage::default();\n{\nlet __damage = &__damage;\n" + body +
           "}\n__damage.result()\n";
}

// The generated open runs in a fixed order. `__open_files` opens the files and replays the log and
// the journal, then `__rehydrate` builds the maps and indexes from the rows, so recovered rows are
// included. Dead versions are counted next, floors are restored, and the manifest is written last,
// when the counters are final. A failed manifest write is dropped and does not fail the open,
// while the errors before it are returned.
std::string emit_openers(const Schema& schema, const Model& model, const StorageFields& fields) {
    return fill(R"rs(
pub fn new() -> Self {
    Self::new_at(std::path::Path::new("."))
}

pub fn new_at(root: &std::path::Path) -> Self {
    brintdb_storage::engine::opened(Self::__try_new_at(root, brintdb_storage::engine::FromJournal::NOTHING), "Failed to open the model's files")
}

/// `new_at`, with a failure returned; `journal` is what the transaction journal holds of this model.
pub(crate) fn __try_new_at(root: &std::path::Path, journal: brintdb_storage::engine::FromJournal<'_>) -> std::io::Result<Self> {
    let mut db = Self::__open_files(root, journal)?;
    db.__rehydrate()?;
    $dead$
    $floors$
    // Only the counters of an unchanged layout may still be on their way to
    // disk when the open returns; the store's next save and drop wait for them.
    db.__manifest_saves.defer_next();
    let _ = db.write_manifest(root);
    Ok(db)
}

/// The store on its files, recovered from its log and the journal's rows.
fn __open_files(root: &std::path::Path, journal: brintdb_storage::engine::FromJournal<'_>) -> std::io::Result<Self> {
    let brintdb_storage::OpenedFiles { fixed: [$fixed_names$], variable: [$variable_names$], tombstones } =
        brintdb_storage::OpenedFiles::open(root, [$fixed_specs$], [$variable_specs$], $tombstones$)?;
    let mut db = Self {
        $inits$
    };
    db.recover_from_wal(journal)?;
    Ok(db)
}

/// Builds the identity maps and the indexes from the rows on disk.
fn __rehydrate(&mut self) -> std::io::Result<()> {
    $rehydrate$
}
)rs",
                {{"inits", fields.inits},
                 {"fixed_specs", fields.fixed_specs},
                 {"fixed_names", fields.fixed_names},
                 {"variable_specs", fields.variable_specs},
                 {"variable_names", fields.variable_names},
                 {"tombstones", fields.tombstones_path},
                 {"rehydrate", fallible_rehydration(emit_identity_map_rehydration(schema, model, "self"))},
                 {"dead", emit_dead_version_count(model)},
                 {"floors", emit_floor_block(model)}});
}

// Plain text with no placeholders, appended without `fill`. The three fields that it sets start as
// `None`, so a store that nobody attached anything to runs without feed, broker and sequencer.
// Each call replaces the value set before.
const char* kAttach = R"rs(
/// Every insert, update and delete of this store signals the feed from now on.
pub fn attach_changefeed(&mut self, feed: brintdb_changefeed::ChangeFeed) {
    self.changefeed = Some(feed);
}

/// Every mutation is also recorded durably in the broker for replication
/// followers; `None` detaches.
pub fn attach_broker(&mut self, broker: Option<std::sync::Arc<std::sync::Mutex<brintdb_changefeed::durable::DurableBroker>>>) {
    self.broker = broker;
}

/// Shares the database's commit sequencer, whose live read snapshots every
/// compaction path of this store respects from now on.
pub fn attach_sequencer(&mut self, sequencer: std::sync::Arc<std::sync::Mutex<brintdb_txn::CommitSequencer>>) {
    self.sequencer = Some(sequencer);
}
)rs";

}  // namespace

// The counter is 64 bits wide for both types, so the limit passed to `next_value` is the maximum
// of the field's own type. That keeps the cast back to `u32` from cutting off bits: when no value
// is left, the caller gets `SequenceExhausted` and no wrapped number.
std::string emit_sequence_allocator(const Model& model, const Field& field) {
    const std::string type = field.field_type.is<FieldType::U32>() ? "u32" : "u64";
    return fill(R"rs(
#[doc = "Allocate the next `$Model$.$field$` value. Monotonic and unique, never contiguous — a rolled-back or `Nack`ed attempt burns its number, the same contract Postgres and MySQL offer."]
fn __alloc_$field$(&self) -> Result<$Type$, ValidationError> {
    brintdb_storage::sequence::next_value(&self.__autoseq_$field$, $Type$::MAX as u64)
        .map(|__v| __v as $Type$)
        .ok_or(ValidationError::SequenceExhausted { model: $Model_lit$, field: $field_lit$ })
}
)rs",
                {{"Model", model.name},
                 {"field", field.name},
                 {"Type", type},
                 {"Model_lit", rust_string_literal(model.name)},
                 {"field_lit", rust_string_literal(field.name)}});
}

// The emitted loop retries until its exchange succeeds, which also covers the spurious failures
// that `compare_exchange_weak` is allowed. With the counter at 100, a clock of 100 gives 101 and a
// clock of 500 gives 500. A clock before the epoch counts as zero. The text names `__autoseq_id`
// outright, whereas `storage_fields` names counters after their fields, so it fits only a field
// called `id`.
std::string emit_timestamp_id_allocator(const Model& model, const Field* field) {
    if (!field) return {};
    return fill(R"rs(
#[doc = "Allocate the next `$Model$.id` value: `max(now_micros, last + 1)`.\n\nPrecision does NOT make a timestamp key unique — at any precision two rows created in the same tick read the same clock, and BrintDB resolves duplicate ids as superseding versions, so a collision is a SILENT overwrite. Monotonic allocation is what guarantees uniqueness; the declared precision only governs how far the counter drifts ahead of the wall clock under a burst, which is fidelity, not correctness. Never rewinds, so the clock has to catch up in real time — the argument for the `us` floor."]
fn __alloc_id(&self) -> Result<Timestamp, ValidationError> {
    use std::sync::atomic::Ordering;
    let mut __cur = self.__autoseq_id.load(Ordering::SeqCst);
    loop {
        let __now = Timestamp::now().as_micros().max(0) as u64;
        let __next = __now.max(__cur.saturating_add(1));
        match self.__autoseq_id.compare_exchange_weak(__cur, __next, Ordering::SeqCst, Ordering::SeqCst, ) {
            Ok(_) => return Ok(Timestamp::from_micros(__next as i64)),
            Err(__actual) => __cur = __actual,
        }
    }
}
)rs",
                {{"Model", model.name}});
}

std::string emit_auto_sequence_allocators(const Model& model) {
    std::string out;
    for (const Field* field : auto_increment_fields(model.fields)) out += emit_sequence_allocator(model, *field);
    const auto sequences = auto_sequence_fields(model.fields);
    // Only the last sequence field is tested, so this relies on `auto_sequence_fields` putting a
    // timestamp identity at the end. The other sequence fields got their allocators from the loop
    // above.
    if (!sequences.empty() && sequences.back()->field_type.is<FieldType::Timestamp>())
        out += emit_timestamp_id_allocator(model, sequences.back());
    return out;
}

std::string emit_replica_apply_and_commit(const EmitContext& /*ctx*/, const Model& model) {
    std::string out;
    // Replaying a change needs an identity to find the row, so a model without one gets no
    // `apply`. The commit methods below are emitted for every model.
    if (model.identity_field()) {
        out += R"rs(
/// Applies a replicated change for this model on the read-replica follower:
/// decodes the opaque row bytes that the server recorded and replays them
/// through the same generated mutation methods. `Database::apply_frame` has
/// already dispatched the change by its model tag; the typed record is only
/// materialised to apply it.
pub fn apply(&mut self, kind: brintdb_changefeed::ChangeKind, bytes: &[u8], ) -> Result<(), ApplyError> {
    brintdb_storage::writes::apply(self, kind, bytes, ApplyError::Decode)
}
)rs";
    }
    out += R"rs(
/// Flushes this model's columns and tombstones as an additive commit: a file
/// sync on a native build; in a WebAssembly arena durability lies at the
/// transport's browser storage write boundary instead.
pub fn commit(&mut self) -> std::io::Result<()> {
    brintdb_storage::maintain::commit(self)
}

/// Writes a transaction's staged values (`brintdb_storage::engine::write_staged`).
pub fn __commit_staged(&mut self) -> std::io::Result<()> {
    brintdb_storage::engine::write_staged(self)
}
)rs";
    return out;

}

// Whether two records give every index the same keys, compared field by
// field where the field's type compares by value; a model with an indexed
// field of any other type answers `false`, which re-keys its indexes.
static std::string emit_same_index_keys(const Schema& schema, const Model& model) {
    // Gathers the fields of all three index kinds. A field may come up several times, for instance
    // with its own index and as part of a composite one; `seen` keeps the first mention, so each
    // field is compared once.
    std::vector<const Field*> fields = indexed_fields(model);
    for (const Field* field : ordered_indexed_fields(model)) fields.push_back(field);
    for (const auto& index : composite_indexes(model))
        for (const Field* field : index.fields) fields.push_back(field);
    std::vector<std::string> seen;
    std::string out;
    for (const Field* field : fields) {
        if (std::find(seen.begin(), seen.end(), field->name) != seen.end()) continue;
        seen.push_back(field->name);
        using Kind = FieldType::Kind;
        // The type is resolved and its nullable wrapper stripped for this test alone; the emitted
        // comparison still works on the whole field. One type outside the list drops the entire
        // function, because a comparison that skipped a field could report equal keys for records
        // whose index entries differ.
        switch (strip_nullable(resolve_field_type(schema, field->field_type)).kind()) {
            case Kind::U32: case Kind::U64: case Kind::I32: case Kind::I64: case Kind::F64: case Kind::Bool:
            case Kind::String: case Kind::StringN: case Kind::Uuid: case Kind::Timestamp: case Kind::Enum: break;
            default: return {};
        }
        // Indexed fields `email` and `age` give `a.email == b.email && a.age == b.age`.
        out += fmt::format("{}a.{} == b.{}", out.empty() ? "" : " && ", field->name, field->name);
    }
    if (out.empty()) return {};
    return fmt::format("fn same_index_keys(a: &{0}, b: &{0}) -> bool {{\n{1}\n}}\n", model.name, out);
}

// The arm of column `column` in a match over the columns: a lone statement
// as the arm's expression, anything longer as a block.
static std::string match_arm(std::size_t column, const std::string& statement) {
    // The tests below look at the text without surrounding whitespace, so a trailing newline does
    // not turn a lone statement into a block.
    std::string_view body = statement;
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.remove_suffix(1);
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front()))) body.remove_prefix(1);
    // Exactly one semicolon, at the very end, marks a lone statement. A `let` is kept out because
    // it is not an expression and cannot stand as an arm. Dropping the semicolon makes the
    // statement's value the arm's value, so it must be `()` like the other arms: `f(x)?;` for
    // column 2 becomes `2 => f(x)?,`.
    const bool lone = body.ends_with(';') && body.find(';') == body.size() - 1 && body.find('\n') == std::string_view::npos &&
                      !body.starts_with('{') && !body.starts_with("let ");
    if (lone) return fmt::format("{} => {},\n", column, body.substr(0, body.size() - 1));
    if (body.starts_with('{') && body.ends_with('}')) {
        // One block already: it is the arm's body, not wrapped in another.
        int depth = 0;
        std::size_t closed = 0;
        // Finds the brace that closes the first one. Zero can mean "not found yet" because
        // position 0 holds the opening brace. For `{a}{b}` the first block closes at 2, not at the
        // last position 5, so the text is two blocks and gets wrapped below.
        for (std::size_t i = 0; i < body.size() && !closed; ++i) {
            if (body[i] == '{') ++depth;
            if (body[i] == '}' && --depth == 0) closed = i;
        }
        if (closed == body.size() - 1) return fmt::format("{} => {}\n", column, body);
    }
    return fmt::format("{} => {{ {} }}\n", column, statement);
}

// The engine's view of the store: its files, and for a model with an
// identity its record, identity, row codec and indexes.
std::string emit_engine_impls(const Schema& schema, const Model& model) {
    std::string visits;
    // The `?` stops the visit at the first column that fails, and the later columns are then not
    // visited.
    for (const auto& ident : collect_column_idents(schema, model)) visits += "visit(&mut self." + ident + ")?;\n";
    std::string out = fill(R"rs(
impl brintdb_storage::engine::ModelFiles for $Model$Storage {
    fn each_column(&mut self, visit: &mut brintdb_storage::engine::ColumnVisit<'_>) -> std::io::Result<()> {
        $visits$
        Ok(())
    }
    fn tombstones(&mut self) -> &mut brintdb_storage::Tombstones {
        &mut self.tombstones
    }
}
)rs",
                           {{"Model", model.name}, {"visits", visits}});
    out += emit_model_upkeep_impl(schema, model);
    // Each column's own append, and the schema defaults of the columns that have
    // one, by the column's position.
    const auto columns = stored_columns(schema, model);
    std::string appends, backfills;
    // The arm number is the position in `stored_columns`. `emit_manifest_columns` walks the same
    // list for `COLUMNS`, so entry `i` there and arm `i` here mean the same column. Reordering one
    // without the other would append values to the wrong file.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        appends += match_arm(i, without_expects(emit_column_append(schema, columns, *columns[i].field)));
    }
    // Defaults come keyed by column identifier, so each is looked up among the stored columns to
    // get its position; one that matches no stored column adds no arm.
    for (const auto& [ident, statement] : emit_schema_default_backfill(schema, model.fields)) {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].ident() == ident) backfills += match_arm(i, statement);
    }
    // These impls are emitted with or without an identity. `backfill_column` is written out only
    // when some column has a default: a defaulted arm falls through to `true`, while any other
    // column returns what the engine's own backfill reports. `record_json_into` likewise appears
    // only for models with optional JSON.
    out += fill(R"rs(
impl brintdb_storage::engine::ModelRows for $Model$Storage {
    type Record = $Model$;
    const COLUMNS: &'static [__C] = &[
        $columns$
    ];
    $decode_log_record$
    fn append_column(&mut self, column: usize, record: &$Model$) -> std::io::Result<()> {
        match column {
            $appends$
            _ => {}
        }
        Ok(())
    }
    $backfill$
}

impl brintdb_storage::writes::ModelLog<$Id$> for $Model$Storage {
    const MODEL: &'static str = $Model_lit$;
    $record_json$
}
)rs",
                {{"Model", model.name}, {"Model_lit", rust_string_literal(model.name)},
                 {"record_json", has_optional_json(model) ? "fn record_json_into(record: &" + model.name +
                                                     ", out: &mut Vec<u8>) {\nout.extend_from_slice(&" +
                                                     record_to_json(model, "record") +
                                                     ".expect(\"Failed to serialize record\"));\n}\n"
                                               : std::string()},
                 {"columns", emit_manifest_columns(schema, model)},
                 {"Id", identity_type(schema, model)},
                 {"appends", appends},
                 {"decode_log_record", emit_log_record_decoder(schema, model)},
                 {"backfill", backfills.empty()
                                  ? std::string()
                                  : "/// The schema's `@default` of the fields that carry one; every other column\n"
                                    "/// takes the fill its table entry names.\n"
                                    "fn backfill_column(&mut self, column: usize) -> bool {\nmatch column {\n" +
                                        backfills +
                                        "_ => return brintdb_storage::engine::backfill(self, Self::COLUMNS, column),\n"
                                        "}\ntrue\n}"}});
    // `ModelStore` is built around an id type and needs the identity field for `record_id`, so the
    // output ends here for a model without one.
    const Field* identity = model.identity_field();
    if (!identity) return out;
    const bool indexed = !indexed_fields(model).empty() || !composite_indexes(model).empty();
    // If the raise touches the identity's own counter, its text uses `id` as a value, so the
    // wrapper first clones it out of the reference. In the other case `let _ = id` just marks the
    // parameter as used. With no sequences the method is left out.
    const std::string sequences = emit_reindex_sequence_raise(schema, model);
    return out + fill(R"rs(
impl brintdb_storage::engine::ModelStore for $Model$Storage {
    type Id = $Id$;
    const INDEXED: bool = $indexed$;
    fn record_id(record: &$Model$) -> $Id$ {
        record.$idf$.clone()
    }
    fn id_at(&self, __r: usize) -> $Id$ {
        self.__columns(brintdb_storage::Borrowed).id_of_row(__r)
    }
    fn read_row(&self, row: usize) -> Option<$Model$> {
        self.read_at(row)
    }
    fn live(&self, id: &$Id$) -> Option<$Model$> {
        self.get(id.clone())
    }
    $same_keys$
    fn staged_versions(&mut self) -> &mut brintdb_storage::engine::StagedVersions<$Model$> {
        &mut self.__staged
    }
    $each_index$
    $sequences$
}
)rs",
                      {{"Model", model.name},
                       {"Id", identity_type(schema, model)},
                       {"idf", identity->name},
                       {"indexed", indexed ? "true" : "false"},
                       {"same_keys", indexed ? emit_same_index_keys(schema, model) : std::string()},
                       {"each_index", indexed ? fill(R"rs(
/// Hands `visit` every index of the model with the key it takes from a record.
fn each_index<'s, V: brintdb_storage::index_entries::IndexVisit<'s, $Model$, $Id$>>(&'s mut self, visit: &mut V) {
    $indexes$
}
)rs",
                                                     {{"Model", model.name}, {"Id", identity_type(schema, model)},
                                                      {"indexes", emit_index_list(schema, model)}})
                                              : std::string()},
                       {"sequences", sequences.empty() ? std::string()
                                                       : "fn raise_sequences_at(&mut self, __r: usize, id: &" +
                                                             identity_type(schema, model) +
                                                             ") {\n" +
                                                             (sequences.find("__autoseq_" + identity->name) !=
                                                                      std::string::npos
                                                                  ? "let id = id.clone();\n"
                                                                  : "let _ = id;\n") +
                                                             sequences + "}\n"}});
}

// Assembles everything one model contributes. The methods are collected first and wrapped in the
// struct's single inherent impl; the record type, projections and scan views are placed ahead of
// it, and the trait impls, reader and validation after it. Rust accepts items in any order, so the
// sequence affects how the file reads, not whether names resolve.
std::expected<std::string, CodegenError> emit_model_storage(const EmitContext& ctx, const Model& model) {
    const Schema& schema = ctx.schema;
    const std::string id = identity_type(schema, model);
    const StorageFields fields = storage_fields(ctx, model);
    // Projections and scan views each come in two parts: items that stand at file level and
    // methods that belong inside the storage impl. Mixing them up would put type definitions
    // inside an impl block, which Rust rejects.
    const auto [projection_items, projection_methods] = emit_projections(ctx, model, id);
    const auto [scan_items, scan_methods] = emit_scan_views(ctx, model);

    // Exports are gathered over all declared fields and handed to `emit_export_live_indices`
    // below, which puts them among the methods.
    std::string exports;
    for (const auto& field : model.fields) exports += emit_column_export(schema, field);

    std::string methods;
    methods += emit_openers(schema, model, fields);
    methods += emit_model_manifest_writer(schema, model);
    methods += emit_auto_sequence_allocators(model);
    methods += emit_auto_value_method(model);
    methods += kAttach;
    methods += emit_storage_writes(ctx, model);
    methods += emit_replica_apply_and_commit(ctx, model);
    methods += emit_recovery_and_checkpoint();
    methods += emit_model_compaction(ctx, model);
    methods += emit_reindex_and_recovery(schema, model);
    methods += emit_storage_reads(schema, model);
    methods += emit_secondary_indexes(schema, model, true);
    methods += emit_range_finders(schema, model);
    methods += emit_export_live_indices(schema, model, exports);
    methods += projection_methods;
    methods += scan_methods;
    methods += emit_reader_method(schema, model);

    // Its own statement, so that the methods are freed before the text is
    // appended: a wide model's methods are megabytes.
    std::string storage = fill(R"rs(
/// Column storage of the `$Model$` model.
pub struct $Model$Storage {
    $decls$
}

impl $Model$Storage {
    $methods$
}
)rs",
                {{"Model", model.name}, {"decls", fields.decls}, {"methods", std::move(methods)}});
    std::string out = emit_record_type(ctx, model);
    out += projection_items;
    out += scan_items;
    // Makes room for the storage text plus a quarter of its size for the impls that follow, so
    // that appending the largest piece does not make the string grow and copy itself again. The
    // quarter is an estimate; longer impls still fit by a normal regrowth.
    out.reserve(out.size() + storage.size() + storage.size() / 4);
    // The exchange moves the text into a temporary that dies at the end of this statement, so its
    // memory is released before the remaining emitters build their own text. A plain append would
    // keep both copies alive until the function returns.
    out += std::exchange(storage, std::string());
    out += emit_engine_impls(schema, model);
    out += emit_store_writes_impl(ctx, model);
    out += emit_storage_reader(schema, model);
    out += emit_validation_fn(schema, model);
    return out;
}

}  // namespace brintdb::codegen::rust
