/*
 * Builds errors through named factories and derives both the displayed text and the exit status
 * from the stored kind. The factories store the bare payload, and display adds the kind's words
 * each time it is called. A caller should therefore pass text without such a prefix, or it would
 * appear twice.
 */
#include "brintdb/error.hpp"

#include <array>

namespace brintdb::error {

// The code is kept beside its message, so a caller can still compare io_code once the text has
// been formatted.
CliError CliError::Io(std::error_code code) { return CliError(Kind::Io, code.message(), code); }
CliError CliError::Io(const std::string& path, std::error_code code) {
    return CliError(Kind::Io, path + ": " + code.message(), code);
}
CliError CliError::Io(std::string message) { return CliError(Kind::Io, std::move(message)); }
CliError CliError::Other(std::string message) { return CliError(Kind::Other, std::move(message)); }
CliError CliError::Validation(std::string text) { return CliError(Kind::Validation, std::move(text)); }
CliError CliError::Codegen(std::string text) { return CliError(Kind::Codegen, std::move(text)); }
CliError CliError::Build(std::string text) { return CliError(Kind::Build, std::move(text)); }
CliError CliError::Config(std::string text) { return CliError(Kind::Config, std::move(text)); }
CliError CliError::ConfigParse(std::string text) { return CliError(Kind::ConfigParse, std::move(text)); }
CliError CliError::ProjectExists(std::string text) { return CliError(Kind::ProjectExists, std::move(text)); }
CliError CliError::SchemaNotFound(std::string text) { return CliError(Kind::SchemaNotFound, std::move(text)); }
CliError CliError::SchemaUnreadable(std::string text) {
    CliError error(Kind::SchemaNotFound, std::move(text));
    // Read only by the SchemaNotFound case of display; on another kind the flag would change
    // nothing.
    error.bare_ = true;
    return error;
}
CliError CliError::Migration(std::string text) { return CliError(Kind::Migration, std::move(text)); }
CliError CliError::Compaction(std::string text) { return CliError(Kind::Compaction, std::move(text)); }
CliError CliError::Backup(std::string text) { return CliError(Kind::Backup, std::move(text)); }
CliError CliError::Message(std::string text) { return CliError(Kind::Message, std::move(text)); }

std::string CliError::display() const {
    switch (kind_) {
    case Kind::Io: return "IO error: " + text_;
    case Kind::Other: return text_;
    case Kind::Validation: return "Schema validation error: " + text_;
    case Kind::Codegen: return "Code generation error: " + text_;
    case Kind::Build: return "Build error: " + text_;
    case Kind::Config: return "Configuration error: " + text_;
    case Kind::ConfigParse: return text_;
    case Kind::ProjectExists: return "Project already exists: " + text_;
    case Kind::SchemaNotFound: return bare_ ? text_ : "Schema file not found: " + text_;
    case Kind::Migration: return "Migration error: " + text_;
    case Kind::Compaction: return "Compaction error: " + text_;
    case Kind::Backup: return "Backup error: " + text_;
    case Kind::Message: return text_;
    }
    // Reached only for a value outside the enumerators, as each named kind returns inside the
    // switch.
    return text_;
}

int CliError::exit_code() const {
    // Indexed by the declared order of Kind; not ascending on purpose.
    static constexpr std::array<int, 13> codes{1, 1, 2, 3, 4, 10, 10, 11, 11, 5, 6, 7, 1};
    // Migration stands at position 9 and gives 5, while ProjectExists at 7 gives 11. A new kind
    // needs an entry at its own position, or the kinds after it would take a neighbour's status.
    return codes[static_cast<std::size_t>(kind_)];
}

}  // namespace brintdb::error
