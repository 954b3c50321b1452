#include "brintdb/commands/lsp.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace brintdb::commands::lsp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kServerName = "brintdb-lsp";

bool names_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The server shipped in the same directory as this program, else the one a
// source build puts in the folder beside this program's: there each program
// is built in a folder named after it (`src/brintdb/brintdb` and
// `src/brintdb-lsp/brintdb-lsp`).
std::optional<fs::path> sibling_server() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_parent_path()) return std::nullopt;
    const fs::path dir = self.parent_path();
    if (fs::path beside = dir / kServerName; names_regular_file(beside)) return beside;
    if (dir.filename() != "brintdb") return std::nullopt;
    if (fs::path built = dir.parent_path() / kServerName / kServerName; names_regular_file(built)) return built;
    return std::nullopt;
}

// The first PATH entry holding the server; an empty entry is the working directory.
std::optional<fs::path> server_on_path() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        fs::path candidate = entry.empty() ? fs::path(kServerName) : fs::path(entry) / kServerName;
        if (names_regular_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

CliResult<fs::path> choose_server(const std::optional<fs::path>& server_path) {
    if (server_path) {
        if (names_regular_file(*server_path)) return *server_path;
        return fail(CliError::Message("--server-path '" + server_path->string() + "' does not exist"));
    }
    if (auto sibling = sibling_server()) return *sibling;
    if (auto found = server_on_path()) return *found;
    return fail(CliError::Message(
        "the BrintDB language server ('" + std::string(kServerName) +
        "') was not found next to `brintdb` or on PATH.\n"
        "It ships alongside the `brintdb` CLI — reinstall from a release archive, build it with "
        "`make install` or `cmake --build <build-dir> --target brintdb-lsp`, or pass `--server-path <path>`."));
}

}  // namespace

CliResult<> run(Commands::Lsp options) {
    auto server = choose_server(options.server_path);
    if (!server) return fail(std::move(server.error()));

    const std::string program = server->string();
    std::vector<std::string> arguments;
    arguments.reserve(options.args.size() + 1);
    arguments.push_back(program);
    for (auto& arg : options.args) arguments.push_back(std::move(arg));
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& arg : arguments) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The environment, working directory and standard streams pass on as they are.
    ::execv(program.c_str(), argv.data());
    const int error = errno;
    return fail(CliError::Message("failed to launch '" + program + "': " + std::strerror(error)));
}

}  // namespace brintdb::commands::lsp
