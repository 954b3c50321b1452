/*
 * Checks the Rust text emitted for the database handle, junction keys, secondary indexes,
 * projections, relation loading, scan views and timestamp checks. Most tests run one emitter alone
 * through Emit and look for fragments with whitespace squashed, so layout changes do not matter
 * but token changes do. database_of and handle_refusal go through emit_database instead, which
 * produces the whole file, for checks that need the printer or the refusal of clashing names. The
 * fragments are Rust code that is matched and not run here, so they pin the calls into the runtime
 * crates, their arguments and their order.
 */
#include "schema_fixture.hpp"

#include <codegen/rust/database_emitter.hpp>
#include <codegen/rust/handle_emitter.hpp>
#include <codegen/rust/index_emitter.hpp>
#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/projection_emitter.hpp>
#include <codegen/rust/scan_emitter.hpp>
#include <codegen/rust/timestamp_checks.hpp>
#include <codegen/rust/relations_emitter.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {
namespace {

using test::parse_schema;

// A context for calling one emitter alone.
struct Emit {
    // The default settings and an Emit temporary both live until the end of the full expression,
    // so `Emit(schema).ctx` is passed straight into an emitter call and not kept.
    explicit Emit(const Schema& schema, const GenConfig& settings = GenConfig{}) : ctx{schema, settings, printer} {}
    // Must stay declared before `ctx`: members are initialised in declaration order, and `ctx` is
    // built from the printer.
    support::Printer printer;
    EmitContext ctx;
};

using test::contains;
using test::squash;
// The offset counts in the squashed text, so it can be compared with another position in the same
// text but not used to cut the original.
std::size_t position(const std::string& text, std::string_view needle) { return squash(text).find(squash(needle)); }

// Runs the handle emitter without the printer. A refusal is recorded as a test failure and gives
// an empty string, so callers need not unwrap the result.
std::string handle_of(const Schema& schema, const GenConfig& settings = GenConfig{}) {
    auto text = emit_database_handle(Emit(schema, settings).ctx);
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().display());
    return text ? *text : "";
}

// The whole file, through the printer: it must parse back as Rust.
std::string database_of(std::string_view schema_text, const GenConfig& settings = GenConfig{}) {
    auto text = emit_database(parse_schema(schema_text), 1, 2, settings);
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().display());
    return text ? *text : "";
}

// Goes through the whole file, so it sees clashes inside a model as well as those in the handle.
// The display form carries the kind of error, which is why the expected texts begin with "Invalid
// schema: ".
std::string handle_refusal(std::string_view schema_text) {
    auto text = emit_database(parse_schema(schema_text), 1, 2, GenConfig{});
    EXPECT_FALSE(text.has_value()) << schema_text;
    return text ? "" : text.error().display();
}

// Covers the shapes the handle treats differently: two models that list each other and so share a
// junction, a two-word name for the snake case field, and a model without an identity.
const char* kSchoolSchema = R"(
Student {
    id: u32
    courses: [Course]
}
Course {
    id: string(8)
    students: [Student]
}
OrderItem { id: +uuid }
Note { text: string }
)";

TEST(DatabaseHandle, CollectionsInOrderModelsThenJunctions) {
    const Schema schema = parse_schema(kSchoolSchema);
    const std::string h = handle_of(schema);
    // Models in declaration order (with and without identity), then junctions.
    const auto a = position(h, "pub student: StudentStorage,");
    const auto b = position(h, "pub course: CourseStorage,");
    // The detection names the models of a relation in name order.
    const auto c = position(h, "pub order_item: OrderItemStorage,");
    const auto d = position(h, "pub note: NoteStorage,");
    // Student is declared first, but Course sorts before it, hence course_student_link.
    const auto e = position(h, "pub course_student_link: CourseStudentLink,");
    const auto f = position(h, "pub changefeed: brintdb_changefeed::ChangeFeed,");
    ASSERT_NE(e, std::string::npos);
    EXPECT_TRUE(a < b && b < c && c < d && d < e && e < f);
    EXPECT_TRUE(contains(h, "pub order_item: OrderItemStorageReader,"));
    EXPECT_TRUE(contains(h, "pub course_student_link: CourseStudentLinkReader,"));
    EXPECT_TRUE(contains(h, "pub course_student_link: brintdb_storage::Snapshot,"));
    // Without an identity the store starts empty through `new()`, while the junction in the next
    // check is opened from the root directory and can fail.
    EXPECT_TRUE(contains(h, "let mut note = NoteStorage::new(); note.attach_changefeed(changefeed.clone());"));
    EXPECT_TRUE(contains(h, "let mut course_student_link = CourseStudentLink::__try_new_at(&root).map_err(__open_error)?;"));
    EXPECT_TRUE(contains(h, "course_student_link: self.course_student_link.reader(),"));
    // Journal recovery and replica apply cover models with an identity only;
    // their stores are opened in place, with the journal's rows of them, and
    // reached through `TxDatabase::stores`.
    EXPECT_TRUE(contains(h, "order_item: OrderItemStorage::__try_new_at(&root, __journal.model(\"OrderItem\")).map_err(__open_error)?,"));
    EXPECT_TRUE(contains(h, "for __s in __db.stores() { if __s.tag() == __model.as_str() { __s.recover_to(*__len as usize); } }"));
    EXPECT_FALSE(contains(h, "\"Note\" =>"));
    EXPECT_TRUE(contains(h, "\"Student\" => self.student.apply(ev.kind, &ev.bytes),"));
    // Only models compact and commit; junctions are checkpointed by commit.
    EXPECT_FALSE(contains(h, "self.course_student_link.compact()"));
    // The order matters: the stores reached by the loop come first, then the identity-less model,
    // then the junction's checkpoint. The `?` after each step returns the error before any later
    // step runs.
    EXPECT_TRUE(contains(h, "brintdb_txn::handle::try_each_store(self, |__s| __s.commit_files())?; self.note.commit()?; self.course_student_link.checkpoint()?; Ok(())"));
    // A store the loop does not reach compacts only where no snapshot is live.
    EXPECT_TRUE(contains(h, "if !brintdb_txn::handle::unless_snapshot_live(self, |__s| __s.compact_files()) { return; } self.note.compact();"));
    // Models share the sequencer, so their own compactions see live snapshots.
    EXPECT_TRUE(contains(h, "note.attach_sequencer(seq.clone());"));
    EXPECT_FALSE(contains(h, "course_student_link.attach_sequencer"));
}

// `string` without a length has no fixed width, so A's key alone rules out the junction although
// B's uuid would fit and both lists are present.
TEST(DatabaseHandle, JunctionsNeedFixedSizeKeysAtBothEnds) {
    const Schema schema = parse_schema("A { id: string\n bs: [B] }\nB { id: +uuid\n as: [A] }");
    EXPECT_TRUE(collect_relation_targets(schema).empty());
    EXPECT_FALSE(contains(handle_of(schema), "_link"));
}

TEST(DatabaseHandle, VersionChecksRefuseAnUnreadableManifestUnlessSavesAreUnsynced) {
    const std::string h = handle_of(parse_schema(kSchoolSchema));
    EXPECT_TRUE(contains(h, "\"order_item/manifest.json\","));
    EXPECT_TRUE(contains(h, "\"course_student_link/manifest.json\","));
    EXPECT_TRUE(contains(h, "__check_manifest_version(&root.join(__path))?;"));
    // The runtime reads each manifest; one it cannot read is refused as the
    // open's other failures are (damage or I/O), not skipped.
    EXPECT_TRUE(contains(h, "brintdb_storage::Manifest::check_versions(__mf, EXPECTED_SCHEMA_VERSION, EXPECTED_ENGINE_VERSION)"));
    EXPECT_TRUE(contains(h, "brintdb_storage::VersionRefusal::Unreadable(__e) => __open_error(__e),"));
    // Every check precedes the first opening.
    EXPECT_LT(position(h, "course_student_link/manifest.json"), position(h, "StudentStorage::__try_new_at(&root)"));
    // Under fsync = "never" no save is synced: a manifest that does not parse
    // is what a power loss left, read as lost.
    GenConfig never;
    never.fsync = FsyncPolicy::Never;
    const std::string n = handle_of(parse_schema(kSchoolSchema), never);
    EXPECT_TRUE(contains(n, "brintdb_storage::Manifest::check_versions_unsynced(__mf, EXPECTED_SCHEMA_VERSION, EXPECTED_ENGINE_VERSION)"));
    // The opening parenthesis in the needle keeps check_versions_unsynced from matching.
    EXPECT_FALSE(contains(n, "Manifest::check_versions(__mf"));
}

// Builds the same schema with replication off and then on. The handle's shape stays the same when
// it is off: the broker variable is still declared with its full type but set to None, so the test
// looks for the `open` call and not for the type name.
TEST(DatabaseHandle, SettingsShapeBrokerJournalAndTrim) {
    const Schema schema = parse_schema("U { id: +uuid }");
    std::string off = handle_of(schema);
    EXPECT_TRUE(contains(off, "let broker: Option<std::sync::Arc<std::sync::Mutex<"
                              "brintdb_changefeed::durable::DurableBroker>>> = None;"));
    EXPECT_FALSE(contains(off, "DurableBroker::open"));
    EXPECT_FALSE(contains(off, "prune_through"));
    EXPECT_TRUE(contains(off, "brintdb_changefeed::ChangeFeed::new(1024)"));

    GenConfig settings;
    settings.replication = true;
    // Differs from the default of 1024 seen above, so finding 77 in the broker's arguments proves
    // the setting was passed on.
    settings.changefeed_capacity = 77;
    settings.fsync = FsyncPolicy::Never;
    std::string on = handle_of(schema, settings);
    EXPECT_TRUE(contains(on, "DurableBroker::open(&__broker_path, brintdb_changefeed::durable::FsyncPolicy::Never, 77)"));
    EXPECT_TRUE(contains(on, "format!(\"Failed to open replication log {}: {}\", __broker_path.display(), e)"));
    // The one fsync setting has to reach the journal as well as the replication log.
    EXPECT_TRUE(contains(on, "brintdb_wal::FsyncPolicy::Never"));
    EXPECT_FALSE(contains(on, "prune_through"));  // retention 0 keeps the whole log
    settings.replication_log_retention = 500;
    // With retention 500 and __wm at 800 the log is pruned through 300; saturating_sub keeps a
    // smaller __wm from wrapping around. The result is discarded, so a failed prune does not fail
    // its caller.
    EXPECT_TRUE(contains(handle_of(schema, settings), "let _ = __b.prune_through(__wm.saturating_sub(500));"));
}

TEST(DatabaseHandle, CompactionGateCountsLiveSnapshots) {
    const std::string h = handle_of(parse_schema("U { id: +uuid }"));
    // The runtime's pass skips every store while a snapshot is live.
    EXPECT_TRUE(contains(h, "pub fn compact(&mut self) { brintdb_txn::handle::unless_snapshot_live(self, |__s| __s.compact_files()); }"));
    EXPECT_TRUE(contains(h, "pub fn maintain(&mut self) { brintdb_txn::handle::unless_snapshot_live(self, |__s| __s.maintain_files()); }"));
    // The handle leaves the question of live snapshots to the runtime and does not look them up
    // itself.
    EXPECT_FALSE(contains(h, "oldest_live_snapshot"));
    // The store's own automatic trigger (the runtime's, by the file's
    // policy) compacts as the store's `compact` does, whose runtime body asks
    // the same question of the sequencer the store hands it.
    const std::string db = database_of("U { id: +uuid\n n: u32 }");
    EXPECT_TRUE(contains(db, "auto_compact: true,"));
    EXPECT_TRUE(contains(db, "pub fn compact(&mut self) { brintdb_storage::maintain::compact(self); }"));
    // A store that was given no sequencer passes None on instead of failing.
    EXPECT_TRUE(contains(db, "sequencer: self.sequencer.as_deref().map(|__s| __s as _),"));
}

// With no models the parts written per collection vanish, and the rest must still be complete
// Rust: an empty reader struct, a constructor with the fixed fields and a `commit` that is just
// Ok(()).
TEST(DatabaseHandle, EmptySchemaHasOnlyTheFixedFields) {
    const std::string h = handle_of(Schema{});
    EXPECT_TRUE(contains(h, "pub struct DatabaseReader {}"));
    EXPECT_TRUE(contains(h, "_lease: __SnapshotLease, }"));
    EXPECT_TRUE(contains(h, "Self { changefeed, broker: None, _lock: None, _txn_journal: None, seq, __closed: false, __sync: None, }"));
    EXPECT_TRUE(contains(h, "pub fn commit(&mut self) -> std::io::Result<()> { Ok(()) }"));
}

TEST(JunctionKeys, KindsWidthsAndFallbacks) {
    const Schema schema = parse_schema(R"(
Small { id: u32
 ts: [Stamp] }
Stamp { id: timestamp
 ss: [Small] }
Code { id: string(8!)
 ws: [Wide] }
Wide { id: i64
 cs: [Code] }
Chain { id: *Wide }
)");
    struct Case {
        std::string model;
        std::size_t width;
    };
    auto width_of = [&](const std::string& model) {
        // The probe names the same model at both ends and leaves the field names empty, so `first`
        // is that model's key type whether or not it takes part in a relation.
        const ManyToManyRelation probe{model, "", model, ""};
        return junction_key_width(link_key_types(schema, probe).first);
    };
    // Widths are in bytes. Chain's identity is a reference to Wide, so it takes the 8 bytes of
    // that i64, and a model the schema lacks falls back to 16.
    for (const Case& c : std::vector<Case>{{"Small", 4}, {"Stamp", 8}, {"Code", 8}, {"Wide", 8}, {"Chain", 8},
                                           {"Missing", 16}})
        EXPECT_EQ(width_of(c.model), c.width) << c.model;
    const auto relations = collect_relation_targets(schema);
    ASSERT_EQ(relations.size(), 2u);
    EXPECT_EQ(junction_field_ident(relations[0]), "small_stamp_link");
    EXPECT_EQ(junction_type_ident(relations[0]), "SmallStampLink");
    // The second relation joins Code and Wide in that order, so its first key is Code's
    // string(8!).
    EXPECT_EQ(link_key_type_tokens(schema, relations[1]).first, "InlineStr<8usize>");
}

// A frame is the left key followed by the right one: 4 bytes of u32 and 16 of uuid make 20, read
// from 0..4 and 4..20. The length check has to stand before those slices, since slicing past the
// end panics in Rust.
TEST(JunctionKeys, FramesOfTheWrongLengthAreRefused) {
    const Schema schema = parse_schema("A { id: u32\n bs: [B] }\nB { id: +uuid\n as: [A] }");
    const std::string arm = emit_junction_apply_arm(schema, collect_relation_targets(schema).at(0));
    EXPECT_TRUE(contains(arm, "if ev.bytes.len() != 20 { return Err(ApplyError::Decode("));
    EXPECT_TRUE(contains(arm, "let __l = u32::from_le_bytes((&ev.bytes[0..4]).try_into()"));
    EXPECT_TRUE(contains(arm, "__b.copy_from_slice(&ev.bytes[4..20]);"));
    EXPECT_TRUE(contains(arm, "if ev.kind == brintdb_changefeed::ChangeKind::Deleted { let _ = self.a_b_link.unlink(__l, __r);"));
}

// Finders per field: (field declaration, methods on the store, methods on the reader).
TEST(SecondaryIndexes, FinderSelectionAndNames) {
    struct Case {
        std::string field;
        std::vector<std::string> store;
        std::vector<std::string> reader;
    };
    // References are indexed without a marker, `^` asks for an index, and `&` adds the get_by pair
    // for a unique value. A json field gets no finder even when marked.
    const std::vector<Case> cases{
        {"f: *T", {"find_by_f", "find_by_f_at"}, {"find_by_f_at"}},
        {"f: ?T", {"find_by_f", "find_by_f_at"}, {"find_by_f_at"}},
        {"f: &string", {"find_by_f", "find_by_f_at", "get_by_f", "get_by_f_at"}, {"find_by_f_at", "get_by_f_at"}},
        {"f: ^u64?", {"find_by_f", "find_by_f_at"}, {"find_by_f_at"}},
        {"f: ^json", {}, {}},
        {"f: u32", {}, {}},
    };
    for (const auto& c : cases) {
        const Schema schema = parse_schema("T { id: u64 }\nM { id: +uuid\n " + c.field + " }");
        const Model& model = *schema.find_model("M");
        // The reader offers just the snapshot forms ending in _at, while the store has the live
        // ones too.
        for (bool storage : {true, false}) {
            const std::string text = emit_secondary_indexes(schema, model, storage);
            const auto& expected = storage ? c.store : c.reader;
            // Checks the four names for every case, so an unexpected finder fails as well as a
            // missing one.
            for (const char* name : {"find_by_f", "find_by_f_at", "get_by_f", "get_by_f_at"}) {
                const bool want = std::find(expected.begin(), expected.end(), name) != expected.end();
                // The parenthesis in the needle stops find_by_f from matching find_by_f_at.
                EXPECT_EQ(contains(text, fmt::format("pub fn {}(", name)), want)
                    << c.field << " " << name << (storage ? " store" : " reader");
            }
        }
    }
}

// A finder takes the key type and not the field's declared type: `owner` refers to T and takes its
// u64, a nullable field takes an Option, and a string is borrowed as &str. The composite finder
// takes one argument for each column in the order of the @index.
TEST(SecondaryIndexes, ArgumentTypesAndKeys) {
    const Schema schema = parse_schema(R"(
T { id: u64 }
M {
    id: +uuid
    owner: *T
    maybe: ?T
    name: ^string?
    a: u32
    b: *T
    @index(a, b)
    @index(a, nothing)
}
)");
    const Model& model = *schema.find_model("M");
    const std::string text = emit_secondary_indexes(schema, model, true);
    EXPECT_TRUE(contains(text, "pub fn find_by_owner(&self, value: u64) -> Vec<M>"));
    EXPECT_TRUE(contains(text, "pub fn find_by_maybe_at(&self, snap: &brintdb_storage::Snapshot, value: Option<u64>)"));
    EXPECT_TRUE(contains(text, "pub fn find_by_name(&self, value: Option<&str>) -> Vec<M>"));
    EXPECT_TRUE(contains(text, "pub fn find_by_a_and_b(&self, a: u32, b: u64) -> Vec<M>"));
    EXPECT_TRUE(contains(text, "self.a_b_index.get(&__k)"));
    // A composite index does not promise uniqueness, so it has no single-row form.
    EXPECT_FALSE(contains(text, "get_by_a_and_b"));
    // An @index that names a field the model lacks is left out.
    EXPECT_FALSE(contains(text, "a_nothing"));
    EXPECT_TRUE(contains(text, "#[doc = \"Index probe for `M`.`owner`: every live match"));
    EXPECT_TRUE(contains(text, "#[doc = \"Index probe for `M` composite (a, b): every live match"));
    const Schema no_identity = parse_schema("N { x: ^u32 }");
    // Without an identity no finder is emitted, even for a field marked with `^`.
    EXPECT_TRUE(emit_secondary_indexes(no_identity, *no_identity.find_model("N"), true).empty());
}

// The identity is listed once although it is also a reference, and its finder takes the u64 key of
// T.
TEST(SecondaryIndexes, AnIdentityThatIsAReferenceIsIndexed) {
    const Schema schema = parse_schema("T { id: u64 }\nM { id: *T }");
    const auto fields = indexed_fields(*schema.find_model("M"));
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields.front()->name, "id");
    EXPECT_TRUE(contains(database_of("T { id: u64 }\nM { id: *T }"), "pub fn find_by_id(&self, value: u64)"));
}

TEST(GeneratedNames, CollisionsAreRefusedNamingBothSources) {
    // Each index claims several names, and a clash in one is enough. The index on (a, b) claims
    // a_b_index and find_by_a_and_b, so a field a_b collides through the first and a field a_and_b
    // through the second. The finder for `x` brings the snapshot form find_by_x_at, which is also
    // the live finder of a field x_at. An identical second @index gets its own wording, since
    // renaming would not help there.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"M { id: +uuid\n a: u32\n b: u32\n a_b: ^u32\n @index(a, b) }",
         "Invalid schema: generated name 'a_b_index' in model 'M' comes from both the index of field 'a_b' and "
         "@index(a, b); rename one of them"},
        {"M { id: +uuid\n a: u32\n b: u32\n a_and_b: ^u32\n @index(a, b) }",
         "Invalid schema: generated name 'find_by_a_and_b' in model 'M' comes from both the index of field "
         "'a_and_b' and @index(a, b); rename one of them"},
        {"M { id: +uuid\n x: ^u32\n x_at: ^u32 }",
         "Invalid schema: generated name 'find_by_x_at' in model 'M' comes from both the index of field 'x' and "
         "the index of field 'x_at'; rename one of them"},
        {"M { id: +uuid\n a: u32\n b: u32\n @index(a, b)\n @index(a, b) }",
         "Invalid schema: generated name 'a_b_index' in model 'M' comes twice from @index(a, b); remove the "
         "duplicate"},
        {"Seq { id: +uuid }",
         "Invalid schema: generated name 'seq' in the database handle comes from both its own field 'seq' and "
         "model 'Seq'; rename one of them"},
        {"OrderItem { id: +uuid }\nOrder_item { id: +uuid }",
         "Invalid schema: generated name 'order_item' in the database handle comes from both model 'OrderItem' "
         "and model 'Order_item'; rename one of them"},
    };
    for (const auto& [schema, message] : cases) EXPECT_EQ(handle_refusal(schema), message);
}

// The whole file goes through the Rust parser and printer for schemas that
// exercise every handle and finder shape.
TEST(DatabaseHandle, GeneratedFileParses) {
    // Turns on replication and retention so that the broker and pruning code goes through the Rust
    // parser too.
    GenConfig settings;
    settings.replication = true;
    settings.replication_log_retention = 10;
    for (const char* text : {kSchoolSchema, "T { id: u64 }\nM { id: +uuid\n o: *T\n n: &string?\n a: u32\n @index(a, o) }"}) {
        const std::string db = database_of(text, settings);
        EXPECT_TRUE(contains(db, "pub struct DatabaseSnapshot")) << text;
    }
}

TEST(Projections, FieldsNamesAndReads) {
    const Schema schema = parse_schema(R"(
User {
    id: +uuid
    name: string
    at: +timestamp
    score: u32?
    @projection(public_profile: name, id, name, at, score)
    @projection(only_id: id)
}
Plain { n: u32 }
Log { line: string
 @projection(brief: line) }
)");
    const Model& user = *schema.find_model("User");
    std::vector<std::string> names;
    for (const Field* f : projection_fields(user, user.projections[0])) names.push_back(f->name);
    // The repeated `name` is dropped, and the identity comes first although the projection lists
    // it second.
    EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "at", "score"}));
    EXPECT_EQ(projection_fields(user, user.projections[1]).size(), 1u);
    parser::ast::Projection stray{"x", {"missing", "name"}};
    // The identity is added although it is not listed, and the unknown name is dropped, which
    // leaves `id` and `name`.
    EXPECT_EQ(projection_fields(user, stray).size(), 2u);

    const auto [items, methods] = emit_projections(Emit(schema).ctx, user, "Uuid");
    EXPECT_TRUE(contains(items, "pub struct UserPublicProfile {"));
    EXPECT_TRUE(contains(items, "pub at: Timestamp,"));
    EXPECT_FALSE(contains(items, "serde(default"));  // the record keeps its defaults, the projection does not
    EXPECT_TRUE(contains(items, "pub score: Option<u32>"));
    for (const char* name : {"pub fn read_public_profile_at(&self, row_index: usize) -> Option<UserPublicProfile>",
                             "pub fn get_public_profile(&self, id: Uuid)", "pub fn all_public_profile(&self)",
                             "pub fn get_public_profile_at(&self, snap: &brintdb_storage::Snapshot, id: Uuid)",
                             "pub fn all_public_profile_at(&self, snap: &brintdb_storage::Snapshot)",
                             "struct __UserPublicProfileScanBufs", "snap.version_of(&self.id_to_row, &self.id_versions, &id, self)"})
        EXPECT_TRUE(contains(methods, name)) << name;
    // Only the projected columns are read.
    EXPECT_TRUE(contains(methods.substr(0, methods.find("pub fn read_only_id_at")), "self.name_col.gather_buffered"));
    // The text is cut where the second projection begins. What follows belongs to `only_id`, which
    // must not read the name column; had that method not been emitted, substr would throw instead
    // of letting the check pass.
    EXPECT_FALSE(contains(methods.substr(methods.find("pub fn read_only_id_at")), "name_col"));

    const Model& plain = *schema.find_model("Plain");
    EXPECT_EQ(emit_projections(Emit(schema).ctx, plain, "Uuid"), (std::pair<std::string, std::string>{}));
    const Model& log = *schema.find_model("Log");
    // Log has no identity and so no versions to look up by key; its snapshot read asks whether the
    // row index itself is visible.
    EXPECT_TRUE(contains(emit_projections(Emit(schema).ctx, log, "Uuid").second,
                         "if !snap.visible(row_index) { return None; }"));
}

// A field's name loses its _id suffix where that gives a free name: author_id becomes `author`.
// node_id stays as it is, because `node` is the record itself, and `_id` stays because nothing
// would be left of it. The later reference `author` finds its name taken and has no other, so it
// is skipped. A reference to a missing model and a list are left out as well.
TEST(WithRelations, NamesLookupsAndSkips) {
    const Schema schema = parse_schema(R"(
User { id: +uuid }
Node {
    id: u64
    node_id: *Node
    author_id: *User
    author: ?User
    editor: ?User
    _id: *User
    ghost: *Nowhere
    kids: [Node]
}
Plain { id: +uuid
 n: u32 }
Free { owner: *User }
)");
    const std::string text = emit_with_relations(Emit(schema).ctx);
    EXPECT_TRUE(contains(text, "pub struct NodeWithRelations { pub node: Node, pub node_id: Option<Node>, pub author: "
                               "Option<User>, pub editor: Option<User>, pub _id: "
                               "Option<User>, }"));
    // The `?` ends the whole lookup with None when the record itself is absent, whereas a missing
    // related row just leaves its own field None.
    EXPECT_TRUE(contains(text, "let node = self.node.get(id)?;"));
    EXPECT_TRUE(contains(text, "let author = self.user.get(node.author_id.clone());"));
    // A nullable reference needs and_then, so that an empty key skips the lookup; the required one
    // above is looked up directly.
    EXPECT_TRUE(contains(text, "let editor = node.editor.clone().and_then(|fk| self.user.get(fk));"));
    EXPECT_FALSE(contains(text, "ghost"));
    EXPECT_FALSE(contains(text, "node.author.clone()"));  // both of its names were taken
    EXPECT_FALSE(contains(text, "PlainWithRelations"));
    EXPECT_TRUE(contains(text, "pub fn free_with_relations(&self, id: Uuid) -> Option<FreeWithRelations>"));
    const Schema cyclic = parse_schema("A { id: +uuid\n bs: [B] }\nB { id: +uuid\n a: [A] }");
    // Models that just list each other hold no reference to follow, so nothing is emitted.
    EXPECT_TRUE(emit_with_relations(Emit(cyclic).ctx).empty());
}

// The method takes the filter value as text and must turn it into the field's type before probing
// the index. Text that does not parse gives None, which is distinct from an empty list of rows.
TEST(IndexPushdown, FilterableFieldsAndParses) {
    struct Case {
        std::string field;
        std::string parse;  // empty: no method
    };
    // An index alone is not enough: nullable fields, fixed-length strings, f64 and references get
    // no method although they are marked. An enum is read through serde_json from a JSON string,
    // and a plain string builds its key without parsing.
    const std::vector<Case> cases{
        {"f: ^u32", " = value.parse::<u32>().ok() else { return None };"},
        {"f: &i64", " = value.parse::<i64>().ok() else { return None };"},
        {"f: ^bool", " = value.parse::<bool>().ok() else { return None };"},
        {"f: ^uuid", " = value.parse::<Uuid>().ok() else { return None };"},
        {"f: ^timestamp(s)", " = value.parse::<Timestamp>().ok() else { return None };"},
        {"f: ^decimal", " = value.parse::<rust_decimal::Decimal>().ok() else { return None };"},
        {"f: ^E", "serde_json::from_value::<E>(serde_json::Value::String(value.to_string())).ok() else { return None };"},
        {"f: ^string", "let __k: brintdb_storage::IndexKey = {"},
        {"f: ^u32?", ""},
        {"f: ^string(8)", ""},
        {"f: ^f64", ""},
        {"f: u32", ""},
        {"f: ^*T", ""},
    };
    for (const auto& c : cases) {
        const Schema schema = parse_schema("enum E { A B }\nT { id: u64 }\nM { id: +uuid\n " + c.field + " }");
        const std::string methods = emit_scan_views(Emit(schema).ctx, *schema.find_model("M")).second;
        if (c.parse.empty()) {
            EXPECT_FALSE(contains(methods, "__rows_by_f")) << c.field;
        } else {
            EXPECT_TRUE(contains(methods, "pub fn __rows_by_f(&self, value: &str) -> Option<Vec<usize>>")) << c.field;
            EXPECT_TRUE(contains(methods, c.parse)) << c.field;
        }
    }
    // Filter values are normalised as the stored keys are.
    const Schema schema = parse_schema("M { id: +uuid\n d: ^decimal\n t: ^timestamp(s)\n u: &uuid }");
    const std::string methods = emit_scan_views(Emit(schema).ctx, *schema.find_model("M")).second;
    // Equal decimals can differ in scale: 1.50 has to be normalised to 1.5 to find a key stored
    // that way. Likewise a timestamp(s) filter of 1500000 microseconds is floored to 1000000.
    EXPECT_TRUE(contains(methods, "(__typed).normalize()"));
    EXPECT_TRUE(contains(methods, "(__typed).floor_to_micros(1000000i64)"));
    const Schema no_identity = parse_schema("N { u: ^u32 }");
    EXPECT_TRUE(filterable_fields(*no_identity.find_model("N")).empty());
}

TEST(ScanViews, PageScanReadsOnlyTheAskedColumnsAndDecodesThePageFromItsOwnReads) {
    const Schema schema = parse_schema("M { id: string(8)\n s: ^string\n o: ^string?\n n: ^u32\n q: u64?\n j: json }");
    const auto [items, methods] = emit_scan_views(Emit(schema).ctx, *schema.find_model("M"));
    // The identity has no flag because it is read every time, and `j` has none because json is not
    // a scan column.
    EXPECT_TRUE(contains(items, "pub struct MScanColumns { pub s: bool, pub o: bool, pub n: bool, pub q: bool, }"))
        << items;
    // The identity is always read; every other scan column only when asked for.
    EXPECT_TRUE(contains(items, "id_col: self.id_col.gather_buffered(rows).expect(msg)"));
    EXPECT_TRUE(contains(items, "s_col: self.s_col.gather_buffered(__rows(__c.s)).expect(msg)"));
    // A caller that passes no column mask gets every scan column.
    EXPECT_TRUE(contains(items, "let __c = columns.copied().unwrap_or(MScanColumns::ALL);"));
    // A read that decodes names the physical row and the file its damage is in.
    EXPECT_TRUE(contains(items, "s: __bufs.s_col.str_if(columns.s, __spos, __rows, \"m/variable/string_data_1.bin\"),"));
    EXPECT_TRUE(
        contains(items, "o: __bufs.o_col.optional_str_if(columns.o, __spos, __rows, \"m/variable/string_data_2.bin\"),"));
    EXPECT_TRUE(contains(items, "n: __bufs.n_col.u32_if(columns.n, __spos),"));
    // A slot of the value codec is decoded only behind its flag.
    EXPECT_TRUE(contains(items, "q: if columns.q { __brintdb_decode_slot::<Option<u64>>(")) << items;
    EXPECT_TRUE(contains(items, "} else { None },"));
    // A decoded value left out is the decode of zero, on its own arm of the mask.
    const Schema decoded = parse_schema("enum E { A B }\nD { id: +u64\n e: E\n t: timestamp }");
    const std::string views = emit_scan_views(Emit(decoded).ctx, *decoded.find_model("D")).first;
    EXPECT_TRUE(contains(views, "e: __bufs.e_col.discriminant_then(columns.e, __spos, __rows, \"d/fixed/enum_1.bin\", "
                                "\"E\", 2, E::__from_u8),"))
        << views;
    EXPECT_TRUE(contains(views, "t: Timestamp::from_micros(__bufs.t_col.timestamp_if(columns.t, __spos)),"));
    // The page rows are decoded from reads of their own, never from the scan's placeholders:
    // a scan view of every scan column, and the other columns read here.
    const std::string page = items.substr(items.find("fn page_view<'a>("));
    EXPECT_TRUE(contains(page, "let __s = Self::scan_view(__bufs, __pslot, 0, __rows, &MScanColumns::ALL);")) << page;
    EXPECT_TRUE(contains(page, "s: __s.s,"));
    EXPECT_TRUE(contains(page, "__bufs.j_col.read_string(__pslot)")) << page;
    // Columns outside the scan hang on one shared flag instead of one each, as no mask field
    // exists for them.
    EXPECT_TRUE(contains(items, "j_col: self.j_col.gather_buffered(__rows(__all)).expect(msg)"));
    EXPECT_TRUE(contains(methods, "brintdb_storage::with_page(self, sel, columns, keep, order, descending, offset, limit, f)"));
    EXPECT_FALSE(contains(items + methods, "__ref.s"));
}

TEST(ScanViews, FieldsTypesAnchorsAndSlots) {
    const Schema schema = parse_schema(R"(
A { id: string(8)
 n: i64?
 meta: json }
B { id: +uuid
 name: string?
 __slot: u32 }
C { id: +uuid
 __borrow: json
 x: u32 }
D { n: ^u32 }
)");
    auto views = [&](const char* model) { return emit_scan_views(Emit(schema).ctx, *schema.find_model(model)); };
    const auto [a_items, a_methods] = views("A");
    EXPECT_TRUE(contains(a_items, "pub struct AScanRef<'a> {"));
    EXPECT_TRUE(contains(a_items, "pub __slot: usize, pub id: InlineStr<8usize>, pub n: Option<i64>,"));
    // The text before APageRef is the scan view, which must not carry the json field; the page
    // view checked next does.
    EXPECT_FALSE(contains(a_items.substr(0, a_items.find("pub struct APageRef")), "pub meta"));
    EXPECT_TRUE(contains(a_items, "pub meta: serde_json::Value,"));
    // Only the identity is text: both views anchor their lifetime.
    EXPECT_TRUE(contains(a_items, "pub __borrow: ::std::marker::PhantomData<&'a ()>,"));
    EXPECT_TRUE(contains(a_items, "__borrow: ::std::marker::PhantomData,"));

    const auto [b_items, b_methods] = views("B");
    // The model has its own field called __slot, so the added row slot takes a trailing underscore
    // and every use of it has to follow.
    EXPECT_TRUE(contains(b_items, "pub __slot_: usize,"));
    EXPECT_TRUE(contains(b_items, "pub name: Option<&'a str>,"));
    // `name` borrows as &'a str and already uses the lifetime, so no marker is needed.
    EXPECT_FALSE(contains(b_items, "PhantomData"));
    EXPECT_TRUE(contains(b_items, "BScanRef { __slot_: __slot,"));
    // The shared reads rank ties and map the page back to rows by that slot.
    EXPECT_TRUE(contains(b_items, "fn scan_slot(view: &BScanRef<'_>) -> usize { view.__slot_ }"));

    // A model field named `__borrow` lengthens the page anchor only.
    const auto [c_items, c_methods] = views("C");
    // The json field is not in the scan view, so the marker keeps its plain name there. The page
    // view does hold the field, hence `__borrow_`, with serde told to leave it out of the output.
    EXPECT_TRUE(contains(c_items, "pub __borrow: ::std::marker::PhantomData<&'a ()>, }"));
    EXPECT_TRUE(contains(c_items, "#[serde(skip)] pub __borrow_: ::std::marker::PhantomData<&'a ()>,"));

    // Without an identity both halves are empty, even though `n` is indexed.
    EXPECT_EQ(views("D"), (std::pair<std::string, std::string>{}));
    const auto [_, methods] = views("B");
    const auto order = {position(methods, "pub fn __with_scan<R>"), position(methods, "pub fn __with_page<R>"),
                        position(methods, "pub fn __with_fast_page<R>")};
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(contains(methods, "brintdb_storage::views::with_fast_page(self, offset, limit, f)"));
}

// Each timestamp is first floored to its declared unit and then checked for range, so the check
// sees the value that will be kept. The factor is in microseconds: 1000000 for seconds and 1000
// for milliseconds, which is also what a bare `timestamp` gets. Arrays are walked element by
// element, and an empty option is skipped by the `if let`.
TEST(TimestampChecks, FloorThenRangeThroughArraysStructsAndOptions) {
    const Schema schema = parse_schema(R"(
struct Address { since: timestamp(s)
 note: string }
Person {
    id: +uuid
    us: timestamp(us)
    home: Address
    away: Address?
    seen: timestamp?
    marks: [timestamp(ms); 2]
    n: u32
}
Plain { id: +uuid
 n: u32 }
)");
    const std::string prelude = emit_record_prelude(schema, *schema.find_model("Person"));
    // The record is rebound as mutable even where no field needs flooring, which is why the lint
    // is allowed on it.
    EXPECT_TRUE(prelude.starts_with("#[allow(unused_mut)] let mut record = record;"));
    // A timestamp(us) already has the finest unit, so it gets the range check without a floor.
    EXPECT_FALSE(contains(prelude, "record.us = record.us.floor_to_micros"));
    EXPECT_TRUE(contains(prelude, "__brintdb_timestamp_in_range(\"Person\", \"us\", &record.us)?;"));
    EXPECT_TRUE(contains(prelude, "record.home.since = record.home.since.floor_to_micros(1000000);"));
    EXPECT_TRUE(contains(prelude, "__brintdb_timestamp_in_range(\"Person\", \"home.since\", &record.home.since)?;"));
    EXPECT_TRUE(contains(prelude, "if let Some(__ts_struct) = &mut record.away { __ts_struct.since = "
                                  "__ts_struct.since.floor_to_micros(1000000);"));
    EXPECT_TRUE(contains(prelude, "if let Some(__ts_opt) = &mut record.seen { (*__ts_opt) = "
                                  "(*__ts_opt).floor_to_micros(1000);"));
    EXPECT_TRUE(contains(prelude, "for __ts_elem in record.marks.iter_mut() { (*__ts_elem) = "
                                  "(*__ts_elem).floor_to_micros(1000);"));
    EXPECT_TRUE(contains(prelude, "__brintdb_timestamp_in_range(\"Person\", \"marks\", &(*__ts_elem))?;"));
    EXPECT_LT(position(prelude, "record.home.since = "), position(prelude, "&record.home.since)?;"));
    // A model without timestamps gets no prelude at all, not even the rebinding.
    EXPECT_TRUE(emit_record_prelude(schema, *schema.find_model("Plain")).empty());

    // Nesting deeper than eight levels gets nothing.
    FieldType deep{FieldType::Timestamp{}};
    // Nine nullable layers around one timestamp put it past the limit when counting starts from
    // depth 0.
    for (int i = 0; i < 9; ++i) deep = FieldType::nullable(deep);
    std::vector<std::string> out;
    emit_timestamp_checks(schema, deep, "x", "M", "f", out, 0);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace brintdb::codegen::rust
