/*
 * Checks the Rust text that the storage emitters produce from small schemas, by searching it for
 * fragments or comparing whole results. Most tests parse a schema, pass one model through
 * `storage_of` and look for fragments of the returned text. The checks on column numbering,
 * backfills, sequences, transactions and module nesting call their emitters directly. The tests
 * share no state, since each parses its own schema or builds its own input. The expected strings
 * are exact spellings, so a change to the wording of an emitter has to be made here as well.
 */
#include "schema_fixture.hpp"

#include <codegen/rust/backfill_emitter.hpp>
#include <codegen/rust/database_emitter.hpp>
#include <codegen/rust/model_storage_emitter.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/storage_writes_emitter.hpp>
#include <codegen/rust/type_modules.hpp>

namespace brintdb::codegen::rust {
namespace {

using test::parse_schema;

using test::contains;
using test::squash;

// Emits one model's storage with a fresh printer for each call. The model must exist in the
// schema, because the result of the lookup is dereferenced at once. A failed emit is recorded as a
// test failure and yields empty text, so the caller goes on to its remaining checks instead of
// stopping.
std::string storage_of(const Schema& schema, std::string_view model, const GenConfig& settings = GenConfig{}) {
    support::Printer printer;
    auto text = emit_model_storage(EmitContext{schema, settings, printer}, *schema.find_model(model));
    EXPECT_TRUE(text.has_value());
    return text ? *text : "";
}

TEST(StoredColumns, IndexesCountStoredFieldsAndNameTheFiles) {
    const Schema schema = parse_schema(R"(
Tag { id: +uuid }
U64User { id: u64 }
NoId { name: string }
BlogPost {
    id: u64
    title: string
    tags: [Tag]
    views: u32?
    bio: string?
    meta: json
    score: f64?
    owner: *U64User
    anyone: *NoId
    code: string(12)
}
)");
    // Column numbers count stored fields, not declared ones. `tags` is a list and takes no number,
    // so `views`, the fourth field, becomes column 2 and `code`, the tenth, becomes column 8. A
    // reference is stored as the key of its target: `owner` is a u64 because `U64User` has that
    // id, and `anyone` is a uuid because `NoId` declares no id.
    const auto columns = stored_columns(schema, *schema.find_model("BlogPost"));
    std::vector<std::string> files;
    // A fixed column lives in one file and a variable one in a data file and an offsets file.
    // Joining the pair with a space lets both kinds be compared in one list, in column order.
    for (const auto& c : columns) files.push_back(c.fixed ? c.path : c.data_path + " " + c.offsets_path);
    EXPECT_EQ(files, (std::vector<std::string>{
                         "blog_post/fixed/u64_0.bin",
                         "blog_post/variable/string_data_1.bin blog_post/variable/string_offsets_1.bin",
                         "blog_post/fixed/u32_2.bin",
                         "blog_post/variable/string_data_3.bin blog_post/variable/string_offsets_3.bin",
                         "blog_post/variable/string_data_4.bin blog_post/variable/string_offsets_4.bin",
                         "blog_post/fixed/f64_5.bin",
                         "blog_post/fixed/u64_6.bin",
                         "blog_post/fixed/uuid_7.bin",
                         "blog_post/fixed/inline_string_8.bin",
                     }));
    const std::string text = storage_of(schema, "BlogPost");
    // The slot of the nullable `u32?` is 8 bytes wide, while a plain `u32` column takes 4, as the
    // column table of `User` further down shows.
    EXPECT_TRUE(contains(text, "(\"blog_post/fixed/u32_2.bin\", 8usize), "));
    EXPECT_TRUE(contains(text, "], \"blog_post/tombstones.bin\")?;"));
    EXPECT_TRUE(contains(text, "brintdb_wal::WalManager::open(root.join(\"blog_post/wal.log\"), "
                               "brintdb_wal::FsyncPolicy::Always)"));
    EXPECT_TRUE(contains(text, "fn validate_blog_post(record: &BlogPost)"));
    // A model without checks never reads its record: no unused-variable warning.
    EXPECT_TRUE(contains(storage_of(schema, "Tag"), "#[allow(unused_variables)]\nfn validate_tag(record: &Tag)"));
    EXPECT_FALSE(contains(text, "#[allow(unused_variables)]\nfn validate_blog_post"));
    // A list field stays a member of the generated code but has the unit type, as it has no column
    // of its own.
    EXPECT_TRUE(contains(text, "pub tags: (),"));
}

// `Keyed` has a declared bounded-string id and one field for each kind of index, and `Bare` has no
// id at all. Together they show which members follow from the field markers and which disappear
// when a model has no identity.
TEST(ModelStorage, IdentityTypesAndIndexMembers) {
    const Schema schema = parse_schema(R"(
User { id: u64 }
Keyed { id: string(20)
 code: &u32
 ocode: &u32?
 owner: ^*User
 meta: ^json
 seq: +u32
 tag: &string
 @index(code, owner)
 @index(tag, code) }
Bare { name: &string
 n: ^u64 }
)");
    const std::string keyed = storage_of(schema, "Keyed");
    EXPECT_TRUE(contains(keyed, "id_to_row: std::sync::Arc<brintdb_storage::IdMap<InlineStr<20usize>, usize>>,"));
    // A field with an ordered map keeps its ids there alone; a nullable one
    // has no ordered map and keeps its hash index.
    EXPECT_FALSE(contains(keyed, ",code_index:"));
    // The leading character anchors the search. A bare `code_index` would also be found inside
    // `ocode_index` and `tag_code_index`, which this model does have, so the check would fail for
    // the wrong reason.
    EXPECT_FALSE(contains(keyed, "{code_index:"));
    EXPECT_FALSE(contains(keyed, ".code_index"));
    EXPECT_TRUE(contains(keyed, "ocode_index: brintdb_storage::UniqueIndex<InlineStr<20usize>>,"));
    EXPECT_TRUE(contains(keyed, "owner_index: brintdb_storage::HashIndex<InlineStr<20usize>>,"));
    EXPECT_TRUE(contains(keyed, "code_owner_index: brintdb_storage::HashIndex<InlineStr<20usize>>,"));
    EXPECT_TRUE(contains(keyed, "code_ordered: brintdb_storage::OrderedIndex<u32, InlineStr<20usize>>,"));
    EXPECT_FALSE(contains(keyed, "ocode_ordered"));
    // An index marker on a json field produces no index, and for the same reason the rebuild
    // checked below does not open that column.
    EXPECT_FALSE(contains(keyed, "meta_index"));
    EXPECT_TRUE(contains(keyed, "__autoseq_seq: std::sync::Arc<std::sync::atomic::AtomicU64>,\ntombstones:"));
    // The counter is a 64-bit atomic although the field is a `u32`, so the allocator hands out the
    // narrower type and returns a `Result` through which it can refuse.
    EXPECT_TRUE(contains(keyed, "fn __alloc_seq(&self) -> Result<u32, ValidationError>"));
    // The floors are read back from the model's manifest into the live counter. The list holds
    // `seq` alone, as it is the one field here that draws from a counter.
    EXPECT_TRUE(contains(keyed, "brintdb_storage::Manifest::restore_floors(&root.join(\"keyed/manifest.json\"), &[(\"seq\", &db.__autoseq_seq), ]);"));
    // Every index is listed once for the writes, keyed through the key
    // function its finders probe with; a unique one is grown for a batch.
    // A value keyed as it stands goes in through the identity.
    EXPECT_TRUE(contains(keyed, "visit.unique(&mut self.code_ordered, |r| std::convert::identity(r.code.clone()));"));
    EXPECT_FALSE(contains(keyed, "fn __code_ordered_key("));
    EXPECT_TRUE(contains(keyed, "visit.unique(&mut self.ocode_index, |r| Self::__ocode_index_key(r.ocode.clone()));"));
    EXPECT_TRUE(contains(keyed, "visit.unique(&mut self.tag_index, |r| Self::__tag_index_key(&r.tag));"));
    EXPECT_TRUE(contains(keyed, "visit.index(&mut self.owner_index, |r| Self::__owner_index_key(r.owner.clone()));"));
    // The arguments of a composite key follow the order written in `@index`, so `(code, owner)`
    // and `(tag, code)` put `code` first in one and last in the other. Strings are borrowed while
    // the other values are cloned.
    EXPECT_TRUE(contains(keyed, "visit.index(&mut self.code_owner_index, |r| Self::__code_owner_index_key(r.code.clone(), r.owner.clone()));"));
    EXPECT_TRUE(contains(keyed, "visit.index(&mut self.tag_code_index, |r| Self::__tag_code_index_key(&r.tag, r.code.clone()));"));
    // The rebuild at open fills every index from its own key function, a
    // unique one in its own pass, and reads only the columns the keys need.
    EXPECT_TRUE(contains(keyed, "let mut __r = brintdb_storage::StoreRebuild::new(&self.tombstones, __id_at);"));
    EXPECT_TRUE(contains(keyed, "__r.unique(&mut self.ocode_index, move |__row| {"));
    EXPECT_TRUE(contains(keyed, "__r.index(&mut self.owner_index, move |__row| {"));
    EXPECT_TRUE(contains(keyed, "__r.ordered(&mut self.code_ordered, move |__row| {"));
    EXPECT_TRUE(contains(keyed, "Self::__tag_code_index_key(&tag_value, code_value) });"));
    EXPECT_TRUE(contains(keyed, "self.live_rows = __r.run(&mut self.id_to_row, &mut self.id_versions);"));
    EXPECT_FALSE(contains(keyed, "let meta_col ="));
    // The id a row holds is read as a record's is: a bounded-string key that
    // does not decode is damage of its column's file.
    EXPECT_TRUE(contains(keyed, "self.__columns(brintdb_storage::Borrowed).id_of_row(__r)"));
    EXPECT_TRUE(contains(keyed, "\"inline string key\""));

    // `Bare` marks `name` as unique and `n` as indexed, yet neither gets an index member, and
    // `update` and `apply` are left out too. Rows are still addressed by a Uuid, and since there
    // are no older versions of an id to follow, `id_versions` is `None`.
    const std::string bare = storage_of(schema, "Bare");
    EXPECT_TRUE(contains(bare, "id_to_row: std::sync::Arc<brintdb_storage::IdMap<Uuid, usize>>,"));
    EXPECT_FALSE(contains(bare, "self.id_versions"));
    EXPECT_TRUE(contains(bare, "id_versions: None,"));
    EXPECT_FALSE(contains(bare, "name_index"));
    EXPECT_FALSE(contains(bare, "n_index: std::sync::Arc"));
    EXPECT_FALSE(contains(bare, "pub fn update("));
    EXPECT_FALSE(contains(bare, "pub fn apply("));
    // The Uuid of a row is its number in little-endian bytes. Row 1 gives a first byte of 1 and
    // fifteen zeros, and row 258 begins with 2, 1. The number can therefore be recovered from the
    // id without a stored column.
    EXPECT_TRUE(contains(bare, "let id = Uuid::from_bytes((row_index as u128).to_le_bytes());"));
}

// How often `needle` stands in `text`, white space aside.
size_t count_of(const std::string& text, std::string_view needle) {
    // Both strings are squashed the same way, so a line break in the generated code cannot hide a
    // match. The search resumes after the end of each match, which counts occurrences that do not
    // overlap. The needle must hold more than white space, because an empty one would be found at
    // the same place again and the loop would not end.
    const std::string flat = squash(text), want = squash(needle);
    size_t n = 0;
    for (size_t at = flat.find(want); at != std::string::npos; at = flat.find(want, at + want.size())) ++n;
    return n;
}

TEST(ModelStorage, ReadsByIdStartLoadingWhereTheIdMapGuessesTheRow) {
    const Schema schema = parse_schema(R"(
Item { id: +u64
 name: string
 n: i64 }
Tag { id: +uuid
 name: string }
Lone { id: u64 }
)");
    struct Case {
        const char* model;
        size_t guesses;  // `get` and `get_at` of an integer id with columns to load
        const char* ids;  // what reads the id a row holds: the store, or a reader's columns
        const char* found;
    };
    // The cases differ in the two things that decide on a guess. `Item` has an integer id and
    // columns to load, `Tag` has columns but a uuid id, and `Lone` has an integer id with nothing
    // else to load. Only `Item` gets the early load, once in `get` and once in `get_at`.
    for (const Case& c : {Case{"Item", 2, "self", "self.__read_row(row_index, Some(id))"},
                          Case{"Tag", 0, "self", "self.__read_row(row_index, Some(id))"},
                          Case{"Lone", 0, "&self.columns", "self.read_at(row_index)"}}) {
        const std::string storage = storage_of(schema, c.model);
        EXPECT_EQ(count_of(storage, "if let Some(__likely) = self.id_to_row.likely_row(&id) {"), c.guesses) << c.model;
        // The lookup and the read after it form one needle, so the test also pins that nothing
        // stands between them. `?` leaves early when the snapshot has no version of the id, and
        // the row is read only after that.
        EXPECT_TRUE(contains(storage, std::string("let row_index = snap.version_of(&self.id_to_row, &self.id_versions, &id, ") + c.ids + ")?;" + c.found))
            << c.model;
    }
}

TEST(ModelStorage, WritePathMendsAreInTheGeneratedText) {
    const Schema schema = parse_schema("User { id: +uuid\n email: &string\n n: u32 }");
    const std::string text = storage_of(schema, "User");
    // the writes are the runtime's, over what the store gives them: update
    // files the record under the id it was asked for
    EXPECT_TRUE(contains(text, "brintdb_storage::writes::update(self, id, record)"));
    // This is the hook by which the store writes the requested id into the record, so an id
    // carried in the record passed to `update` does not decide where it is filed.
    EXPECT_TRUE(contains(text, "fn set_id(record: &mut User, id: Uuid) {\n        record.id = id;\n    }"));
    EXPECT_TRUE(contains(text, "brintdb_storage::writes::apply(self, kind, bytes, ApplyError::Decode)"));
    // every write is published under the model's name (the runtime's
    // `publish` leaves a trace of a failing broker), then counted
    EXPECT_TRUE(contains(text, "brintdb_changefeed::publish_written(&self.changefeed, &self.broker, \"User\", written);\n        brintdb_storage::maintain::count_write(self);"));
    // the unique check never counts the record's own identity (the runtime's
    // `held_by_other`), probing with the index's own key function through
    // the probe that checks each candidate against its row
    EXPECT_TRUE(contains(text, "brintdb_storage::finders::held_by_other(self.__email_ids(&Self::__email_index_key(&record.email)), &record.id)"));
    EXPECT_TRUE(contains(text, "ValidationError::Unique { model: \"User\", field: \"email\" }"));
    // recovery is the engine's, over the store's columns named by their fields
    // (the engine's own tests cover the redo and the backfill)
    EXPECT_TRUE(contains(text, "fn recover_from_wal(&mut self, journal: brintdb_storage::engine::FromJournal<'_>) -> std::io::Result<()> { brintdb_storage::maintain::recover_from_log(self, journal)"));
    // Each entry carries the field name, its column number and its file, and a fixed one also has
    // its type and slot width in bytes. The paths are relative to the model's directory, unlike
    // the full `blog_post/...` paths in the first test. The entries stand in column order, 0 to 2.
    EXPECT_TRUE(contains(text, "const COLUMNS: &'static [__C] = &[\n        __C::fixed(\"id\", __T::Uuid, 0, 16usize, \"fixed/uuid_0.bin\"),\n        __C::variable(\"email\", 1, \"variable/string_data_1.bin\"),\n        __C::fixed(\"n\", __T::U32, 2, 4usize, \"fixed/u32_2.bin\"),\n    ];"));
    // the manifest records that same table
    EXPECT_TRUE(contains(text, "self.row_count, <Self as brintdb_storage::engine::ModelRows>::COLUMNS,"));
}

// A column added later has to be filled for the rows that already exist. Where the fill follows
// from the type, the column table is enough and the model leaves the work to the engine. A
// `@default` value is known only to the schema, so the model then emits a `backfill_column` of its
// own.
TEST(ModelStorage, BackfillsAreTheColumnTablesFillsBesideTheSchemaDefaults) {
    // (schema, the column table's entry of field f, whether the model appends
    // its own backfill)
    struct Case {
        const char* fields;
        const char* entry;
        bool own;
    };
    const Case cases[] = {
        {"f: string", "__C::variable(\"f\", 1,", false},
        {"f: string?", "__C::optional_string(\"f\", 1,", false},
        {"f: json", "__C::json(\"f\", 1,", false},
        {"f: json?", "__C::optional_json(\"f\", 1,", false},
        {"f: string @default(\"x\")", "__C::variable(\"f\", 1,", true},
        {"f: u32 @default(7)", "__C::fixed(\"f\", __T::U32, 1, 4usize,", true},
        {"f: decimal", "__C::fixed(\"f\", __T::FixedBytes(16usize), 1, 16usize,", false},
    };
    for (const auto& c : cases) {
        // `id` always comes first and takes column 0, so the field under test is column 1 in every
        // case. That is why each expected entry contains a 1.
        const Schema schema = parse_schema(std::string("User { id: +uuid\n") + c.fields + " }");
        const std::string text = storage_of(schema, "User");
        EXPECT_TRUE(contains(text, c.entry)) << c.fields;
        // Comparing with `own` checks both directions: the method has to be present with a default
        // and absent without one, where an extra copy would otherwise go unnoticed.
        EXPECT_EQ(contains(text, "fn backfill_column(&mut self, column: usize) -> bool {"), c.own) << c.fields;
        if (c.own) {
            EXPECT_TRUE(contains(text, "\"Failed to backfill column default\"")) << c.fields;
            // The model's own method handles the columns with a schema default and passes any
            // other column number to the engine, which fills it from the column table.
            EXPECT_TRUE(contains(text, "_ => return brintdb_storage::engine::backfill(self, Self::COLUMNS, column),")) << c.fields;
        }
    }
}

// The fill a column table names appends what the backfill statement of its
// field appends, with the same message, for every field of every test schema.
TEST(ModelStorage, ColumnTableFillsAreTheBackfillStatements) {
    for (const auto& [path, schema] : test::test_schemas()) {
        for (const auto& model : schema.models) {
            const auto statements = emit_column_default_backfill(schema, model.fields);
            const auto defaults = emit_schema_default_backfill(schema, model.fields);
            // Looks up a statement by column identifier and returns null when there is none. The
            // pairs are taken by reference, so the returned pointer refers to an element of the
            // caller's list and stays valid as long as that list does. Copying the elements in the
            // loop would leave it dangling.
            auto find = [](const auto& pairs, const std::string& ident) -> const std::string* {
                for (const auto& [col, statement] : pairs)
                    if (col == ident) return &statement;
                return nullptr;
            };
            for (const auto& column : stored_columns(schema, model)) {
                const std::string where = path.filename().string() + " " + model.name + "." + column.field->name;
                // A schema default takes precedence over the fill by type, so these columns are
                // left out: their value need not be zero or empty.
                if (find(defaults, column.ident())) continue;
                const std::string* statement = find(statements, column.ident());
                if (column.fixed) {
                    // This has to be an ASSERT, because the pointer is dereferenced just below. A
                    // missing statement ends the whole test, and `where` names the schema file,
                    // model and field that caused it.
                    ASSERT_NE(statement, nullptr) << where;
                    // Zero bytes of the column's width, by whichever append.
                    const bool zeros = contains(*statement, "(0)") || contains(*statement, "(0.0)") ||
                                       contains(*statement, "(false)") || contains(*statement, "(0i64)") ||
                                       contains(*statement, "([0u8; 16])") || contains(*statement, "Decimal::ZERO") ||
                                       contains(*statement, "&vec![0u8;") || contains(*statement, "(&[0u8])") ||
                                       contains(*statement, "(&[0u8, 0u8])");
                    EXPECT_TRUE(zeros) << where << ": " << *statement;
                    // The failure message depends on the column kind: enums and inline strings
                    // have their own, and the other fixed kinds share a general one.
                    const std::string message = column.kind == "enum"            ? "\"Failed to backfill enum column\""
                                                : column.kind == "inline_string" ? "\"Failed to backfill inline string column\""
                                                                                 : "\"Failed to backfill column\"";
                    EXPECT_TRUE(contains(*statement, message)) << where << ": " << *statement;
                    continue;
                }
                // The constructor named in the column table decides what an old row receives. A
                // required string gets empty text and required json gets the text `null`. Both
                // optional kinds append tag 0 with empty text, which keeps a missing value apart
                // from an empty one. For any other constructor `expected` is null, and then no
                // backfill statement may exist either.
                const std::string constructor = variable_column_constructor(*column.field);
                const char* expected = constructor == "variable"          ? "append_string(\"\").expect(\"Failed to backfill string column\")"
                                       : constructor == "optional_string" ? "append_tagged(0u8, \"\").expect(\"Failed to backfill string column\")"
                                       : constructor == "json"            ? "append_string(\"null\").expect(\"Failed to backfill json column\")"
                                       : constructor == "optional_json"   ? "append_tagged(0u8, \"\").expect(\"Failed to backfill json column\")"
                                                                          : nullptr;
                if (!expected) {
                    EXPECT_EQ(statement, nullptr) << where;
                    continue;
                }
                ASSERT_NE(statement, nullptr) << where;
                EXPECT_TRUE(contains(*statement, expected)) << where << ": " << *statement;
            }
        }
    }
}

TEST(ModelStorage, CompositeValuesGoThroughTheValueCodec) {
    const Schema schema = parse_schema(R"(
enum Status { Active Archived }
struct Point { x: f64
 y: f64 }
struct Place { city: string }
M { id: +uuid
 p: Point
 q: Point?
 s: Status?
 t: Status
 place: Place
 b: bytes(40) }
)");
    // The columns run from `id` at 0 to `b` at 6. `p`, `q` and `s` are read through the slot
    // codec. The required enum `t` is read as a discriminant and turned into a `Status` by
    // `__from_u8`.
    const std::string text = storage_of(schema, "M");
    EXPECT_TRUE(contains(text, "p: __brintdb_read_slot(&self.p_col, row_index, \"m/fixed/bytes_1.bin\")"));
    EXPECT_TRUE(contains(text, "q: __brintdb_read_slot(&self.q_col, row_index, \"m/fixed/bytes_2.bin\")"));
    EXPECT_TRUE(contains(text, "s: __brintdb_read_slot(&self.s_col, row_index, \"m/fixed/enum_3.bin\")"));
    EXPECT_TRUE(contains(
        text, "t: Status::__from_u8(self.t_col.discriminant_at(row_index, \"m/fixed/enum_4.bin\", \"Status\", 2))"));
    // The slot width is passed to the encoder. A `Point` holds two f64 values, 16 bytes in all,
    // and the slot of the nullable `Point?` is 24 bytes wide.
    EXPECT_TRUE(contains(text, "self.q_col.append_bytes(&__brintdb_encode_slot(&record.q, 24))"));
    // Values are encoded and decoded explicitly, so the files do not depend on how Rust lays out a
    // struct in memory. Either of these calls in the text would mean that bytes are being
    // reinterpreted directly.
    EXPECT_FALSE(contains(text, "read_unaligned"));
    EXPECT_FALSE(contains(text, "from_raw_parts"));
    // A struct holding unbounded text is stored as JSON in a variable column.
    EXPECT_TRUE(contains(text, "(\"m/variable/string_data_5.bin\", \"m/variable/string_offsets_5.bin\")"));
    // The codec implementations belong to the database text, not to the storage of one model, so a
    // second emitter has to agree with the first. `Place` must have none, because it is stored as
    // JSON and not in a fixed slot.
    const auto db = emit_database(schema, 1, 2, GenConfig{});
    ASSERT_TRUE(db.has_value());
    EXPECT_TRUE(contains(*db, "impl __BrintdbFixed for Point {"));
    EXPECT_TRUE(contains(*db, "impl __BrintdbFixed for Status {"));
    EXPECT_FALSE(contains(*db, "impl __BrintdbFixed for Place {"));
}

TEST(ModelStorage, MaintenanceBorrowsTheStoresParts) {
    // `User` has an identity and `Log` has none. The second therefore lends no version map and no
    // staged rows, keeps no floors, and has no maps to rebuild after a cut.
    const Schema schema = parse_schema("User { id: +u64\n email: &string }\nLog { line: string }");
    // (model, versions and staged rows, floors, maps rebuilt on a journal cut)
    const struct {
        const char* model;
        const char* versions;
        const char* staged;
        const char* floors;
        bool rebuilds;
    } cases[] = {
        {"User", "Some(&mut self.id_versions)", "Some(&mut self.__staged)", "true", true},
        {"Log", "None", "None", "false", false},
    };
    for (const auto& c : cases) {
        const std::string text = storage_of(schema, c.model);
        // The trailing comma belongs to the needle, so the complete value is matched and not just
        // the beginning of a longer expression.
        EXPECT_TRUE(contains(text, std::string("id_versions: ") + c.versions + ",")) << c.model;
        EXPECT_TRUE(contains(text, std::string("staged: ") + c.staged + ",")) << c.model;
        EXPECT_TRUE(contains(text, std::string("floors: ") + c.floors + ",")) << c.model;
        EXPECT_EQ(contains(text, "if rebuild { self.__reindex_committed(); }"), c.rebuilds) << c.model;
        EXPECT_TRUE(contains(text, "policy: &__BRINTDB_UPKEEP,")) << c.model;
        EXPECT_TRUE(contains(text, "pub fn compact(&mut self) { brintdb_storage::maintain::compact(self); }")) << c.model;
    }
    // The indexes are emptied through the model's one list of them, the
    // identity maps by the runtime, before the rebuild.
    EXPECT_TRUE(contains(storage_of(schema, "User"),
                         "pub fn __reindex_committed(&mut self) { brintdb_storage::engine::clear_maps(self); "
                         "self.__rehydrate().expect(\"Failed to read the rows to index\"); }"));
}

TEST(ModelStorage, CompactionTriggerFollowsTheSetting) {
    const Schema schema = parse_schema("User { id: +uuid\n n: u32 }");
    // The runtime counts dead versions by the file's policy, which names the
    // threshold only where compaction is automatic.
    EXPECT_FALSE(contains(storage_of(schema, "User"), "fn count_dead"));
    GenConfig settings;
    settings.compaction = false;
    // Overrides the default policy, which the first test sees as `Always`. Together the two tests
    // show that the setting reaches the generated text.
    settings.fsync = FsyncPolicy::Never;
    const std::string off = storage_of(schema, "User", settings);
    EXPECT_FALSE(contains(off, "COMPACTION_DEAD_THRESHOLD"));
    EXPECT_TRUE(contains(off, "brintdb_wal::FsyncPolicy::Never"));
    // A failed compaction backs off by the threshold only where compaction
    // is automatic.
    for (const bool compaction : {true, false}) {
        // The same settings object is reused, so the fsync policy stays at `Never` in both rounds
        // and only compaction changes. The last two checks in the loop expect the same text either
        // way.
        settings.compaction = compaction;
        const auto db = emit_database(schema, 1, 2, settings);
        ASSERT_TRUE(db.has_value());
        EXPECT_TRUE(contains(*db, compaction ? "retry_step: COMPACTION_DEAD_THRESHOLD," : "retry_step: 0,"));
        EXPECT_TRUE(contains(*db, compaction ? "auto_compact: true," : "auto_compact: false,"));
        EXPECT_TRUE(contains(*db, "checkpoint_interval: WAL_CHECKPOINT_INTERVAL,"));
        EXPECT_TRUE(contains(*db, "rewrite: brintdb_compaction::plan_rewrite,"));
    }
}

}  // namespace
}  // namespace brintdb::codegen::rust

#include <codegen/rust/transaction_arms_emitter.hpp>

namespace brintdb::codegen::rust {
namespace {

// Four fields carry `+`. `at` is a timestamp and gets no counter. `id`, `seq` and `ticket` each
// get one, but only `seq` is claimed, since `id` is the identity and `ticket` is unique.
TEST(StorageFragments, SequencesAndClaims) {
    const Schema schema = test::parse_schema(R"(
Order { id: +u64
 seq: +u32
 ticket: &+u64
 at: +timestamp
 n: ^u32
 @index(n, seq) }
)");
    const Model& m = *schema.find_model("Order");
    std::vector<std::string> claimed;
    for (const Field* f : claimed_sequence_fields(m)) claimed.push_back(f->name);
    EXPECT_EQ(claimed, (std::vector<std::string>{"seq"}));
    EXPECT_EQ(sequence_counter_idents(m), (std::vector<std::string>{"__autoseq_id", "__autoseq_seq", "__autoseq_ticket"}));
    // A claim is keyed by model, field and value, so equal numbers in two sequences do not
    // collide. The value is widened to u64 to give sequences of different integer types one key
    // type.
    EXPECT_EQ(emit_sequence_claim_insert(m), "self.staged_sequence_keys.insert((\"Order\", \"seq\", record.seq as u64));\n");
    // The last argument becomes the receiver in the generated text. The counter of the id is
    // raised from the keys of the identity map, while the one of `seq` is raised by scanning its
    // column. There `.ok()` inside `filter_map` skips a row that cannot be read. These checks use
    // `find`, so white space has to match exactly.
    const std::string recompute = emit_sequence_recompute(schema, m, "db");
    EXPECT_TRUE(recompute.find("raise_to_max(&db.__autoseq_id, db.id_to_row.keys(&brintdb_storage::IdsOf(|__r| db.id_of_row(__r))).map(|__k| (__k) as u64))") !=
                std::string::npos);
    EXPECT_TRUE(recompute.find("raise_to_max(&db.__autoseq_seq, (0..n).filter_map(|__r| db.seq_col.read_u32(__r).ok())") !=
                std::string::npos);
}

TEST(StorageFragments, TransactionArmsCoverIdentityModelsOnly) {
    const Schema schema = test::parse_schema("BlogPost { id: +uuid }\nLog { line: string }");
    const auto models = transactional_models(schema);
    // The arms are indexed with `[0]` below, so the count has to be settled first. `Log` has no id
    // and takes no part in transactions.
    ASSERT_EQ(models.size(), 1u);
    const std::string mark = emit_tx_mark_method(models)[0];
    EXPECT_TRUE(mark.find("fn __mark_blog_post(&mut self)") != std::string::npos);
    EXPECT_TRUE(mark.find("self.marks.insert(\"BlogPost\", __rc);") != std::string::npos);
    // A rollback whose truncation fails reports it and keeps the mark for the journal.
    const std::string rollback = emit_tx_rollback_arm(models)[0];
    // `get_or_insert` keeps an error that is already present, so with several failures the first
    // one is reported and the later ones do not replace it.
    EXPECT_TRUE(rollback.find("__rollback_failure.get_or_insert(TxError::Io(e));") != std::string::npos);
    EXPECT_TRUE(rollback.find("__unrolled.push((\"BlogPost\".to_string(), __mark as u64));") != std::string::npos);
    // The commit journals the model name with its current row count, the same shape of pair that a
    // failed rollback pushes with its mark.
    EXPECT_TRUE(emit_buffer_commit_arm(models)[0].find("__journal.push((\"BlogPost\".to_string(), "
                                                       "self.blog_post.row_count as u64));") != std::string::npos);
    EXPECT_TRUE(emit_buffer_stage_arm(models)[0].find("let __record: BlogPost =") != std::string::npos);
}

}  // namespace
}  // namespace brintdb::codegen::rust

namespace brintdb::codegen::rust {
namespace {

TEST(StorageServices, SharedFragments) {
    std::string out = "User";
    // Words are appended to what `out` already holds. Empty words add nothing, the first letter is
    // raised and the rest is kept, so `ID` stays as it is. The literal is split before the `e`
    // because a hex escape takes every hex digit that follows, and `\x9Fe` would be read as one
    // escape.
    append_pascal_words({"", "profile", "ID", "stra\xC3\x9F" "e", ""}, out);
    EXPECT_EQ(out, "UserProfileIDStra\xC3\x9F" "e");
    std::string sharp;
    // Upper-casing works on characters, not bytes, and may lengthen the word: a leading sharp s
    // becomes `SS`.
    append_pascal_words({"\xC3\x9F" "x"}, sharp);
    EXPECT_EQ(sharp, "SSx");
    parser::ast::EnumDef status{std::nullopt, "Status", {"Draft", "Published"}};
    // Discriminants follow declaration order, starting at 0. The two directions have to agree,
    // because the byte written for `Published` is the byte that has to lead back to it.
    EXPECT_EQ(emit_to_u8_arms(status), (std::vector<std::string>{"Status::Draft => 0u8", "Status::Published => 1u8"}));
    EXPECT_EQ(emit_from_u8_arms(status)[1], "1u8 => Status::Published");
    EXPECT_EQ(emit_as_str_arms(status)[0], "Status::Draft => \"Draft\"");
    // The loop repeats its body until the column is as long as the anchor. The body must therefore
    // append to that column, or the generated loop would not end.
    EXPECT_EQ(emit_anchor_loop("a_col", "x();"), "while self.a_col.len() < __anchor { x(); }\n");
    const Schema schema = test::parse_schema("U { id: +uuid\n n: u32 }");
    const std::string read = emit_read_at(schema, *schema.find_model("U"), "self.u", "__r");
    EXPECT_NE(read.find("let __c = self.u.__columns(brintdb_storage::Borrowed);"), std::string::npos);
    // The closure given to `then` runs only for a live row, so a tombstoned row yields `None`
    // without its columns being read.
    EXPECT_NE(read.find("self.u.tombstones.is_live(__r).then(|| __c.record(__r, None))"), std::string::npos);
    EXPECT_NE(emit_wal_append(*schema.find_model("U"), true, true).find("self.wal.write_buffered("), std::string::npos);
}

}  // namespace
}  // namespace brintdb::codegen::rust

namespace brintdb::codegen::rust {
namespace {

TEST(StoredColumns, CallersWithoutTheModelFindItByTheField) {
    const Schema schema = test::parse_schema("U { id: +uuid\n n: u32?\n tags: [U] }");
    const Model& u = *schema.find_model("U");
    // The emitter receives a field and no model, and still has to find the column number in the
    // file name. `n` is column 1. The list `tags` has no column, so the same call on it yields no
    // value.
    auto read = emit_column_read(schema, u.fields[1], "self", "row_index", false, false);
    ASSERT_TRUE(read.has_value());
    EXPECT_NE(read->second.find("\"u/fixed/u32_1.bin\""), std::string::npos);
    EXPECT_FALSE(emit_column_read(schema, u.fields[2], "self", "row_index", false, false).has_value());
    // The field is identified by its address and not by its contents, so callers must pass a
    // reference into the schema.
    const Field stray = u.fields[1];  // a copy belongs to no model
    EXPECT_FALSE(emit_column_read(schema, stray, "self", "row_index", false, false).has_value());
    EXPECT_EQ(collect_column_idents(schema, u.fields), (std::vector<std::string>{"id_col", "n_col"}));
    // The form that starts from a field list and the form that starts from the model must give the
    // same appends, so a caller may use either.
    EXPECT_EQ(emit_column_append(schema, u.fields), emit_column_appends(schema, u));
}

// A model's types move into its module with the fields that had no
// visibility widened to the crate; everything else stays where it was.
TEST(TypeModules, TypesMoveIntoTheModuleAndPrivateMembersWiden) {
    const std::string items = R"rs(/// Doc of S.
#[derive(Debug)]
pub struct S<T> {
    /// Doc of a.
    #[serde(default)]
    a: u8,
    pub b: T,
    pub(crate) c: u8,
}
// A plain comment stays with the impl below.
impl<T> S<T> {
    fn touch(&self) -> u8 { self.a }
}
struct Pair(u8, pub u16);
enum E { One, Two { x: u8 } }
pub struct Unit;
fn free() {}
)rs";
    // The impl stays outside the new module and still reads `self.a`, which Rust would refuse for
    // a private field of a type in a child module. That is why `a` and the first member of `Pair`
    // are widened. The fields of an enum variant take no visibility in Rust and are left alone, as
    // are members that already have one.
    const std::string out = nest_type_definitions(items, "__m_types");
    // `use super::*` lets the moved types see the names around them, and the `pub use` after the
    // module keeps them reachable under their old path. Docs and attributes travel with their
    // type. The blank lines near the end are what remains where items were cut out, and they are
    // part of the comparison.
    EXPECT_EQ(out, R"rs(mod __m_types {
    use super::*;

/// Doc of S.
#[derive(Debug)]
pub struct S<T> {
    /// Doc of a.
    #[serde(default)]
    pub(crate) a: u8,
    pub b: T,
    pub(crate) c: u8,
}

pub(crate) struct Pair(pub(crate) u8, pub u16);

pub(crate) enum E { One, Two { x: u8 } }

pub struct Unit;

}

pub use __m_types::*;

// A plain comment stays with the impl below.
impl<T> S<T> {
    fn touch(&self) -> u8 { self.a }
}



fn free() {}
)rs");
}

// A server's handlers move whole: functions, impls and constants with their
// attributes, widened to the crate; imports and macros stay behind.
TEST(TypeModules, EveryItemButImportsAndMacrosMovesForTheServer) {
    const std::string items = R"rs(use std::fmt;
#[utoipa::path(get, path = "/m")]
async fn list_m() -> u8 { 1 }
pub(crate) fn kept_vis() {}
impl Feed for M { fn f(&self) {} }
const LIMIT: u8 = 3;
macro_rules! m { () => {}; }
)rs";
    // The function and the constant had no visibility and are widened, because the glob re-export
    // could not pass on private items. An impl has no visibility to widen, and `kept_vis` already
    // has the right one. Here the re-export is `pub(crate)`, not `pub` as for the types.
    EXPECT_EQ(nest_items(items, "__m_api"), R"rs(mod __m_api {
    use super::*;

#[utoipa::path(get, path = "/m")]
pub(crate) async fn list_m() -> u8 { 1 }

pub(crate) fn kept_vis() {}

impl Feed for M { fn f(&self) {} }

pub(crate) const LIMIT: u8 = 3;

}

pub(crate) use __m_api::*;
use std::fmt;




macro_rules! m { () => {}; }
)rs");
}

TEST(TypeModules, TextWithoutTypesOrThatDoesNotParseIsUnchanged) {
    // The three inputs are text with no type to move, a struct whose brace is never closed, and
    // nothing at all. Each must come back byte for byte, without an empty module wrapped around
    // it.
    for (const std::string items : {"impl A { fn f() {} }\n", "pub struct S { a: u8\n", ""})
        EXPECT_EQ(nest_type_definitions(items, "__m_types"), items);
}

}  // namespace
}  // namespace brintdb::codegen::rust
