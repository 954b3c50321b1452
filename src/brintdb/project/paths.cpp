/*
 * Handles paths as lists of components rather than as raw text, and adds the file-system queries
 * and hashing that other code builds on. components is the base: the comparison, prefix, parent
 * and name functions split their input with it, so repeated or trailing slashes and inner dots do
 * not matter. from_components turns a list back into a path. Splitting and comparing never touch
 * the disk, whereas the canonical functions call realpath and the existence tests call stat.
 */
#include "brintdb/project/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "brintdb/config/report.hpp"

namespace brintdb::paths {

// For /a//./b/ the result is Root, a, b; for ./a it is Current, a. A .. stays as Parent, because
// cancelling it could name another directory when a symbolic link precedes it.
std::vector<Component> components(const path& p) {
    const std::string& text = p.native();
    std::vector<Component> out;
    std::size_t i = 0;
    if (text.starts_with('/')) {
        out.push_back({Component::Kind::Root, {}});
        i = 1;
    }
    bool first = true;
    while (i <= text.size()) {
        const std::size_t slash = std::min(text.find('/', i), text.size());
        const std::string_view part = std::string_view(text).substr(i, slash - i);
        if (part == ".") {
            // Only a leading "." of a relative path survives.
            if (first && out.empty()) out.push_back({Component::Kind::Current, {}});
        } else if (part == "..") {
            out.push_back({Component::Kind::Parent, {}});
        } else if (!part.empty()) {
            out.push_back({Component::Kind::Normal, std::string(part)});
        }
        if (!part.empty()) first = false;
        i = slash + 1;
    }
    return out;
}

namespace {

path from_components(std::vector<Component>::const_iterator begin, std::vector<Component>::const_iterator end) {
    path out;
    for (auto it = begin; it != end; ++it) {
        switch (it->kind) {
            case Component::Kind::Root: out = "/"; break;
            case Component::Kind::Current: out /= "."; break;
            case Component::Kind::Parent: out /= ".."; break;
            case Component::Kind::Normal: out /= it->text; break;
        }
    }
    return out;
}

int kind_rank(Component::Kind kind) {
    switch (kind) {
        case Component::Kind::Root: return 0;
        case Component::Kind::Current: return 1;
        case Component::Kind::Parent: return 2;
        case Component::Kind::Normal: return 3;
    }
    return 3;
}

}  // namespace

bool equal(const path& a, const path& b) { return components(a) == components(b); }

bool starts_with(const path& p, const path& base) {
    const auto whole = components(p);
    const auto prefix = components(base);
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// Matches whole components: /a/b is no prefix of /a/bc. Equal paths leave an empty path, which
// differs from the nullopt of a mismatch.
std::optional<path> strip_prefix(const path& p, const path& base) {
    const auto whole = components(p);
    const auto prefix = components(base);
    if (prefix.size() > whole.size() || !std::equal(prefix.begin(), prefix.end(), whole.begin())) return std::nullopt;
    return from_components(whole.begin() + static_cast<std::ptrdiff_t>(prefix.size()), whole.end());
}

// Compares part by part, so a/b comes before a.b, although plain text comparison would put the dot
// before the slash. If one path is a prefix of the other, the shorter comes first.
std::strong_ordering compare(const path& a, const path& b) {
    const auto left = components(a);
    const auto right = components(b);
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = kind_rank(left[i].kind) <=> kind_rank(right[i].kind); c != 0) return c;
        if (int c = left[i].text.compare(right[i].text); c != 0) {
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        }
    }
    return left.size() <=> right.size();
}

bool less(const path& a, const path& b) { return compare(a, b) < 0; }

// A single name such as a has an empty path as its parent; only an empty path or the bare root has
// none.
std::optional<path> parent(const path& p) {
    const auto parts = components(p);
    if (parts.empty() || parts.back().kind == Component::Kind::Root) return std::nullopt;
    return from_components(parts.begin(), parts.end() - 1);
}

std::optional<std::string> file_name(const path& p) {
    const auto parts = components(p);
    if (parts.empty() || parts.back().kind != Component::Kind::Normal) return std::nullopt;
    return parts.back().text;
}

std::optional<std::string> file_stem(const path& p) {
    auto name = file_name(p);
    if (!name) return std::nullopt;
    const std::size_t dot = name->rfind('.');
    // A dot at the start does not begin an extension: .env is its own stem, and a.tar.gz has the
    // stem a.tar.
    if (dot == std::string::npos || dot == 0) return name;
    return name->substr(0, dot);
}

std::optional<std::string> extension(const path& p) {
    auto name = file_name(p);
    if (!name) return std::nullopt;
    const std::size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

path normalize_lexically(const path& p) {
    std::vector<Component> kept;
    for (Component& part : components(p)) {
        switch (part.kind) {
            case Component::Kind::Root: kept.push_back(std::move(part)); break;
            case Component::Kind::Current: break;
            case Component::Kind::Parent:
                // Only a name can be cancelled. A .. with no name left before it is dropped:
                // /a/../../b gives /b.
                if (!kept.empty() && kept.back().kind == Component::Kind::Normal) kept.pop_back();
                break;
            case Component::Kind::Normal: kept.push_back(std::move(part)); break;
        }
    }
    return from_components(kept.begin(), kept.end());
}

std::optional<path> current_dir() {
    std::error_code ec;
    path cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return cwd;
}

path absolutize(const path& p) {
    if (p.is_absolute()) return normalize_lexically(p);
    auto cwd = current_dir();
    // Without a working directory the path comes back as it was, still relative.
    if (!cwd) return p;
    return normalize_lexically(*cwd / p);
}

namespace {

std::optional<path> canonicalize(const path& p) {
    // realpath needs an existing path, which is the rule wanted here.
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    path out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace

path canonical_form(const path& p) {
    // Dots are removed before links are resolved, so a/link/../b means a/b wherever link leads. A
    // path that does not exist keeps its absolute form.
    path absolute = absolutize(p);
    if (auto canonical = canonicalize(absolute)) return *canonical;
    return absolute;
}

// Resolves the longest existing leading part and appends the rest. For /w/new/x where only /w
// exists, /w/new fails, /w is resolved and new/x is put back.
path canonicalize_lenient(const path& p) {
    if (auto canonical = canonicalize(p)) return *canonical;
    std::optional<path> ancestor = parent(p);
    while (ancestor) {
        // The empty parent of a bare name stands for the working directory.
        const path probe = ancestor->empty() ? path(".") : *ancestor;
        if (auto canonical = canonicalize(probe)) {
            auto rest = strip_prefix(p, *ancestor);
            return rest ? *canonical / *rest : *canonical;
        }
        ancestor = parent(*ancestor);
    }
    return p;
}

std::optional<path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return path(home);
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    if (result->pw_dir == nullptr || *result->pw_dir == '\0') return std::nullopt;
    return path(result->pw_dir);
}

std::string lossy(const path& p) { return config::lossy_utf8(p.native()); }

// The root and a leading dot vanish, so /a/b, ./a/b and a/b give the same text.
std::string slash_joined(const path& p) {
    std::string out;
    for (const Component& part : components(p)) {
        std::string_view text;
        switch (part.kind) {
            case Component::Kind::Root:
            case Component::Kind::Current: continue;
            case Component::Kind::Parent: text = ".."; break;
            case Component::Kind::Normal: text = part.text; break;
        }
        if (!out.empty()) out += '/';
        out += config::lossy_utf8(text);
    }
    return out;
}

bool exists(const path& p) {
    struct stat info{};
    // stat follows links, so a dangling link counts as missing, and so does a path that cannot be
    // examined.
    return ::stat(p.c_str(), &info) == 0;
}

bool is_regular_file(const path& p) {
    struct stat info{};
    return ::stat(p.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The XOR comes before the multiplication, and overflow wraps modulo 2^64 as unsigned arithmetic
// does. Derived project ids and package fingerprints rest on this value, so a change here changes
// them.
std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Pads with zeros to a fixed width: 255 gives 00000000000000ff.
std::string hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

}  // namespace brintdb::paths
