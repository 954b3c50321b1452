#pragma once

// The fixed parts of the two packages every app has in the build cache: the
// core package's manifest and library, the line that names an in-tree copy
// of it, and the server package's manifest.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <codegen/gen_config.hpp>

#include "brintdb/error.hpp"

namespace brintdb::generate {

struct CorePackage {
    // (Cargo.toml, the manifest) then (src/lib.rs, the library text unchanged).
    static std::vector<std::pair<std::string_view, std::string>> files(std::string_view package_name,
                                                                       const codegen::GenConfig& config,
                                                                       std::string library);
    // brintdb_core = { package = "...", path = "..." }, no line end.
    static std::string dep_line(std::string_view package_name, const std::filesystem::path& path);
};

struct ServerPackage {
    static std::string cargo_toml(std::string_view server_name, std::string_view core_name);
};

// A TOML basic string: quotes around the value, with backslash, quote, tab,
// line feed and carriage return escaped and everything else copied.
std::string toml_basic_string(std::string_view value);

// "{app}-{dir}", refused unless every character is an ASCII letter, digit,
// "-" or "_": the name goes into a manifest, where anything else would break
// the file or the package.
CliResult<std::string> checked_package_name(std::string_view app, std::string_view dir);

}  // namespace brintdb::generate
