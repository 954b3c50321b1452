#pragma once

// App, package and C-symbol names. An app name starts with the sanitized
// project id and keeps as many trailing path segments of its schema as it
// needs to differ from the project's other schemas. Pure: the sibling
// schemas are passed in. sanitize_segment and app_segments live with the
// collection steps in config/collection_steps.hpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brintdb/config/collection_steps.hpp"

namespace brintdb::naming {

struct PackageKind {
    enum class Tag { Core, Server, Napi, Pyo3, Ffi, Wasm, Transform, Engine };
    Tag tag = Tag::Core;
    // The versions of a transform or engine package; zero otherwise.
    std::uint32_t from = 0;
    std::uint32_t to = 0;

    static PackageKind core() { return {Tag::Core}; }
    static PackageKind server() { return {Tag::Server}; }
    static PackageKind napi() { return {Tag::Napi}; }
    static PackageKind pyo3() { return {Tag::Pyo3}; }
    static PackageKind ffi() { return {Tag::Ffi}; }
    static PackageKind wasm() { return {Tag::Wasm}; }
    static PackageKind transform(std::uint32_t from, std::uint32_t to) { return {Tag::Transform, from, to}; }
    static PackageKind engine(std::uint32_t from, std::uint32_t to) { return {Tag::Engine, from, to}; }

    // "core", ..., "transform-{from}-{to}", "engine-{from}-{to}".
    std::string dir() const;
    static std::optional<PackageKind> from_dir(std::string_view name);

    friend bool operator==(const PackageKind&, const PackageKind&) = default;
};

std::string app_name(std::string_view prefix, const std::filesystem::path& schema,
                     const std::vector<std::filesystem::path>& siblings, bool uniform);
// "{app}-{kind dir}".
std::string package_name(std::string_view app, const PackageKind& kind);
// The app name with "-" as "_", then "_".
std::string symbol_prefix(std::string_view app);

}  // namespace brintdb::naming
