#pragma once

// Runs a program on a pseudo-terminal through pty_run.py and types keys.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace brintdb::testkit {

struct PtyOptions {
    std::vector<std::string> keys;  // each written after a short pause
    std::optional<std::string> wait;  // text to see before the first key
    bool stdout_pipe = false;
    bool stderr_pipe = false;
    bool stdin_null = false;
    bool hangup = false;  // close the terminal after the keys
    std::map<std::string, std::optional<std::string>> env;
    std::filesystem::path cwd;
};

struct PtyResult {
    int status = -1;
    std::string terminal;  // what the terminal showed
    std::string out;       // standard output when piped
    std::string err;       // standard error when piped
    std::string failure;   // the driver's own trouble, if any
};

inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline PtyResult run_on_pty(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const PtyOptions& options = {}) {
    std::vector<std::string> driver{(source_dir() / "tests/cli/pty_run.py").string()};
    for (const auto& key : options.keys) {
        driver.push_back("--key");
        driver.push_back(hex(key));
    }
    if (options.wait) {
        driver.push_back("--wait");
        driver.push_back(*options.wait);
    }
    if (options.stdout_pipe) driver.push_back("--stdout-pipe");
    if (options.stderr_pipe) driver.push_back("--stderr-pipe");
    if (options.stdin_null) driver.push_back("--stdin-null");
    if (options.hangup) driver.push_back("--hangup");
    driver.push_back("--");
    driver.push_back(program.string());
    driver.insert(driver.end(), args.begin(), args.end());

    RunOptions run;
    run.env = options.env;
    run.cwd = options.cwd;
    std::vector<std::string> argv{"python3"};
    argv.insert(argv.end(), driver.begin(), driver.end());
    auto result = run_program("/usr/bin/env", argv, run);
    PtyResult out;
    if (result.status != 0) {
        out.failure = "driver failed: " + result.err;
        return out;
    }
    auto json = nlohmann::json::parse(result.out, nullptr, false);
    if (json.is_discarded()) {
        out.failure = "driver printed no JSON: " + result.out;
        return out;
    }
    out.status = json["status"].get<int>();
    out.terminal = json["pty"].get<std::string>();
    out.out = json["stdout"].get<std::string>();
    out.err = json["stderr"].get<std::string>();
    return out;
}

}  // namespace brintdb::testkit
