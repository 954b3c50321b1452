/*
 * Parses schema text for the tests; if parse_unvalidated fails, that is recorded as a test failure
 * and the caller gets an empty schema.
 */
#pragma once

#include <gtest/gtest.h>

#include <parser/parser.hpp>

#include <string>

namespace brintdb::commands::migrate::fixture {

inline parser::ast::Schema parse(const std::string& source) {
    auto parser = parser::core::Parser::create(source);
    EXPECT_TRUE(parser.has_value()) << parser.error();
    auto schema = parser->parse_unvalidated();
    EXPECT_TRUE(schema.has_value()) << schema.error();
    return schema.value_or(parser::ast::Schema{});
}

}  // namespace brintdb::commands::migrate::fixture
