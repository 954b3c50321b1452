#pragma once

// The one error type of the `brintdb` program. Every command handler and
// every preparation step returns it; its kind picks the text the user sees
// and the exit status, and only `main` prints it.

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace brintdb::error {

class CliError {
public:
    // Declared order matters: the exit status is looked up by position.
    enum class Kind {
        Io,
        Other,
        Validation,
        Codegen,
        Build,
        Config,
        ConfigParse,
        ProjectExists,
        SchemaNotFound,
        Migration,
        Compaction,
        Backup,
        Message,
    };

    // An operating-system I/O failure; displayed with the system's message.
    static CliError Io(std::error_code code);
    // The same, about one path: "{path}: {system message}".
    static CliError Io(const std::string& path, std::error_code code);
    // An I/O failure that has no system error code (end of input, a closed terminal).
    static CliError Io(std::string message);
    // A wrapped general error; only its top-level message is shown.
    static CliError Other(std::string message);
    static CliError Validation(std::string text);
    static CliError Codegen(std::string text);
    static CliError Build(std::string text);
    static CliError Config(std::string text);
    static CliError ConfigParse(std::string text);
    static CliError ProjectExists(std::string text);
    static CliError SchemaNotFound(std::string text);
    // A schema file that is there but is no schema text (not UTF-8): the kind
    // and exit status of a missing schema, shown as the text alone.
    static CliError SchemaUnreadable(std::string text);
    static CliError Migration(std::string text);
    static CliError Compaction(std::string text);
    static CliError Backup(std::string text);
    static CliError Message(std::string text);

    Kind kind() const { return kind_; }
    // The payload: the text of a text kind, the message of an I/O or general error.
    const std::string& text() const { return text_; }
    // The I/O error code; empty for every other kind and for code-less I/O errors.
    std::error_code io_code() const { return code_; }

    // The kind's template filled with the payload, e.g. "IO error: No such file or directory".
    std::string display() const;
    int exit_code() const;

private:
    CliError(Kind kind, std::string text, std::error_code code = {})
        : kind_(kind), text_(std::move(text)), code_(code) {}

    Kind kind_;
    std::string text_;
    std::error_code code_;
    bool bare_ = false;  // shown without the kind's words
};

}  // namespace brintdb::error

namespace brintdb {

using error::CliError;

// The result of every fallible step of the program.
template <class T = void>
using CliResult = std::expected<T, CliError>;

// Shorthand for returning an error from a function that yields CliResult.
inline std::unexpected<CliError> fail(CliError error) { return std::unexpected<CliError>(std::move(error)); }

}  // namespace brintdb
