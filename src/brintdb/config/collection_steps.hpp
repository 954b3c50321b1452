#pragma once

// The single-pass list steps behind app naming, the cache workspace's
// default members, interpreter version checks and the source fingerprint.
// Each keeps the order of its input; the selecting steps return references
// to the caller's items.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brintdb::naming {

// ASCII letters lower-cased and kept, ASCII digits kept, every run of other
// characters between two kept ones written as one "_"; runs at either end dropped.
std::string sanitize_segment(std::string_view text);

// The segment of one path component, or nothing when it sanitizes to empty.
std::optional<std::string> segment_of_component(std::string_view component);

// The segments of a directory's ordinary name components, in path order: a
// root, "." and ".." (never resolved) are skipped.
std::vector<std::string> collect_segments(const std::filesystem::path& directory);

// The segments of a schema's directory, then its sanitized file stem unless
// that is empty or "schema".
std::vector<std::string> app_segments(const std::filesystem::path& schema);

// The app segments of every schema of the project other than `schema`
// (paths compared component by component), in input order.
std::vector<std::vector<std::string>> collect_app_names(const std::vector<std::filesystem::path>& schemas,
                                                        const std::filesystem::path& schema);

}  // namespace brintdb::naming

namespace brintdb::toolchain {

// The runs of ASCII digits of a version text as numbers; a run too large for
// 64 bits is skipped.
std::vector<std::uint64_t> collect_version_parts(std::string_view version);

}  // namespace brintdb::toolchain

namespace brintdb::cache {

// The workspace members whose last "/"-separated part names a core, server,
// napi, pyo3 or ffi package.
std::vector<std::string_view> collect_package_dirs(const std::vector<std::string>& members);

}  // namespace brintdb::cache

namespace brintdb::fingerprint {

// A generated package file: its relative path ("/"-separated) and content.
using PackageFile = std::pair<std::string, std::string>;

// The files that enter the digest: all but those whose path ends, component
// by component, with src/fingerprint.rs — the file that holds the digest.
std::vector<const PackageFile*> collect_source_files(std::span<const PackageFile> files);

}  // namespace brintdb::fingerprint
