// The one record in which every schema finding travels: parse errors of the
// recovering parse, the naming and structure passes, and the parser's own
// warnings. The command line prints it; the language server maps it to
// editor diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace brintdb::validation {

enum class Severity { Error, Warning };

// "Error" or "Warning", the word the display form starts with.
const char* severity_word(Severity severity);

// 1-based line and column; the column counts Unicode scalar values.
struct Position {
    uint64_t line = 1;
    uint64_t column = 1;
    bool operator==(const Position&) const = default;
};

struct ValidationError {
    Severity severity = Severity::Error;
    std::string message;
    std::optional<Position> position;
    std::optional<std::string> suggestion;

    static ValidationError error(std::string message);
    static ValidationError warning(std::string message);

    ValidationError with_position(uint64_t line, uint64_t column) &&;
    ValidationError with_position(std::optional<Position> position) &&;
    ValidationError with_suggestion(std::string suggestion) &&;

    std::optional<uint64_t> line() const;
    std::optional<uint64_t> column() const;

    // "{Severity} at line {}, column {}: {}" or "{Severity}: {}", followed by
    // "\n  Suggestion: {}" when there is a suggestion.
    std::string display() const;

    bool operator==(const ValidationError&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ValidationError& error);

}  // namespace brintdb::validation
