#pragma once

#include <parser/parser.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brintdb::codegen::test {

// Parses a schema without the naming pass, so fixtures can use short names.
inline parser::ast::Schema parse_schema(std::string_view text) {
    auto parser = parser::Parser::new_with_validation(text, false);
    EXPECT_TRUE(parser.has_value()) << (parser ? "" : parser.error());
    auto schema = parser->parse_unvalidated();
    EXPECT_TRUE(schema.has_value()) << (schema ? "" : schema.error());
    return schema ? *schema : parser::ast::Schema{};
}

// Whitespace-blind, so the assertions do not depend on the printer's line breaks.
inline std::string squash(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n') out.push_back(c);
    return out;
}

inline bool contains(const std::string& text, std::string_view needle) {
    return squash(text).find(squash(needle)) != std::string::npos;
}

#ifdef BRINTDB_TEST_SCHEMAS_DIR
// Every schema the project tests with, parsed strictly as the program does.
inline std::vector<std::pair<std::filesystem::path, parser::ast::Schema>> test_schemas() {
    std::vector<std::pair<std::filesystem::path, parser::ast::Schema>> out;
    for (const auto& entry : std::filesystem::directory_iterator(BRINTDB_TEST_SCHEMAS_DIR)) {
        if (entry.path().extension() != ".brint") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        auto parser = parser::Parser::create(text.str());
        auto schema = parser ? parser->parse() : std::unexpected(parser.error());
        if (!schema) {
            ADD_FAILURE() << entry.path() << ": " << schema.error();
            continue;
        }
        out.emplace_back(entry.path(), std::move(*schema));
    }
    EXPECT_FALSE(out.empty());
    return out;
}
#endif

}  // namespace brintdb::codegen::test
