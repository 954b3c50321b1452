#pragma once

// A generated cargo package of the migration tools (a transformer or an
// engine hop): its name, its manifest and its source files. The generators
// return it as text; the migrate commands write it into the build cache.

#include <string>
#include <utility>
#include <vector>

namespace brintdb::codegen {

struct GeneratedPackage {
    // The cargo package name; the executable bears it too.
    std::string name;
    // The whole text of `Cargo.toml`, which is not among `files`.
    std::string manifest;
    // (path relative to the package directory with `/` separators, text), in writing order.
    std::vector<std::pair<std::string, std::string>> files;

    bool operator==(const GeneratedPackage&) const = default;
};

}  // namespace brintdb::codegen
