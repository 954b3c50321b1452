/*
 * Converts findings with 1-based 64-bit positions into editor diagnostics with 0-based 32-bit
 * ranges. A lexer failure arrives only as a message, so its position is read back out of the
 * wording; validation errors carry theirs and are widened over the identifier found in the text.
 */
#include <lsp_server/diagnostics.hpp>

#include <lsp_server/text.hpp>
#include <validation/unicode.hpp>

#include <limits>

namespace brintdb::lsp_server {

namespace {

// A position of 0 stays 0; subtracting one from it would wrap to the largest 64-bit value.
uint32_t zero_based(uint64_t one_based) { return clamp_u32(one_based == 0 ? 0 : one_based - 1); }

// The sum is made in 64 bits, so it can't wrap before it is clamped.
uint32_t plus(uint32_t value, uint64_t count) { return clamp_u32(uint64_t{value} + count); }

}  // namespace

std::optional<uint64_t> number_after(std::string_view text, std::string_view marker) {
    const size_t found = text.find(marker);
    if (found == std::string_view::npos) return std::nullopt;
    size_t i = found + marker.size();
    while (i < text.size()) {
        size_t length = 1;
        const char32_t c = validation::unicode::decode_one(text, i, length);
        if (!is_white_space(c)) break;
        i += length;
    }
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    bool fits = true;
    const size_t digits_start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying whether `value * 10 + digit` would pass the maximum. For
        // 18446744073709551615 the last digit 5 still fits; with a 6 the limit drops by one and
        // the number is refused.
        if (value > (max - digit) / 10) fits = false;
        value = value * 10 + digit;
    }
    if (i == digits_start || !fits) return std::nullopt;
    return value;
}

Diagnostic lexer_error_diagnostic(std::string_view message) {
    Position start;
    if (const auto line = number_after(message, "line ")) {
        if (const auto column = number_after(message, "column ")) start = {zero_based(*line), zero_based(*column)};
    }
    Diagnostic diagnostic;
    diagnostic.range = {start, {start.line, plus(start.character, 1)}};
    diagnostic.severity = DiagnosticSeverity::Error;
    diagnostic.message = std::string(message);
    return diagnostic;
}

namespace diagnostics {

Range error_range(const LineTable& lines, uint64_t line, uint64_t column) {
    const Position start{zero_based(line), zero_based(column)};
    uint64_t count = 0;
    if (start.line < lines.size()) {
        const std::string_view text = lines[start.line];
        size_t i = byte_offset_of_character(text, start.character);
        while (i < text.size()) {
            size_t length = 1;
            if (!is_identifier_char(validation::unicode::decode_one(text, i, length))) break;
            // `count` advances by characters for the range, `i` by bytes for the text. Column 3 of
            // "  id: u32" starts at character 2 and ends at 4.
            ++count;
            i += length;
        }
    }
    return {start, {start.line, plus(start.character, count > 0 ? count : 1)}};
}

Diagnostic to_lsp_diagnostic(const validation::ValidationError& error, const LineTable& lines) {
    Diagnostic diagnostic;
    // An error without a position keeps the default range.
    if (error.position) diagnostic.range = error_range(lines, error.position->line, error.position->column);
    diagnostic.message = error.suggestion ? error.message + "\nSuggestion: " + *error.suggestion : error.message;
    diagnostic.severity =
        error.severity == validation::Severity::Error ? DiagnosticSeverity::Error : DiagnosticSeverity::Warning;
    return diagnostic;
}

std::vector<Diagnostic> to_lsp_diagnostics(const std::vector<validation::ValidationError>& errors,
                                           std::string_view text) {
    if (errors.empty()) return {};
    // The text is split once for all errors; the views it yields are used only within this call.
    const LineTable lines = split_lines(text);
    std::vector<Diagnostic> out;
    out.reserve(errors.size());
    for (const auto& error : errors) out.push_back(to_lsp_diagnostic(error, lines));
    return out;
}

}  // namespace diagnostics

}  // namespace brintdb::lsp_server
