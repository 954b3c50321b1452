#include "brintdb/generate/upstream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "brintdb/config/collection_steps.hpp"
#include "brintdb/generate/files.hpp"

namespace brintdb::generate {

namespace fs = std::filesystem;

namespace {

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string trimmed(std::string text) {
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

std::optional<fs::path> cache_home() {
    if (const char* home = std::getenv("BRINTDB_HOME"); home != nullptr && *home != '\0') return fs::path(home);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home) / ".brintdb";
    return std::nullopt;
}

// Absolute against the working directory, then with "." and ".." folded.
fs::path normalised(const fs::path& p) {
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (ec) absolute = p;
    return absolute.lexically_normal();
}

bool component_prefix(const fs::path& p, const fs::path& base) {
    auto it = p.begin();
    for (const auto& part : base) {
        if (part.empty()) continue;  // a trailing separator
        while (it != p.end() && it->empty()) ++it;
        if (it == p.end() || *it != part) return false;
        ++it;
    }
    return true;
}

}  // namespace

std::string compute_fingerprint(const std::vector<PackageFile>& files) {
    std::vector<const PackageFile*> kept = fingerprint::collect_source_files(files);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const PackageFile* a, const PackageFile* b) { return a->first < b->first; });
    // Each content is preceded by its length, so bytes cannot move between
    // one file's end and the next file's path without changing the digest.
    std::string stream;
    for (const PackageFile* file : kept) {
        stream += file->first;
        stream += '\0';
        stream += std::to_string(file->second.size());
        stream += '\0';
        stream += file->second;
    }
    return fmt::format("{:016x}", fnv1a64(stream));
}

std::optional<std::string> recorded_app_name(const fs::path& member_dir) {
    auto text = read_text(member_dir / "app-name");
    if (!text) return std::nullopt;
    std::string name = trimmed(std::move(*text));
    if (name.empty()) return std::nullopt;
    return name;
}

std::string local_app_name(const fs::path&) { return "local"; }

std::string symbol_prefix_of(std::string_view app_name) {
    std::string out(app_name);
    std::replace(out.begin(), out.end(), '-', '_');
    return out + "_";
}

CliResult<std::optional<fs::path>> cache_home_containing(const fs::path& p) {
    auto home = cache_home();
    if (!home) return fail(CliError::Config("cannot find the BrintDB home: neither BRINTDB_HOME nor HOME is set"));
    fs::path normal_home = normalised(*home);
    if (component_prefix(normalised(p), normal_home)) return std::optional<fs::path>(normal_home);
    return std::optional<fs::path>();
}

}  // namespace brintdb::generate
