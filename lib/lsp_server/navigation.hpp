// Go-to-definition and textual rename within one document. Positions and
// ranges count characters.
#pragma once

#include <lsp_server/records.hpp>
#include <parser/ast.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::lsp_server {

// The identifier (letters, digits, "_") touching the position, from its
// first character to just after its last one.
std::optional<std::string> word_at_position(std::string_view text, uint32_t line, uint32_t character);

// The range of the name of the model, struct or enum called `word`.
std::optional<Range> definition_range(const parser::ast::Schema& schema, std::string_view word);

// Every whole-word occurrence of `word`, by line and left to right.
std::vector<TextEdit> rename_edits(std::string_view text, std::string_view word, const std::string& new_name);

}  // namespace brintdb::lsp_server
