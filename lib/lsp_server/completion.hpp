// Completion lists for a schema document: directives after "@", markers,
// types and the document's own names in a field's type position.
#pragma once

#include <lsp_server/records.hpp>
#include <parser/ast.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace brintdb::lsp_server::completion {

// `character` counts characters of the line; the prefix ends there.
std::vector<CompletionItem> get_completions(std::string_view text, uint32_t line, uint32_t character,
                                            const parser::ast::Schema& schema);

}  // namespace brintdb::lsp_server::completion
