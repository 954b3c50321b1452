// Helpers shared by the parser tests.
#pragma once

#include <parser/parser.hpp>

#include <string>
#include <vector>

namespace parser_test {

// A model with an identity and one more body line at line 3, column 3.
inline std::string model_with(const std::string& line) { return "M {\n  id: +uuid\n  " + line + "\n}\n"; }

inline std::vector<brintdb::validation::ValidationError> recover(const std::string& source) {
    auto parser = brintdb::parser::Parser::create(source);
    if (!parser) return {brintdb::validation::ValidationError::error("lexer: " + parser.error())};
    return parser->parse_recover().diagnostics;
}

inline std::string all_displays(const std::vector<brintdb::validation::ValidationError>& diagnostics) {
    std::string out;
    for (const auto& d : diagnostics) out += d.display() + "\n";
    return out;
}

}  // namespace parser_test
