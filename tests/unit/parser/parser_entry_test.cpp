/*
 * Exercises the parser from construction to result, by the strict and the recovering route.
 * Construction already runs the lexer, so its errors appear there; parsing then consumes the
 * tokens, which is why a test that needs both routes builds two parsers from one source.
 */
#include <parser/parser.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using brintdb::parser::Parser;
namespace ast = brintdb::parser::ast;

// Returns an empty string when the file cannot be opened; the caller has to check for that.
std::string read_schema(const std::string& name) {
    std::ifstream in(std::string(BRINTDB_SCHEMAS_DIR) + "/" + name);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(ParserEntry, BlogSchemaParsesAndValidatesCleanly) {
    const std::string source = read_schema("blog.brint");
    ASSERT_FALSE(source.empty());
    auto parser = Parser::create(source);
    ASSERT_TRUE(parser) << parser.error();
    auto schema = parser->parse();
    ASSERT_TRUE(schema) << schema.error();
    EXPECT_TRUE(parser->warnings().empty());
    EXPECT_EQ(schema->models.size(), 4u);

    auto recovering = Parser::create(source);
    auto recovered = recovering->parse_recover();
    // Turns any diagnostic into a failure that shows its text, so the recovering parse must be
    // silent too.
    for (const auto& d : recovered.diagnostics) ADD_FAILURE() << d.display();
    EXPECT_EQ(recovered.schema, *schema);
}

TEST(ParserEntry, LexerErrorFailsConstruction) {
    auto parser = Parser::create("User {\n  name: \"open\n}");
    ASSERT_FALSE(parser);
    EXPECT_EQ(parser.error(), "Unterminated string literal starting at line 2, column 9 (newline before closing quote)");
}

TEST(ParserEntry, EmptySchema) {
    // Newlines alone count as empty. The strict parse makes that an error, whereas the recovering
    // one returns an empty schema without a diagnostic.
    for (const char* source : {"", "\n\n\n"}) {
        auto strict = Parser::create(source);
        EXPECT_EQ(strict->parse().error(), "Schema is empty");
        auto recovering = Parser::create(source);
        auto result = recovering->parse_recover();
        EXPECT_EQ(result.schema, ast::Schema{});
        EXPECT_TRUE(result.diagnostics.empty());
    }
}

TEST(ParserEntry, SecondStrictParseFindsNothingLeft) {
    auto parser = Parser::create("User {\n  id: +uuid\n}\n");
    ASSERT_TRUE(parser->parse());
    // The first parse consumed the tokens, so the second sees only the end of input.
    EXPECT_EQ(parser->parse().error(), "Schema is empty");
}

TEST(ParserEntry, OnlyEnumsOrOnlyStructsParse) {
    auto enums = Parser::create("enum Status { Active }");
    auto schema = enums->parse();
    ASSERT_TRUE(schema) << schema.error();
    EXPECT_TRUE(schema->models.empty());
    auto structs = Parser::create("struct Point { x: f64 }");
    ASSERT_TRUE(structs->parse());
}

}  // namespace
