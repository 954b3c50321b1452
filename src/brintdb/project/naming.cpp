/*
 * Builds app, package and symbol names, and converts package kinds to and from directory names.
 * app_name picks trailing segments of the schema, joins them with underscores and puts the
 * sanitized prefix in front; package_name and symbol_prefix extend a finished app name. A name
 * that is not uniform depends on the sibling schemas, so adding one can change the name of
 * another.
 */
#include "brintdb/project/naming.hpp"

#include <fmt/format.h>

#include "brintdb/project/paths.hpp"

namespace brintdb::naming {

std::string PackageKind::dir() const {
    switch (tag) {
        case Tag::Core: return "core";
        case Tag::Server: return "server";
        case Tag::Napi: return "napi";
        case Tag::Pyo3: return "pyo3";
        case Tag::Ffi: return "ffi";
        case Tag::Wasm: return "wasm";
        case Tag::Transform: return fmt::format("transform-{}-{}", from, to);
        case Tag::Engine: return fmt::format("engine-{}-{}", from, to);
    }
    return "core";
}

namespace {

// An optional "+", then only digits, at least one, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps value below 2^32 before the next multiplication, so 64
        // bits cannot overflow however long the text is.
        if (value > 0xffffffffULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_versions(std::string_view rest) {
    // Exactly one dash is accepted: 1-2 gives 1 and 2, while 12 and 1-2-3 give nothing.
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || rest.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
    auto from = parse_u32(rest.substr(0, dash));
    auto to = parse_u32(rest.substr(dash + 1));
    if (!from || !to) return std::nullopt;
    return std::pair{*from, *to};
}

}  // namespace

// Reads back what dir() writes. Several spellings can lead to one kind, since transform-01-2 also
// gives versions 1 and 2.
std::optional<PackageKind> PackageKind::from_dir(std::string_view name) {
    if (name == "core") return core();
    if (name == "server") return server();
    if (name == "napi") return napi();
    if (name == "pyo3") return pyo3();
    if (name == "ffi") return ffi();
    if (name == "wasm") return wasm();
    if (name.starts_with("transform-")) {
        // 10 is the length of the transform- prefix, as 7 is of engine- below.
        if (auto v = parse_versions(name.substr(10))) return transform(v->first, v->second);
        return std::nullopt;
    }
    if (name.starts_with("engine-")) {
        if (auto v = parse_versions(name.substr(7))) return engine(v->first, v->second);
    }
    return std::nullopt;
}

namespace {

// Compares the last k parts of both lists. k must not exceed own.size(); app_name keeps it below
// that.
bool ends_with_segments(const std::vector<std::string>& list, const std::vector<std::string>& own, std::size_t k) {
    if (list.size() < k) return false;
    return std::equal(own.end() - static_cast<std::ptrdiff_t>(k), own.end(),
                      list.end() - static_cast<std::ptrdiff_t>(k));
}

}  // namespace

std::string app_name(std::string_view prefix, const std::filesystem::path& schema,
                     const std::vector<std::filesystem::path>& siblings, bool uniform) {
    std::vector<std::string> segments = app_segments(schema);
    const auto others = collect_app_names(siblings, schema);

    const auto stem = paths::file_stem(schema);
    const bool stem_is_schema = stem && sanitize_segment(paths::lossy(*stem)) == "schema";
    if (stem_is_schema) {
        for (const auto& other : others) {
            if (other == segments) {
                // Another schema has the same segments, so the file's own stem is added as one
                // more part to tell them apart.
                segments.push_back("schema");
                break;
            }
        }
    }

    std::size_t k = segments.size();
    if (!uniform) {
        // With nothing to differ from, or at most one segment, the last segment is enough.
        if (segments.size() < 2 || others.empty()) {
            k = 1;
        } else {
            k = segments.size();
            // Tries the shortest ending first. With segments billing, api and another schema at
            // shop, api, the ending api collides, so k keeps its full length of 2 and gives
            // billing_api; against shop, web, the ending api is enough.
            for (std::size_t candidate = 1; candidate < segments.size(); ++candidate) {
                bool collides = false;
                for (const auto& other : others) {
                    if (ends_with_segments(other, segments, candidate)) {
                        collides = true;
                        break;
                    }
                }
                if (!collides) {
                    k = candidate;
                    break;
                }
            }
        }
    }

    std::string joined;
    const std::size_t first = segments.size() > k ? segments.size() - k : 0;
    for (std::size_t i = first; i < segments.size(); ++i) {
        if (!joined.empty()) joined += '_';
        joined += segments[i];
    }
    const std::string p = sanitize_segment(prefix);
    std::string name;
    if (!p.empty() && !joined.empty()) {
        name = p + "_" + joined;
    } else if (!p.empty()) {
        name = p;
    } else if (!joined.empty()) {
        name = joined;
    } else {
        name = "app";
    }
    // The app fallback keeps name from being empty, so front() is valid. A leading digit gets a
    // prefix: 3d_api becomes app_3d_api.
    if (name.front() >= '0' && name.front() <= '9') return "app_" + name;
    return name;
}

std::string package_name(std::string_view app, const PackageKind& kind) {
    return fmt::format("{}-{}", app, kind.dir());
}

std::string symbol_prefix(std::string_view app) {
    std::string out(app);
    for (char& c : out) {
        if (c == '-') c = '_';
    }
    return out + "_";
}

}  // namespace brintdb::naming
