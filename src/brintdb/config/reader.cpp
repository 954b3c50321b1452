/*
 * Turns a configuration file into a BrintConfig or a single user-visible error. load_config_file
 * reads the bytes, checks that they are UTF-8 and hands them to parse_config, which parses the
 * TOML, decodes the records and then applies two refusals of its own. Failures to read are Config
 * errors, while failures in the content are ConfigParse errors that start with the path. Byte
 * ranges from the parser and decoder index the same text that was parsed, so that text must be
 * passed unchanged to the report helpers.
 */
#include "brintdb/config/reader.hpp"

#include "brintdb/config/decode.hpp"
#include "brintdb/config/report.hpp"
#include "brintdb/config/toml_reader.hpp"
#include "brintdb/project/targets.hpp"
#include "brintdb/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace brintdb::config {

namespace {

// A native path is raw bytes and need not be UTF-8, so it is converted before it enters a message.
std::string displayed(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// The source excerpt is preferred; the key path is used only when the error carries no location.
std::string decode_report(std::string_view text, const ConfigDecodeError& error) {
    if (error.location) return located_report(text, *error.location, error.message);
    return unlocated_report(error.message, error.key_path);
}

// `value` is the range of the value, but key_position moves to the first non-blank character of
// that line, which for a plain `schema = ...` line is the key itself.
CliError schema_removed(std::string_view text, const std::filesystem::path& path, ByteRange value) {
    const LineColumn at = key_position(text, value.start);
    return CliError::ConfigParse(fmt::format(
        "{}:{}:{}: `[generate].schema` was removed.\n\nA config governs every schema beneath it, so it cannot name "
        "one: the same file may be the nearest ancestor of several apps. It also admitted a loop — the config that "
        "named a schema need not be the config that governs it.\n\nThe schema is named by the invocation or found "
        "beside you: pass `--schema <path>`, or leave it out and keep the schema next to this file.",
        displayed(path), at.line, at.column));
}

// The position is found by a plain text search, so it points at the first
// "[generate]" anywhere in the file, a comment included, and at 1:1 when the
// table was written another way (inline, dotted keys, blanks in the brackets).
CliError targets_required(std::string_view text, const std::filesystem::path& path) {
    LineColumn at;
    if (const std::size_t found = text.find("[generate]"); found != std::string_view::npos) {
        at = key_position(text, found);
    }
    return CliError::ConfigParse(fmt::format(
        "{}:{}:{}: `[generate].targets` is required.\n\nAn absent value used to mean \"every target\", which is the "
        "opposite of what an absent list normally means — and it leaves the set of packages to build undefined.\n\n"
        "To keep exactly today's behavior, write:\n\n    [generate]\n    targets = [\"all\"]\n\nLegal values:\n{}",
        displayed(path), at.line, at.column, targets::legal_values_list()));
}

std::string system_message(int error_number) { return std::system_category().message(error_number); }

}  // namespace

// The checks run in a fixed order and the first failure wins: syntax, decoding, removed schema,
// missing targets. A file that sets schema and omits targets therefore reports only the schema.
CliResult<BrintConfig> parse_config(std::string_view text, const std::filesystem::path& path) {
    auto document = toml_reader::Document::parse(text);
    if (!document) {
        return std::unexpected(CliError::ConfigParse(fmt::format(
            "{}:\n{}", displayed(path), located_report(text, document.error().range, document.error().message))));
    }
    auto config = decode_brint_config(*document);
    if (!config) {
        return std::unexpected(
            CliError::ConfigParse(fmt::format("{}:\n{}", displayed(path), decode_report(text, config.error()))));
    }
    if (config->generate.schema) return std::unexpected(schema_removed(text, path, config->generate.schema->range));
    // Unset here means a `[generate]` table without the key. A file with no such table keeps the
    // default record, whose list is "all", and passes.
    if (!config->generate.targets) return std::unexpected(targets_required(text, path));
    // Moves the record out of the expected; returning `*config` directly would copy it.
    return std::move(*config);
}

CliResult<BrintConfig> load_config_file(const std::filesystem::path& path) {
    auto cannot_read = [&](const std::string& reason) {
        return std::unexpected(
            CliError::Config(fmt::format("Cannot read config file '{}': {}", displayed(path), reason)));
    };

    // Close-on-exec keeps the descriptor out of programs started while the file is open. Opening a
    // directory read-only succeeds on POSIX systems, so that mistake surfaces at the read below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cannot_read(system_message(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal before any data arrived is simply repeated.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // Saved before close, which may overwrite errno.
            const int error_number = errno;
            ::close(fd);
            return cannot_read(system_message(error_number));
        }
        if (count == 0) break;
        // A read may return less than the buffer holds, so only `count` bytes are appended and the
        // loop runs until a read returns 0.
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);

    // The local variable does not hide the namespace here, because a name before `::` is looked up
    // only among namespaces, types and templates.
    if (!text::is_valid_utf8(text)) return cannot_read("stream did not contain valid UTF-8");
    return parse_config(text, path);
}

}  // namespace brintdb::config
