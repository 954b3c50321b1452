/*
 * Checks in four steps whether a schema is usable: the file exists, can be read, passes the lexer
 * and parses. The first step that fails ends the run with its own message and no output directory.
 * Nothing is generated here; success only hands back the output directory and the model count.
 */
#include <watcher/regenerator.hpp>

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <parser/parser.hpp>

namespace brintdb::watcher {

namespace fs = std::filesystem;

namespace {

// The whole file, or the errno of the failure (a directory fails with EISDIR).
std::expected<std::string, int> read_all(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string text;
    char buffer[64 * 1024];
    while (true) {
        // A read may return less than the buffer holds, so the loop goes on until it returns 0 at
        // the end of the file.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(error);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

}  // namespace

RegenerationResult SchemaRegenerator::regenerate() const {
    std::error_code ec;
    // The error_code overload does not throw; a path whose check fails is also reported as not
    // found.
    if (!fs::exists(schema_path_, ec)) return {"Schema file not found: " + schema_path_.string(), std::nullopt, false};

    auto text = read_all(schema_path_);
    if (!text) return {"Failed to read schema: " + std::string(std::strerror(text.error())), std::nullopt, false};

    auto parser = parser::core::Parser::create(*text);
    if (!parser) return {"Lexer error: " + parser.error(), std::nullopt, false};
    auto schema = parser->parse();
    // The text is needed again here, to turn the parser's error into a located message.
    if (!schema) return {"Parser error: " + parser::located_error(*text, schema.error()), std::nullopt, false};

    return {"Schema parsed (" + std::to_string(schema->models.size()) + " models) \u2014 regenerating", output_dir_,
            true};
}

}  // namespace brintdb::watcher
