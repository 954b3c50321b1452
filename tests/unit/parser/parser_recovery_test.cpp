// Recovering mode: what is kept, where each error lands, and how the parser
// finds its way back to the next item.
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace {

using brintdb::parser::Parser;
using parser_test::all_displays;

// The check on the parser records a failure and carries on, and the next statement dereferences
// the parser either way, so a source passed here must be one that a parser can be created from.
brintdb::parser::RecoveredParse recover_all(const std::string& source) {
    auto parser = Parser::create(source);
    EXPECT_TRUE(parser) << parser.error();
    return parser->parse_recover();
}

TEST(Recovery, BadLinesAreSkippedAndGoodOnesKept) {
    auto result = recover_all("User {\n  id: +uuid\n  name string\n  age: u32\n  email: @\n}\n");
    EXPECT_EQ(all_displays(result.diagnostics),
              "Error at line 3, column 3: Expected Colon, found TypeString\n"
              "Error at line 5, column 3: Expected type, found At\n");
    ASSERT_EQ(result.schema.models.size(), 1u);
    // The two survivors are `id` and `age`. Since `age` stands between the two broken lines,
    // finding it at index 1 shows that reading picks up again right after a failure.
    ASSERT_EQ(result.schema.models[0].fields.size(), 2u);
    EXPECT_EQ(result.schema.models[0].fields[1].name, "age");
}

TEST(Recovery, MalformedEnumIsReadAgainAsAModel) {
    // The enum error lands on the `enum` keyword at column 1. Reading then resumes at `Status {`,
    // which has the shape of a model header, so the same braces yield a model without fields or
    // identity (both reported at its name, column 6) and a field error at the `5` in column 15.
    auto result = recover_all("enum Status { 5 }\n");
    EXPECT_EQ(all_displays(result.diagnostics),
              "Error at line 1, column 1: Expected enum variant name in enum 'Status', found Number(5)\n"
              "Error at line 1, column 6: Model 'Status' has no fields\n"
              "Error at line 1, column 6: Model 'Status' has no identity field. Every model needs one: a field named "
              "'id', or any field marked auto-generate ('+').\n"
              "  Suggestion: id: +uuid\n"
              "Error at line 1, column 15: Expected field name, found Number(5)\n");
    ASSERT_EQ(result.schema.models.size(), 1u);
    EXPECT_TRUE(result.schema.enums.empty());
}

TEST(Recovery, ResynchronisesAtTheNextItem) {
    // A broken header skips its brace block; the next declarations are read.
    auto result = recover_all("5 {\n  x: { nested }\n}\nenum Kind { A }\nstruct P { x: u32 }\nUser {\n  id: +uuid\n}\n");
    EXPECT_EQ(all_displays(result.diagnostics), "Error at line 1, column 1: Expected model name, found Number(5)\n");
    EXPECT_EQ(result.schema.enums.size(), 1u);
    EXPECT_EQ(result.schema.structs.size(), 1u);
    EXPECT_EQ(result.schema.models.size(), 1u);

    // A name followed by `{` on a later line is a model header.
    auto header = recover_all("enum 7\nUser\n\n{\n  id: +uuid\n}\n");
    EXPECT_EQ(all_displays(header.diagnostics), "Error at line 1, column 1: Expected enum name, found Number(7)\n");
    ASSERT_EQ(header.schema.models.size(), 1u);
    EXPECT_EQ(header.schema.models[0].name, "User");

    // Nothing to resume at: the rest of the input is dropped.
    auto tail = recover_all("struct 5 x y\n");
    EXPECT_EQ(all_displays(tail.diagnostics), "Error at line 1, column 1: Expected struct name, found Number(5)\n");
    // Neither `x` nor `y` is followed by `{`, so neither counts as a header, and the schema must
    // equal a default-built one.
    EXPECT_EQ(tail.schema, brintdb::parser::ast::Schema{});

    // An unclosed brace block runs to the end of the input.
    auto open = recover_all("} {\n  a: {\n");
    // The stray `}` is the one thing reported; the two braces left open after it add no error of
    // their own.
    EXPECT_EQ(all_displays(open.diagnostics), "Error at line 1, column 1: Expected model name, found RBrace\n");
}

TEST(Recovery, StructKeepsItsFieldsWhenTheBraceIsMissing) {
    auto result = recover_all("struct Point {\n  x: f64\n  y: f64");
    // Here the error sits at the end of the input, just past `f64` (columns 6 to 8), and not at
    // the start of a line as it does for a broken field.
    EXPECT_EQ(all_displays(result.diagnostics), "Error at line 3, column 9: Expected RBrace, found Eof\n");
    ASSERT_EQ(result.schema.structs.size(), 1u);
    EXPECT_EQ(result.schema.structs[0].fields.size(), 2u);
}

TEST(Recovery, EmptyBodiesAreKeptWithTheirError) {
    auto result = recover_all("struct P {\n}\n");
    // The finding points at the name `P` in column 8, and the struct still reaches the schema.
    EXPECT_EQ(all_displays(result.diagnostics), "Error at line 1, column 8: Struct 'P' has no fields\n");
    EXPECT_EQ(result.schema.structs.size(), 1u);
}

TEST(Recovery, AFailureInsideAComponentStaysOnItsLine) {
    auto result = recover_all("User {\n  id: +uuid\n  card: tsx:\n}\n");
    EXPECT_EQ(all_displays(result.diagnostics), "Error at line 3, column 3: Expected Slash, found RBrace\n");
    ASSERT_EQ(result.schema.models.size(), 1u);
    EXPECT_EQ(result.schema.models[0].fields.size(), 1u);
}

TEST(Recovery, DiagnosticsAreSortedAcrossAllSources) {
    // Recorded errors, naming, structure and warnings interleave by position.
    auto result = recover_all("Bad_Model {\n  id: +uuid\n  Wrong: u32 @min(0.5)\n  oops\n  b: char(2)\n}\n");
    EXPECT_EQ(all_displays(result.diagnostics),
              "Error at line 1, column 1: Model name 'Bad_Model' must be in PascalCase\n"
              "  Suggestion: Consider using 'BadModel'\n"
              "Error at line 3, column 3: Field name 'Wrong' must be in snake_case\n"
              "  Suggestion: Consider using 'wrong'\n"
              "Error at line 3, column 3: Field 'Bad_Model.Wrong' is an integer type, so @min(0.5) cannot be "
              "fractional — use a whole number\n"
              "Error at line 4, column 3: Expected Colon, found Newline\n"
              "Warning at line 5, column 6: `char(2)` is deprecated and will be removed in the next major version. "
              "The type stores raw bytes — there is no UTF-8 guarantee and no text semantics, unlike SQL's CHAR(N), "
              "which is fixed-length text. If this field holds text, use `string` instead.\n"
              "  Suggestion: bytes(2)\n");
}

TEST(Recovery, NamingRunsEvenWhenTheStrictSwitchIsOff) {
    // The `false` argument turns naming checks off for the strict parse; recovery is expected to
    // report the lower-case model name regardless.
    auto parser = Parser::new_with_validation("user {\n  id: +uuid\n}\n", false);
    auto result = parser->parse_recover();
    ASSERT_EQ(result.diagnostics.size(), 1u);
    EXPECT_EQ(result.diagnostics[0].message, "Model name 'user' must be in PascalCase");
    // Findings of a recovering parse travel in its result, so the parser's own lists stay empty.
    EXPECT_TRUE(parser->errors().empty());
    EXPECT_TRUE(parser->warnings().empty());
}

// The inputs stop the parser at awkward places: stray closers, keywords with nothing after them,
// bodies cut off halfway. If recovery failed to consume a token in one of them, the loop would not
// end, so a regression would show up as a hang and not as a failed expectation.
TEST(Recovery, EveryLoopPassMakesProgress) {
    for (const char* source : {"}}}}", ")", "@", "{", "[", "struct", "enum", "x", "x {", "x {\n@", "x { a: [", "\"s\""}) {
        auto result = recover_all(source);
        EXPECT_FALSE(result.diagnostics.empty()) << source;
    }
}

}  // namespace
