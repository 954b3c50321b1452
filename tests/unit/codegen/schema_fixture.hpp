#pragma once

#include <parser/parser.hpp>

#include <gtest/gtest.h>

#include <string_view>

namespace brintdb::codegen::test {

// Parses a schema without the naming pass, so fixtures can use short names.
inline parser::ast::Schema parse_schema(std::string_view text) {
    auto parser = parser::Parser::new_with_validation(text, false);
    EXPECT_TRUE(parser.has_value()) << (parser ? "" : parser.error());
    auto schema = parser->parse_unvalidated();
    EXPECT_TRUE(schema.has_value()) << (schema ? "" : schema.error());
    return schema ? *schema : parser::ast::Schema{};
}

}  // namespace brintdb::codegen::test
