// Re-reads and re-parses a schema after a change. It only says whether the
// schema parses; the caller decides what to run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brintdb::watcher {

struct RegenerationResult {
    std::string message;
    std::optional<std::filesystem::path> output_dir;  // present only on success
    bool success = false;
};

class SchemaRegenerator {
public:
    SchemaRegenerator(std::filesystem::path schema_path, std::filesystem::path output_dir)
        : schema_path_(std::move(schema_path)), output_dir_(std::move(output_dir)) {}

    // Never fails: every problem is a result with `success` false.
    RegenerationResult regenerate() const;

private:
    std::filesystem::path schema_path_;
    std::filesystem::path output_dir_;
};

}  // namespace brintdb::watcher
