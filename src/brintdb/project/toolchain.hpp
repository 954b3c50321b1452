#pragma once

// Finding the interpreter an authored migration transform runs on: bun then
// node for TypeScript, python3 for Python, each at its configured path or on
// PATH, asked for `--version` and checked against its configured minimum.

#include <filesystem>
#include <string>
#include <string_view>

#include "brintdb/config/records.hpp"
#include "brintdb/error.hpp"

namespace brintdb::toolchain {

// The transform languages that need an interpreter.
enum class TransformLanguage { TypeScript, Python };

struct Interpreter {
    std::string program;  // as run
    std::string version;  // trimmed `--version` output
    std::string key;      // the `[toolchain]` key of the candidate that answered
};

CliResult<Interpreter> resolve(const config::ToolchainConfig& toolchain, const std::filesystem::path& base_dir,
                               TransformLanguage language);

bool version_at_least(std::string_view reported, std::string_view minimum);

}  // namespace brintdb::toolchain
