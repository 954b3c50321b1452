/*
 * Reads whole files and finds programs for the test suites, using the standard library alone and
 * reporting a miss as an empty result.
 */
#include "files.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace brintdb::testkit {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<fs::path> find_tool(const std::string& name) {
    std::vector<fs::path> dirs;
    // An unset PATH is skipped, as no string can be built from null; "/a:/b" is searched as /a,
    // then /b.
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        std::string dir;
        while (std::getline(ss, dir, ':')) dirs.emplace_back(dir);
    }
    if (const char* home = std::getenv("HOME")) dirs.emplace_back(fs::path(home) / ".cargo/bin");
    for (const auto& dir : dirs)
        if (fs::exists(dir / name)) return dir / name;
    return std::nullopt;
}

}  // namespace brintdb::testkit
