/*
 * Turns paths, version texts, workspace members and package files into filtered lists, one pass
 * each and in input order. The naming and fingerprint steps share one path splitter, so "a//b" and
 * "a/b/" mean the same path to them. It works on the text alone and never asks the file system, so
 * links and ".." stay unresolved. Several results are views or pointers into the caller's data and
 * are valid only as long as that data is.
 */
#include "brintdb/config/collection_steps.hpp"

#include "brintdb/config/report.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

// A path's components the way the platform's path parser sees them:
// repeated separators count as one, a trailing separator is ignored, and a
// "." yields nothing except at the very start.
struct Components {
    bool rooted = false;
    // Views into the text given to components_of, which must outlive them.
    std::vector<std::string_view> parts;  // "." only as the first part, ".." kept
};

// Examples: "a//b/./c/" gives a, b, c; "./a" gives ".", a; "/./a" is rooted and gives only a.
Components components_of(std::string_view path) {
    Components components;
    components.rooted = path.starts_with('/');
    std::size_t i = 0;
    bool first = true;
    // Running up to and including the size lets the last part, which has no "/" after it, be
    // handled by the same code. An empty path takes one pass and yields no part.
    while (i <= path.size()) {
        const std::size_t slash = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, slash - i);
        if (!part.empty() && (part != "." || (first && !components.rooted))) components.parts.push_back(part);
        if (!part.empty() || slash > 0) first = false;
        i = slash + 1;
    }
    return components;
}

bool is_normal(std::string_view part) { return part != "." && part != ".."; }

// "app/x" equals "app//x/", but differs from "./app/x" and from "/app/x".
bool same_components(const Components& a, const Components& b) { return a.rooted == b.rooted && a.parts == b.parts; }

// The file stem: the name before its last ".", unless that dot is the first character.
std::string_view file_stem(std::string_view name) {
    // "orders.v2.txt" gives "orders.v2", and ".env" stays whole.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

namespace brintdb::naming {

std::string sanitize_segment(std::string_view text) {
    std::string segment;
    bool separator_pending = false;
    for (char c : text) {
        if (!is_ascii_alnum(c)) {
            // The "_" is only remembered here and written once another kept character follows, so
            // none can stand at the end. "My-App  2!" becomes "my_app_2". Bytes of a non-ASCII
            // character are separators too.
            separator_pending = true;
            continue;
        }
        if (separator_pending && !segment.empty()) segment += '_';
        separator_pending = false;
        segment += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return segment;
}

std::optional<std::string> segment_of_component(std::string_view component) {
    std::string segment = sanitize_segment(config::lossy_utf8(component));
    if (segment.empty()) return std::nullopt;
    return segment;
}

std::vector<std::string> collect_segments(const std::filesystem::path& directory) {
    std::vector<std::string> segments;
    for (std::string_view part : components_of(directory.native()).parts) {
        if (!is_normal(part)) continue;
        // A component without an ASCII letter or digit, such as "--", adds no segment rather than
        // an empty one.
        if (auto segment = segment_of_component(part)) segments.push_back(std::move(*segment));
    }
    return segments;
}

std::vector<std::string> app_segments(const std::filesystem::path& schema) {
    const Components components = components_of(schema.native());
    if (components.parts.empty()) return {};  // the root alone, or an empty path: no parent
    // The check above guarantees at least one part, which end() - 1 needs.
    const std::vector<std::string_view> parent(components.parts.begin(), components.parts.end() - 1);

    std::vector<std::string> segments;
    for (std::string_view part : parent) {
        if (!is_normal(part)) continue;
        if (auto segment = segment_of_component(part)) segments.push_back(std::move(*segment));
    }
    const std::string_view name = components.parts.back();
    if (is_normal(name)) {
        const std::string stem = sanitize_segment(config::lossy_utf8(file_stem(name)));
        // The comparison comes after sanitizing, so "Schema.txt" is left out as well. "apps/My
        // Shop/schema.txt" gives apps, my_shop, while "apps/My Shop/orders.txt" gives apps,
        // my_shop, orders.
        if (!stem.empty() && stem != "schema") segments.push_back(stem);
    }
    return segments;
}

std::vector<std::vector<std::string>> collect_app_names(const std::vector<std::filesystem::path>& schemas,
                                                        const std::filesystem::path& schema) {
    const Components own = components_of(schema.native());
    std::vector<std::vector<std::string>> names;
    for (const std::filesystem::path& other : schemas) {
        if (same_components(components_of(other.native()), own)) continue;
        // Added even when it is empty, so each other schema has its own entry.
        names.push_back(app_segments(other));
    }
    return names;
}

}  // namespace brintdb::naming

namespace brintdb::toolchain {

// "v3.11.4rc1" gives 3, 11, 4, 1: whatever is not a digit only separates the runs.
std::vector<std::uint64_t> collect_version_parts(std::string_view version) {
    std::vector<std::uint64_t> parts;
    std::size_t i = 0;
    while (i < version.size()) {
        if (version[i] < '0' || version[i] > '9') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
        std::uint64_t number = 0;
        const auto [ptr, error] = std::from_chars(version.data() + i, version.data() + end, number);
        if (error == std::errc{} && ptr == version.data() + end) parts.push_back(number);
        i = end;
    }
    return parts;
}

}  // namespace brintdb::toolchain

namespace brintdb::cache {

std::vector<std::string_view> collect_package_dirs(const std::vector<std::string>& members) {
    constexpr std::array<std::string_view, 5> kDefaultKinds = {"core", "server", "napi", "pyo3", "ffi"};
    std::vector<std::string_view> selected;
    for (const std::string& member : members) {
        const std::size_t slash = member.rfind('/');
        // A member without "/" is compared whole. The match is exact, so "crates/core" is selected
        // and "crates/my-core" is not.
        const std::string_view last = slash == std::string::npos ? std::string_view(member)
                                                                 : std::string_view(member).substr(slash + 1);
        if (std::find(kDefaultKinds.begin(), kDefaultKinds.end(), last) != kDefaultKinds.end()) {
            // Stores a view of the caller's string, so members must outlive the result.
            selected.push_back(member);
        }
    }
    return selected;
}

}  // namespace brintdb::cache

namespace brintdb::fingerprint {

std::vector<const PackageFile*> collect_source_files(std::span<const PackageFile> files) {
    std::vector<const PackageFile*> selected;
    for (const PackageFile& file : files) {
        // Binding the member to a reference keeps the whole temporary alive for this pass; the
        // views inside it point into file.first.
        const auto& parts = components_of(file.first).parts;
        const bool holds_the_digest =
            parts.size() >= 2 && parts[parts.size() - 2] == "src" && parts.back() == "fingerprint.rs";
        // Hashing the file that holds the digest would make the digest depend on itself. The
        // pointer refers to the caller's element, so files must stay in place while the result is
        // used.
        if (!holds_the_digest) selected.push_back(&file);
    }
    return selected;
}

}  // namespace brintdb::fingerprint
