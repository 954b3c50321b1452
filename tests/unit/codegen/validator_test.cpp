#include "schema_fixture.hpp"

#include <codegen/rust/cascade_emitter.hpp>
#include <codegen/rust/create_checks_emitter.hpp>
#include <codegen/rust/database_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/tx_handle_methods.hpp>
#include <codegen/rust/validator_emitter.hpp>
#include <parser/pattern_syntax.hpp>

#include <fstream>
#include <string>

namespace brintdb::codegen::rust {
namespace {

using test::parse_schema;

std::string checks_of(std::string_view schema_text, std::string_view field_name,
                      std::vector<std::string>* statics_out = nullptr) {
    const Schema schema = parse_schema(schema_text);
    const Model& model = schema.models.front();
    std::vector<std::string> statics;
    for (const auto& field : model.fields) {
        if (field.name != field_name) continue;
        std::string out = emit_field_validators(schema, model, field, to_snake_case(model.name), statics);
        if (statics_out) *statics_out = statics;
        return out;
    }
    ADD_FAILURE() << "no field " << field_name;
    return {};
}

// The same corpus file is checked against the regex package by the cargo test
// of generated_validators: together they show the two agree.
TEST(PatternCheck, AgreesWithTheRegexPackageOnTheCorpus) {
    std::ifstream corpus(BRINTDB_PATTERN_CORPUS);
    ASSERT_TRUE(corpus);
    int entries = 0;
    for (std::string line; std::getline(corpus, line);) {
        if (line.empty() || line.starts_with('#')) continue;
        const auto space = line.find(' ');
        const std::string mark = line.substr(0, space);
        const std::string pattern = line.substr(space + 1);
        EXPECT_EQ(parser::malformed_pattern(pattern).has_value(), mark == "bad") << mark << " " << pattern;
        ++entries;
    }
    EXPECT_GT(entries, 40);
}

TEST(FieldValidators, TwoPatternsOnOneFieldGetTheirOwnStatics) {
    std::vector<std::string> statics;
    const std::string checks = checks_of(
        "UserProfile {\n id: u32\n handle: string @pattern(\"^a\") @regex(\"b$\")\n}\n", "handle", &statics);
    ASSERT_EQ(statics.size(), 2u);
    EXPECT_NE(statics[0].find("static __PAT_USER_PROFILE_HANDLE:"), std::string::npos);
    EXPECT_NE(statics[1].find("static __PAT_USER_PROFILE_HANDLE_2:"), std::string::npos);
    EXPECT_NE(checks.find("__PAT_USER_PROFILE_HANDLE_2.is_match"), std::string::npos);
    // The whole file compiles the pattern when the store opens.
    auto text = emit_database(parse_schema("User {\n id: u32\n handle: string @pattern(\"^a\") @regex(\"b$\")\n}\n"),
                              1, 2, GenConfig{});
    ASSERT_TRUE(text.has_value()) << text.error().display();
    EXPECT_NE(text->find("the @pattern of User.handle does not compile"), std::string::npos);
}

TEST(FieldValidators, BoundsRefuseWhatIsNotWithinThem) {
    const char* schema = R"(
M {
    id: u32
    ratio: f64 @min(0) @max(<1.5)
    count: u32 @min(0.5) @max(10)
    price: decimal @max(9.99) @min(123456789012345678901234567890.5)
    note: string @min(3)
}
)";
    const std::string ratio = checks_of(schema, "ratio");
    EXPECT_NE(ratio.find("if !((*__v as f64) >= (0i64 as f64))"), std::string::npos) << ratio;
    EXPECT_NE(ratio.find("if !((*__v as f64) < 1.5f64)"), std::string::npos) << ratio;
    EXPECT_NE(ratio.find("\"must be < 1.5\""), std::string::npos);
    // A fractional bound on an integer field gives no check.
    const std::string count = checks_of(schema, "count");
    EXPECT_EQ(count.find("0.5"), std::string::npos);
    EXPECT_NE(count.find("if !((*__v as i128) <= (10i64 as i128))"), std::string::npos);
    // A bound that no decimal can hold would panic in the constructor: no check.
    const std::string price = checks_of(schema, "price");
    EXPECT_NE(price.find("from_i128_with_scale(999i128, 2u32)"), std::string::npos) << price;
    EXPECT_EQ(price.find("\"min\""), std::string::npos);
    EXPECT_EQ(checks_of(schema, "note"), "");
}

TEST(FieldValidators, WrappingFollowsTheFieldShape) {
    const char* schema =
        "M {\n id: string(4)\n a: string? @url\n b: u32\n c: string(3) @utf8\n d: string(5!)\n}\n";
    EXPECT_EQ(checks_of(schema, "b"), "");
    EXPECT_TRUE(checks_of(schema, "a").starts_with("if let Some(__v) = &record.a {"));
    const std::string id = checks_of(schema, "id");
    EXPECT_LT(id.find("identity_empty"), id.find("__brintdb_refuse_identity_alphabet(__v, \"M\", \"id\")?;"));
    EXPECT_EQ(id.find("__brintdb_refuse_non_ascii"), std::string::npos);
    const std::string c = checks_of(schema, "c");
    EXPECT_EQ(c.find("__brintdb_refuse_non_ascii"), std::string::npos);
    EXPECT_NE(c.find("must be at most 3 characters"), std::string::npos);
    // The ASCII check comes before the character limit.
    const std::string d = checks_of(schema, "d");
    EXPECT_LT(d.find("__brintdb_refuse_non_ascii(__v, \"M\", \"d\")?;"), d.find("must be exactly 5 characters"));
}

}  // namespace
}  // namespace brintdb::codegen::rust

namespace brintdb::codegen::rust {
namespace {

// Every refusal of the tree is found by the plan before any step runs: each
// reference field is one constant with its policy, the references to a model
// are walked in schema order, and the database's plan checks the restrict
// ones in a pass before the others.
TEST(CascadePlan, ReferencesCarryTheirPoliciesInOrder) {
    const Schema schema = test::parse_schema(R"(
A { id: u32 }
B { id: u32
 a: *A @on_delete(cascade)
 b2: ?A @on_delete(set_null)
 c: *A }
Lone { x: u32 }
)");
    const auto groups = emit_cascade_delete(schema);
    ASSERT_EQ(groups.size(), 2u);  // A and B; Lone has no identity
    // The delete goes through the runtime's worker, which plans before it applies a step.
    EXPECT_NE(groups[0].find("brintdb_txn::cascade::delete::<Database, AStorage>(self, id)"), std::string::npos);

    const std::string consts = emit_reference_consts(schema);
    const auto cascade = consts.find("on_delete: brintdb_txn::OnDelete::Cascade");
    const auto set_null = consts.find("on_delete: brintdb_txn::OnDelete::SetNull");
    const auto restrict = consts.find("on_delete: brintdb_txn::OnDelete::Restrict");
    ASSERT_NE(cascade, std::string::npos);
    ASSERT_NE(set_null, std::string::npos);
    ASSERT_NE(restrict, std::string::npos);
    EXPECT_LT(cascade, set_null);
    EXPECT_LT(set_null, restrict);
    // Only an optional reference can be cleared; a required one is read as it is.
    EXPECT_NE(consts.find("clear: |__r| __r.b2 = None,"), std::string::npos);
    EXPECT_NE(consts.find("fk: |__r| Some(&__r.a),"), std::string::npos);
    EXPECT_NE(consts.find("find: |__s, __id| __s.find_by_b2(Some(__id.clone())),"), std::string::npos);

    const std::string walk = "[BStorage::__ref_a, BStorage::__ref_b2, BStorage::__ref_c]";
    EXPECT_EQ(referrer_list(schema, schema.models[0]), walk);
    EXPECT_EQ(reference_list(schema, schema.models[1]), walk);
    EXPECT_EQ(referrer_list(schema, schema.models[1]), "[]");
    EXPECT_EQ(record_refs_call(schema, schema.models[0], "&record", "self"), "");

}

}  // namespace
}  // namespace brintdb::codegen::rust
