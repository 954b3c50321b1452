#pragma once

// Generated manifests name the runtime packages by registry version; the
// build cache must resolve those names to the runtime that ships with this
// program, never to a public registry where anyone may publish them.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brintdb/error.hpp"

namespace brintdb::driver {

struct RuntimePackage {
    std::string name;
    std::filesystem::path dir;
};

// BRINTDB_RUNTIME_DIR when set, else the runtime installed beside the
// program, else the source tree's runtime/ of a development build.
CliResult<std::filesystem::path> runtime_dir();

// The packages of the runtime folder, by name.
CliResult<std::vector<RuntimePackage>> runtime_packages(const std::filesystem::path& dir);

// The `[patch.crates-io]` text pointing every runtime package at its folder.
std::string patch_config(const std::vector<RuntimePackage>& packages);

// A refusal text when any runtime package in the resolved metadata comes
// from somewhere other than a path inside `dir`.
std::optional<std::string> foreign_runtime_package(const nlohmann::json& metadata, const std::filesystem::path& dir,
                                                   const std::vector<RuntimePackage>& packages);

// Starts the cache's Cargo.lock from the runtime folder's, on every build:
// cargo keeps the versions a lock names, so generated packages compile the
// crates the runtime was tested with, whatever a registry published since,
// and a package kind added to an existing cache gets them too (cargo drops
// from its lock what a build does not use).
CliResult<> seed_lock(const std::filesystem::path& cache_root, const std::filesystem::path& runtime);

// Writes `<cache_root>/.cargo/config.toml`, seeds the lock, and checks with `cargo metadata`
// that every runtime package resolves inside the runtime folder.
CliResult<> pin_runtime(const std::filesystem::path& cache_root);

}  // namespace brintdb::driver
