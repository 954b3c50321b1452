// Hover texts for a schema document: reference texts of the built-in types
// and directives, and summaries of the document's models, structs and enums.
#pragma once

#include <lsp_server/records.hpp>
#include <parser/ast.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brintdb::lsp_server::hover {

// `character` counts characters of the line.
std::optional<Hover> get_hover_info(std::string_view text, uint32_t line, uint32_t character,
                                    const parser::ast::Schema& schema);

// "u32", "string(32!)", "[Post]", "*User", "component → pages/card", ...
std::string format_field_type(const parser::ast::FieldType& type);

// The text of a one-character field marker ("&", "^", "+", "?", "*").
std::optional<std::string> marker_docs(std::string_view word);

}  // namespace brintdb::lsp_server::hover
