#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brintdb::testkit {

struct RunOptions {
    // Working directory of the child; a fresh temporary directory when empty.
    std::filesystem::path cwd;
    // Variables set (or, with std::nullopt, removed) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> env;
    // Text fed to the child's standard input; with std::nullopt stdin is /dev/null.
    std::optional<std::string> stdin_text;
    // The child is killed (and the run reported as timed out) after this long.
    std::chrono::milliseconds timeout{std::chrono::minutes(5)};
};

struct RunResult {
    // The exit status; -1 when the child died of a signal (see `signal`).
    int status = -1;
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs `program` with `args` (argv[1..]) and collects everything it writes.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

}  // namespace brintdb::testkit
