/*
 * Parses small inline schemas and checks the names, key expressions, codec modules, value widths
 * and index choices the Rust generator derives from them. Most tests fetch a field out of the
 * parsed Schema through field_of, hand its type to one generator helper and compare the answer
 * with a table of expected values. field_of returns a reference into the Schema, so each test
 * keeps the Schema in a local for as long as it uses the field.
 */
#include "schema_fixture.hpp"

#include <fmt/format.h>

#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/value_codec.hpp>

#include <parser/ast.hpp>

namespace brintdb::codegen::rust {
namespace {

using test::parse_schema;

// The result points into `schema`, so a temporary Schema must not outlive the full expression that
// uses it. An unknown field name records a failure and yields the model's first field, which lets
// a loop over cases carry on to the next one.
const Field& field_of(const Schema& schema, std::string_view model, std::string_view field) {
    const Model* m = schema.find_model(model);
    EXPECT_NE(m, nullptr) << model;
    for (const auto& f : m->fields)
        if (f.name == field) return f;
    ADD_FAILURE() << "no field " << field;
    return m->fields.front();
}

// Prints the resolved type back in schema syntax, so expectations read as `string(20)?` and not as
// a Rust type.
std::string resolved_text(const Schema& schema, std::string_view model, std::string_view field) {
    return parser::ast::field_type_text(resolve_field_type(schema, field_of(schema, model, field).field_type));
}

// There is no acronym rule: `XMLParser` splits at each capital into `x_m_l_parser`, and
// `User_Name` gets a second underscore because the one already there is not considered. Digits
// split nothing. The last case starts with a two-byte UTF-8 letter, which passes through
// unchanged, so only the later `C` is lowered and split.
TEST(SnakeCase, InsertsAnUnderscoreBeforeEveryLaterUppercaseLetter) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},
                 {"User", "user"},
                 {"UserProfile", "user_profile"},
                 {"XMLParser", "x_m_l_parser"},
                 {"userID", "user_i_d"},
                 {"Address2", "address2"},
                 {"V2Model", "v2_model"},
                 {"already_snake", "already_snake"},
                 {"User_Name", "user__name"},
                 {"\xC3\x89tatCivil", "\xC3\x89tat_civil"}};
    for (const auto& c : cases) EXPECT_EQ(to_snake_case(c.in), c.out) << c.in;
}

// A is keyed by a reference to B, so resolving `*A` takes two steps. Missing is not declared and
// Plain has no id, which gives two different ways for a target to lack a key type.
constexpr std::string_view kRefs = R"(
B { id: u64 }
A { id: *B }
Plain { name: string }
Tag { id: string(20) }
Holder {
    id: +uuid
    a: *A
    oa: ?A
    missing: *Missing
    omissing: ?Missing
    plain: *Plain
    tag: *Tag
    otag: ?Tag
    tags: [Tag]
}
)";

// A reference takes the type of its target's id, followed further when that id is a reference too:
// `?A` goes through A.id and B.id and ends as `u64?`. Targets without a usable key give uuid. A
// list such as `[Tag]` is returned as it is.
TEST(ResolveFieldType, ReferencesBecomeTheirTargetKey) {
    const Schema schema = parse_schema(kRefs);
    const struct {
        const char* field;
        const char* type;
    } cases[] = {{"a", "u64"},      {"oa", "u64?"},        {"missing", "uuid"},      {"omissing", "uuid?"},
                 {"plain", "uuid"}, {"tag", "string(20)"}, {"otag", "string(20)?"}, {"tags", "[Tag]"}};
    for (const auto& c : cases) EXPECT_EQ(resolved_text(schema, "Holder", c.field), c.type) << c.field;
}

TEST(ResolveFieldType, ChainsLongerThanSixteenFallBackToUuid) {
    std::string text = "M0 { id: u64 }\n";
    // Each model is keyed by the one before it, so a reference to M15 reads sixteen ids (M15 down
    // to M0) and reaches u64. A reference to M16 would need a seventeenth and ends as uuid, with
    // the optional mark kept.
    for (int i = 1; i <= 17; ++i) text += fmt::format("M{} {{ id: *M{} }}\n", i, i - 1);
    text += "R16 { id: +uuid\n r: *M15 }\nR17 { id: +uuid\n r: *M16\n o: ?M16 }\n";
    const Schema schema = parse_schema(text);
    EXPECT_EQ(resolved_text(schema, "R16", "r"), "u64");
    EXPECT_EQ(resolved_text(schema, "R17", "r"), "uuid");
    EXPECT_EQ(resolved_text(schema, "R17", "o"), "uuid?");
}

TEST(StorageNames, KindsAndColumnTypesFollowTheStoredType) {
    const Schema schema = parse_schema(kRefs);
    EXPECT_EQ(field_storage_type_name(schema, field_of(schema, "Holder", "otag").field_type), "inline_string");
    EXPECT_EQ(column_type_tokens(schema, field_of(schema, "Holder", "otag").field_type), "InlineStr<20usize>");
    EXPECT_EQ(field_storage_type_name(schema, field_of(schema, "Holder", "oa").field_type), "u64");
    EXPECT_EQ(field_storage_type_name(schema, field_of(schema, "Holder", "tags").field_type), "unknown");
    EXPECT_EQ(identity_type(schema, *schema.find_model("Tag")), "InlineStr<20usize>");
    EXPECT_EQ(identity_type(schema, *schema.find_model("Plain")), "Uuid");
    EXPECT_EQ(identity_ident(*schema.find_model("Plain")), "id");
    EXPECT_TRUE(is_inline_str_key(schema, *schema.find_model("Holder"), field_of(schema, "Holder", "tag")));
    // The flag chooses between the bare expression and one wrapped in `Some`. An inline string key
    // is borrowed, other keys go by value; A counts as by value because its key resolves through B
    // to u64.
    EXPECT_EQ(fk_identity_expr(schema, "Tag", true), "&id");
    EXPECT_EQ(fk_identity_expr(schema, "Tag", false), "Some(&id)");
    EXPECT_EQ(fk_identity_expr(schema, "B", false), "Some(id)");
    EXPECT_EQ(fk_identity_expr(schema, "A", true), "id");
    EXPECT_EQ(fk_identity_expr(schema, "Nope", true), "id");
}

// The limit is strict: 32 elements need no module, 33 do. For `d` the outer length of 3 is
// irrelevant; its 40-byte elements are what selects the array variant.
TEST(BigArrays, ModulesPastThirtyTwoElements) {
    const Schema schema = parse_schema(R"(
M {
    id: +uuid
    a: bytes(32)
    b: bytes(33)
    c: bytes(64)?
    d: [bytes(40); 3]
    e: [u32; 40]
    f: [u32; 40]?
    g: [u32; 32]
}
)");
    const struct {
        const char* field;
        const char* module;
    } cases[] = {{"a", ""},
                 {"b", "__brintdb_big_bytes"},
                 {"c", "__brintdb_big_bytes::option"},
                 {"d", "__brintdb_big_bytes::array"},
                 {"e", "__brintdb_big_array"},
                 {"f", "__brintdb_big_array::option"},
                 {"g", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(big_array_codec_module(field_of(schema, "M", c.field).field_type).value_or(""), c.module)
            << c.field;
    EXPECT_TRUE(needs_big_array_codec(schema));
    EXPECT_FALSE(needs_big_array_codec(parse_schema("M { id: +uuid\n a: bytes(32) }")));
}

TEST(ValueWidths, ExplicitWidthsAndTheCodecWhereTheLayoutIsTooSmall) {
    const Schema schema = parse_schema(R"(
enum Status { Active Archived }
struct Point { x: f64
 y: f64 }
struct Flags { on: bool
 off: bool }
struct Named { city: string }
M {
    id: +uuid
    a: u32
    b: u32?
    c: bool?
    d: Status
    e: Status?
    f: string(10)
    g: string(10!)
    h: string(10)?
    i: string(100) @utf8
    j: Point
    k: Point?
    l: Flags?
    m: bytes(40)
    n: [u32; 40]
    o: Named
    p: decimal?
}
)");
    // Layout widths where the encoding fits (u32? 8, Point? 24, decimal? 20);
    // the codec's own where a niche made the layout too small (bool?, Flags?).
    const struct {
        const char* field;
        std::size_t width;
    } cases[] = {{"a", 4},   {"b", 8},  {"c", 2},  {"d", 1}, {"e", 2},  {"f", 11},  {"g", 10}, {"h", 12},
                 {"i", 402}, {"j", 16}, {"k", 24}, {"l", 3}, {"m", 40}, {"n", 160}, {"o", 0},  {"p", 20}};
    for (const auto& c : cases) {
        const Field& f = field_of(schema, "M", c.field);
        // The utf8 mark is a constraint on the field and not part of its type, so it has to be
        // passed separately. It decides the width of `i`: 100 characters at up to four bytes each,
        // plus two, make 402.
        EXPECT_EQ(fixed_value_width(schema, f.field_type, f.has_constraint("utf8")), c.width) << c.field;
    }
    // A struct with unbounded text has no fixed encoding and lives in a JSON column.
    EXPECT_FALSE(is_fixed_width(schema, field_of(schema, "M", "o").field_type));
    EXPECT_TRUE(is_variable_width(schema, field_of(schema, "M", "o").field_type));
}

TEST(IndexSelections, ReferencesAlwaysMarkedKeyTypesOnly) {
    const Schema schema = parse_schema(R"(
User { id: u64 }
NoId { name: ^string }
M {
    id: &u32
    owner: *User
    maybe: ?User
    code: &u32
    ocode: &u32?
    meta: ^json
    score: ^f64?
    plain: f64
    tags: [User]
    @index(code, plain)
    @index(code, meta)
    @index(code, missing)
}
)");
    // References are picked without a mark, while the marked `id` and the marked json field are
    // left out, as are the unmarked `plain` and the list.
    const Model& m = *schema.find_model("M");
    std::vector<std::string> names;
    for (const Field* f : indexed_fields(m)) names.push_back(f->name);
    EXPECT_EQ(names, (std::vector<std::string>{"owner", "maybe", "code", "ocode", "score"}));
    names.clear();
    // A narrower choice than above: the references and both optional fields drop out, leaving
    // `code`.
    for (const Field* f : ordered_indexed_fields(m)) names.push_back(f->name);
    EXPECT_EQ(names, (std::vector<std::string>{"code"}));
    const auto composites = composite_indexes(m);
    // Three composites are declared but one remains, since json cannot be a key part and `missing`
    // names no field. The identifier joins the field names in declared order.
    ASSERT_EQ(composites.size(), 1u);
    EXPECT_EQ(composites[0].ident, "code_plain_index");
    EXPECT_TRUE(has_f64_key_field(m));
    EXPECT_TRUE(indexed_fields(*schema.find_model("NoId")).empty());
}

}  // namespace
}  // namespace brintdb::codegen::rust
