/*
 * Builds schema findings and renders them as text. A finding starts from `error` or `warning` with
 * a message only, then gains a position and a suggestion through chained calls. `display` puts the
 * parts together, and the stream operator prints that same text.
 */
#include <validation/diagnostic.hpp>

#include <fmt/format.h>

namespace brintdb::validation {

const char* severity_word(Severity severity) {
    return severity == Severity::Error ? "Error" : "Warning";
}

ValidationError ValidationError::error(std::string message) {
    return ValidationError{Severity::Error, std::move(message), std::nullopt, std::nullopt};
}

ValidationError ValidationError::warning(std::string message) {
    return ValidationError{Severity::Warning, std::move(message), std::nullopt, std::nullopt};
}

// Callable only on an rvalue, so it chains on a fresh finding; a named one needs `std::move`. The
// result is moved out, leaving the source not to be relied on.
ValidationError ValidationError::with_position(uint64_t line, uint64_t column) && {
    position = Position{line, column};
    return std::move(*this);
}

// An empty `at` clears a position set earlier.
ValidationError ValidationError::with_position(std::optional<Position> at) && {
    position = at;
    return std::move(*this);
}

ValidationError ValidationError::with_suggestion(std::string text) && {
    suggestion = std::move(text);
    return std::move(*this);
}

std::optional<uint64_t> ValidationError::line() const {
    if (!position) return std::nullopt;
    return position->line;
}

std::optional<uint64_t> ValidationError::column() const {
    if (!position) return std::nullopt;
    return position->column;
}

std::string ValidationError::display() const {
    std::string text = position ? fmt::format("{} at line {}, column {}: {}", severity_word(severity),
                                              position->line, position->column, message)
                                : fmt::format("{}: {}", severity_word(severity), message);
    // The suggestion goes on an indented line of its own, so such a text spans at least two lines.
    if (suggestion) text += fmt::format("\n  Suggestion: {}", *suggestion);
    return text;
}

std::ostream& operator<<(std::ostream& out, const ValidationError& error) {
    return out << error.display();
}

}  // namespace brintdb::validation
