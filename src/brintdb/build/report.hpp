#pragma once

// The record of a finished build: what was compiled, for which triple, and
// where delivery copied it; its JSON form and the single-artifact lookup.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "brintdb/build/execute.hpp"
#include "brintdb/error.hpp"

namespace brintdb::driver {

enum class Profile { Debug, Release };

struct Artifact {
    std::string package;
    std::string kind;  // the package kind's directory name
    TargetKind target_kind = TargetKind::Bin;
    std::filesystem::path path;
    std::string triple;
};

struct Delivery {
    std::string kind;
    TargetKind target_kind = TargetKind::Bin;
    std::filesystem::path from;
    std::filesystem::path to;
};

struct BuildReport {
    std::uint32_t version = 1;
    std::filesystem::path project;
    std::filesystem::path app;
    Profile profile = Profile::Release;
    std::vector<Artifact> artifacts;
    std::vector<Delivery> delivered;

    CliResult<std::string> to_json() const;
    CliResult<std::filesystem::path> print_artifact(const std::string& kind_text) const;
    std::string artifact_listing() const;
};

}  // namespace brintdb::driver
