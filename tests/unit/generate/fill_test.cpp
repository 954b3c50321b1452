// Default fill values and the shared code-generation support functions.

#include <gtest/gtest.h>

#include <codegen/support/default_fill.hpp>
#include <codegen/support/generation_support.hpp>
#include <parser/parser.hpp>

#include <string>

namespace {

namespace ast = brintdb::parser::ast;
using brintdb::codegen::default_fill::default_fill;
using brintdb::codegen::default_fill::fill_from_param;
using brintdb::codegen::default_fill::FillValue;
using CV = ast::ConstraintValue;

// Skips validation, so a schema returned here has passed the parser alone. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
ast::Schema parse(const std::string& source) {
    auto parser = brintdb::parser::core::Parser::create(source);
    EXPECT_TRUE(parser.has_value()) << parser.error();
    auto schema = parser->parse_unvalidated();
    EXPECT_TRUE(schema.has_value()) << schema.error();
    return *schema;
}

// Account has a field for each kind of type the conversion table tries. The two models differ in
// their identity, u64 against uuid, and Order refers to Account once as required and once as
// optional.
constexpr const char* kSchema = R"~(enum Tier {
    Free
    Pro
}

Account {
    id: +u64
    a_u32: u32
    a_u64: u64
    a_i32: i32
    a_i64: i64
    a_f64: f64
    a_bool: bool
    a_string: string
    a_json: json
    a_decimal: decimal
    a_tier: Tier
    a_uuid: uuid
    a_time: timestamp
    a_short: string(8)
    a_maybe: u32?
}

Order {
    id: +uuid
    account: *Account
    maybe_account: ?Account
}
)~";

// Returns a reference into `schema`, which must outlive it; the model has to exist. An unknown
// field name records a failure and falls back to the first field of the first model, just to have
// something to return.
const ast::Field& field(const ast::Schema& schema, std::string_view model, std::string_view name) {
    for (const auto& f : schema.find_model(model)->fields) {
        if (f.name == name) return f;
    }
    ADD_FAILURE() << "no field " << name;
    return schema.models[0].fields[0];
}

// Integers must fit the field: 4294967295 is the largest u32, and one more gives no value. Floats
// are written without an exponent and with a decimal point, so 3 becomes 3.0 and "1e21" is spelled
// out, while infinity, NaN and the overflowing "1e400" are refused. Decimals keep their text, as
// in "1.50", and accept neither a plus sign nor an exponent.
TEST(FillFromParam, ConversionTable) {
    const ast::Schema schema = parse(kSchema);
    struct Case {
        std::string model, field;
        // The kind of parameter matters beside its text: for a_u32 the string "+12" converts, but
        // the fractional 1.0 does not, although its value is whole.
        CV param;
        std::optional<std::string> literal;  // none: no fill value
    };
    // JSON fields take a string that parses as JSON verbatim, spaces included, and quote one that
    // does not, such as "{} x". Enum variants match by exact case. A required reference follows
    // the identity it points to, so 9 fits Order.account through Account's u64 id. Nullable
    // fields, uuid, timestamp, string(8) and named parameters yield no fill value.
    const std::vector<Case> cases{
        {"Account", "a_u32", CV::number(5), "5"},
        {"Account", "a_u32", CV::number(-1), std::nullopt},
        {"Account", "a_u32", CV::number(4294967295LL), "4294967295"},
        {"Account", "a_u32", CV::number(4294967296LL), std::nullopt},
        {"Account", "a_u32", CV::string("+12"), "12"},
        {"Account", "a_u32", CV::string("-"), std::nullopt},
        {"Account", "a_u32", CV::string(""), std::nullopt},
        {"Account", "a_u32", CV::string("1 "), std::nullopt},
        {"Account", "a_u32", CV::fractional("1.0"), std::nullopt},
        {"Account", "a_i32", CV::number(-1), "-1"},
        {"Account", "a_i32", CV::number(2147483648LL), std::nullopt},
        {"Account", "a_u64", CV::number(-5), std::nullopt},
        {"Account", "a_i64", CV::string("-9223372036854775808"), "-9223372036854775808"},
        {"Account", "a_i64", CV::string("9223372036854775808"), std::nullopt},
        {"Account", "a_f64", CV::number(3), "3.0"},
        {"Account", "a_f64", CV::fractional("2.5"), "2.5"},
        {"Account", "a_f64", CV::string("1e21"), "1000000000000000000000.0"},
        {"Account", "a_f64", CV::string("-1.5e-7"), "-0.00000015"},
        {"Account", "a_f64", CV::string(".5"), "0.5"},
        {"Account", "a_f64", CV::string("+7."), "7.0"},
        {"Account", "a_f64", CV::string("0.1"), "0.1"},
        {"Account", "a_f64", CV::string("inf"), std::nullopt},
        {"Account", "a_f64", CV::string("NaN"), std::nullopt},
        {"Account", "a_f64", CV::string("1e400"), std::nullopt},
        {"Account", "a_f64", CV::string("abc"), std::nullopt},
        {"Account", "a_f64", CV::string("0x10"), std::nullopt},
        {"Account", "a_bool", CV::number(1), "true"},
        {"Account", "a_bool", CV::number(0), "false"},
        {"Account", "a_bool", CV::number(2), std::nullopt},
        {"Account", "a_bool", CV::string("true"), "true"},
        {"Account", "a_bool", CV::string("TRUE"), std::nullopt},
        {"Account", "a_string", CV::string("12"), "\"12\""},
        {"Account", "a_string", CV::number(-3), "\"-3\""},
        {"Account", "a_string", CV::string("a\"b\\\n\x01é"), "\"a\\\"b\\\\\\n\\u0001é\""},
        {"Account", "a_json", CV::string(" {\"a\": [1, 2]} "), " {\"a\": [1, 2]} "},
        {"Account", "a_json", CV::string("hello"), "\"hello\""},
        {"Account", "a_json", CV::string("{} x"), "\"{} x\""},
        {"Account", "a_json", CV::number(7), "7"},
        {"Account", "a_decimal", CV::string("10"), "\"10\""},
        {"Account", "a_decimal", CV::string("-0.25"), "\"-0.25\""},
        {"Account", "a_decimal", CV::number(7), "\"7\""},
        {"Account", "a_decimal", CV::fractional("1.50"), "\"1.50\""},
        {"Account", "a_decimal", CV::string("+1"), std::nullopt},
        {"Account", "a_decimal", CV::string("1."), std::nullopt},
        {"Account", "a_decimal", CV::string(".5"), std::nullopt},
        {"Account", "a_decimal", CV::string("1e3"), std::nullopt},
        {"Account", "a_decimal", CV::string("1.2.3"), std::nullopt},
        {"Account", "a_decimal", CV::string(" 1"), std::nullopt},
        {"Account", "a_decimal", CV::string(""), std::nullopt},
        {"Account", "a_decimal", CV::string("-"), std::nullopt},
        {"Account", "a_tier", CV::string("Pro"), "\"Pro\""},
        {"Account", "a_tier", CV::string("pro"), std::nullopt},
        {"Account", "a_tier", CV::number(1), std::nullopt},
        {"Account", "a_uuid", CV::string("00000000-0000-0000-0000-000000000000"), std::nullopt},
        {"Account", "a_time", CV::number(0), std::nullopt},
        {"Account", "a_short", CV::string("x"), std::nullopt},
        {"Account", "a_maybe", CV::number(1), std::nullopt},
        {"Order", "account", CV::number(9), "9"},
        {"Order", "maybe_account", CV::number(9), std::nullopt},
        {"Account", "a_u32", CV::named("max", CV::number(1)), std::nullopt},
    };
    for (const auto& row : cases) {
        auto value = fill_from_param(schema, field(schema, row.model, row.field), row.param);
        // Names the row in failure messages, since the table has no other label.
        const std::string where = row.model + "." + row.field + " " + brintdb::parser::ast::debug_text(row.param);
        // Stops the test on a mismatch, so that *row.literal is read below only when it holds a
        // value.
        ASSERT_EQ(value.has_value(), row.literal.has_value()) << where;
        if (value) {
            EXPECT_EQ(value->json_literal(), *row.literal) << where;
        }
    }

    // The literal alone does not show the variant's position: Free is 0, so Pro must be 1.
    auto tier = fill_from_param(schema, field(schema, "Account", "a_tier"), CV::string("Pro"));
    ASSERT_TRUE(tier && tier->get<FillValue::Enum>());
    EXPECT_EQ(tier->get<FillValue::Enum>()->index, 1);
    auto decimal = fill_from_param(schema, field(schema, "Account", "a_decimal"), CV::string("-0.25"));
    ASSERT_TRUE(decimal && decimal->get<FillValue::Decimal>());
    // The stored text has no quotes; json_literal() adds them, as the table's "\"-0.25\"" shows.
    EXPECT_EQ(decimal->get<FillValue::Decimal>()->text, "-0.25");
}

// The constraint name matches in any of the three spellings used here: @DEFAULT, @default and
// @Default.
TEST(DefaultFill, TakesTheFirstDefaultConstraintOfARequiredField) {
    const ast::Schema schema = parse(R"~(Item {
    id: +u64
    count: u32 @DEFAULT(5)
    twice: u32 @default(1) @default(2)
    bad: u32 @default(-1) @default(2)
    none: u32
    pair: u32 @default(1, 2)
    named: u32 @default(value: 1)
    maybe: u32? @default(1)
    label: string @Default("hi")
}
)~");
    // Folds "no fill value" into nullopt, so each expectation compares a literal or its absence in
    // one step.
    auto literal = [&](std::string_view name) -> std::optional<std::string> {
        auto value = default_fill(schema, field(schema, "Item", name));
        if (!value) return std::nullopt;
        return value->json_literal();
    };
    EXPECT_EQ(literal("count"), "5");
    EXPECT_EQ(literal("twice"), "1");
    // The first constraint decides even when it cannot be used: -1 does not fit u32, and
    // @default(2) is not tried in its place.
    EXPECT_EQ(literal("bad"), std::nullopt);
    EXPECT_EQ(literal("none"), std::nullopt);
    // Exactly one plain parameter is accepted; two parameters, or a named one as in the next
    // check, give nothing.
    EXPECT_EQ(literal("pair"), std::nullopt);
    EXPECT_EQ(literal("named"), std::nullopt);
    // A nullable field gets no fill value, although 1 would fit its inner u32.
    EXPECT_EQ(literal("maybe"), std::nullopt);
    EXPECT_EQ(literal("label"), "\"hi\"");
}

TEST(PascalCase, SplitsAtUnderscoresAndUpperCasesFirstCharacters) {
    using brintdb::codegen::to_pascal_case;
    EXPECT_EQ(to_pascal_case("user_id"), "UserId");
    // Characters after the first of a part keep their case, so ID does not become Id.
    EXPECT_EQ(to_pascal_case("order_ID"), "OrderID");
    EXPECT_EQ(to_pascal_case("a_b_c"), "ABC");
    // Leading, trailing and doubled underscores make empty parts, which vanish; a name of
    // underscores alone ends up empty.
    EXPECT_EQ(to_pascal_case("__a__b_"), "AB");
    EXPECT_EQ(to_pascal_case(""), "");
    EXPECT_EQ(to_pascal_case("___"), "");
    EXPECT_EQ(to_pascal_case("user"), "User");
    // Upper-casing works on Unicode characters, not bytes, and may lengthen the text: one letter
    // becomes "SS", followed by the X of the second part.
    EXPECT_EQ(to_pascal_case("\xc3\x9f_x"), "SSX");        // ß
    // The same letter occurs at both ends, and only the first one changes.
    EXPECT_EQ(to_pascal_case("\xc3\xa9t\xc3\xa9"), "\xc3\x89t\xc3\xa9");  // été
    // A digit has no upper case, and the letter after it is not promoted instead.
    EXPECT_EQ(to_pascal_case("1st_place"), "1stPlace");
}

// The identity type decides: u64 and uuid can serve as junction keys, string and f64 cannot.
TEST(JunctionKeys, KeepsRelationsBetweenStorableKeysOnly) {
    const ast::Schema schema = parse(R"~(A {
    id: +u64
    bs: [B]
}

B {
    id: +uuid
    as: [A]
    cs: [C]
}

C {
    id: string
    bs: [B]
}

D {
    id: *A
}

E {
    id: f64
}

F {
    code: string(8)
}
)~");
    using brintdb::codegen::collect_relation_targets;
    using brintdb::codegen::junction_key_types;
    EXPECT_TRUE(junction_key_types(schema, "A"));
    EXPECT_TRUE(junction_key_types(schema, "B"));
    EXPECT_FALSE(junction_key_types(schema, "C"));
    EXPECT_TRUE(junction_key_types(schema, "D"));  // a reference to a u64 identity
    EXPECT_FALSE(junction_key_types(schema, "E"));
    EXPECT_FALSE(junction_key_types(schema, "F"));  // no identity field
    EXPECT_FALSE(junction_key_types(schema, "Missing"));

    // The schema has relations A-B and B-C. The second is dropped because C has a string identity,
    // and the first appears once although both models list it.
    auto kept = collect_relation_targets(schema, schema.detect_many_to_many_relations());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].left_model, "A");
    EXPECT_EQ(kept[0].right_model, "B");

    // A relation naming a model that the schema lacks is left out rather than treated as an error.
    std::vector<ast::ManyToManyRelation> ghost{{"A", "bs", "Ghost", "as"}};
    EXPECT_TRUE(collect_relation_targets(schema, ghost).empty());
}

// The groups hold pointers to the fields, so both must outlive the calls.
TEST(InnerKind, FindsADoubleBehindNullableWrappers) {
    using brintdb::codegen::any_field_of_inner_kind;
    using brintdb::codegen::FieldGroup;
    ast::Field plain;
    plain.field_type = ast::FieldType::U32{};
    ast::Field wrapped;
    // Wrapped twice, so that removing a single nullable layer would not reach the F64.
    wrapped.field_type = ast::FieldType::nullable(ast::FieldType::nullable(ast::FieldType::F64{}));
    // The match is the last field of the second group, so the search has to go past a group and a
    // field without one.
    EXPECT_TRUE(any_field_of_inner_kind({{"a", {&plain}}, {"b", {&plain, &wrapped}}}));
    EXPECT_FALSE(any_field_of_inner_kind({{"a", {&plain}}}));
    // Groups without fields, and no groups at all, count as no match.
    EXPECT_FALSE(any_field_of_inner_kind({{"a", {}}, {"b", {}}}));
    EXPECT_FALSE(any_field_of_inner_kind({}));
}

}  // namespace
