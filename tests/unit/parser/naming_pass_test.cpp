/*
 * Runs the naming check alone on an unvalidated schema and compares its diagnostics, in order, as
 * one text.
 */
#include <parser/parser.hpp>
#include <parser/validate.hpp>

#include <gtest/gtest.h>

namespace {

using brintdb::parser::Parser;

std::string naming(const std::string& source) {
    // parse() would validate too and could fail on the very names under test.
    auto schema = Parser::create(source)->parse_unvalidated();
    EXPECT_TRUE(schema) << schema.error();
    std::vector<brintdb::validation::ValidationError> out;
    brintdb::parser::validate::collect_naming_errors(*schema, out);
    std::string text;
    for (const auto& d : out) text += d.display() + "\n";
    return text;
}

TEST(NamingPass, ModelsThenStructsThenEnums) {
    // The source declares enum, struct, model, while the report runs the other way, so the line
    // numbers come out as 3, 4, 2, 2, 1. The variant Green passes and adds nothing.
    EXPECT_EQ(naming("enum Color { red Green }\nstruct point { X: f64 }\nuser_account {\n  Id: +uuid\n}\n"),
              "Error at line 3, column 1: Model name 'user_account' must be in PascalCase\n"
              "  Suggestion: Consider using 'UserAccount'\n"
              "Error at line 4, column 3: Field name 'Id' must be in snake_case\n"
              "  Suggestion: Consider using 'id'\n"
              "Error at line 2, column 8: Model name 'point' must be in PascalCase\n"
              "  Suggestion: Consider using 'Point'\n"
              "Error at line 2, column 16: Field name 'X' must be in snake_case\n"
              "  Suggestion: Consider using 'x'\n"
              "Error at line 1, column 6: Enum 'Color' variant 'red' must be PascalCase\n");
}

TEST(NamingPass, UnicodeNames) {
    // Case is judged beyond ASCII: Ü counts as upper case and é as lower case, so neither name is
    // reported.
    EXPECT_EQ(naming("Ünïcode {\n  éclair: +uuid\n}\n"), "");
}

}  // namespace
