// The schema language's findings as editor diagnostics: where each one sits
// in the text and how wide it is. Ranges count characters.
#pragma once

#include <lsp_server/records.hpp>
#include <validation/diagnostic.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brintdb::lsp_server {

// The decimal number after the first `marker` in `text`, white space
// skipped; absent without digits or when it does not fit.
std::optional<uint64_t> number_after(std::string_view text, std::string_view marker);

// The lexer's message as one diagnostic, one character wide, at the
// "line {}, column {}" it names (or at the very start).
Diagnostic lexer_error_diagnostic(std::string_view message);

namespace diagnostics {

using LineTable = std::vector<std::string_view>;

// From a 1-based line and column: the identifier that starts there, or one
// character.
Range error_range(const LineTable& lines, uint64_t line, uint64_t column);
Diagnostic to_lsp_diagnostic(const validation::ValidationError& error, const LineTable& lines);
std::vector<Diagnostic> to_lsp_diagnostics(const std::vector<validation::ValidationError>& errors,
                                           std::string_view text);

}  // namespace diagnostics

}  // namespace brintdb::lsp_server
