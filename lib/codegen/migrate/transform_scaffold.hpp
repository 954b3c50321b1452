#pragma once

// The body of an authored transform scaffold, in Rust, TypeScript or Python:
// a branch for each model whose changes need an authored value, returning
// the row as it is until the developer writes the change, and the
// fall-through for every other model. TypeScript and Python scaffolds also
// import the typed models of both versions and hand the function to the
// bridge.

#include <cstdint>
#include <string>
#include <vector>

namespace brintdb::codegen::escape {

std::string rust_transform_scaffold(const std::vector<std::string>& models);
std::string typescript_transform_scaffold(const std::vector<std::string>& models, std::uint32_t from,
                                          std::uint32_t to);
std::string python_transform_scaffold(const std::vector<std::string>& models, std::uint32_t from, std::uint32_t to);

}  // namespace brintdb::codegen::escape
