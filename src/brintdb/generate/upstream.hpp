#pragma once

// What a generate run asks of the project and build-cache modules: the
// fingerprint digest, the app name and the cache home, in the terms the
// writers use.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brintdb/error.hpp"
#include "brintdb/generate/context.hpp"

namespace brintdb::generate {

// 16 lower-case hex digits over the files in sorted path order; any
// src/fingerprint.rs is left out.
std::string compute_fingerprint(const std::vector<PackageFile>& files);

// The name recorded in a build-cache member, when it has one.
std::optional<std::string> recorded_app_name(const std::filesystem::path& member_dir);

// The app name of a schema that has no build-cache member: as if it belonged
// to a project whose id is "local".
std::string local_app_name(const std::filesystem::path& schema);

std::string symbol_prefix_of(std::string_view app_name);

// The build-cache home when the path lies inside it.
CliResult<std::optional<std::filesystem::path>> cache_home_containing(const std::filesystem::path& p);

}  // namespace brintdb::generate
