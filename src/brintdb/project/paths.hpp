#pragma once

// Path handling with the component model the project and cache rules are
// written in: a root, "." only at the start of a relative path, "..", and
// normal names. Repeated and trailing slashes carry no meaning, so a//b and
// a/b/ both equal a/b. std::filesystem::path iterates differently (an empty
// trailing element, "." kept anywhere), hence these helpers.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::paths {

using std::filesystem::path;

struct Component {
    enum class Kind { Root, Current, Parent, Normal };
    Kind kind;
    std::string text;  // the name of a Normal component

    friend bool operator==(const Component&, const Component&) = default;
};

std::vector<Component> components(const path& p);

// Component-wise equality, prefix test and removal, and order (each name by its bytes).
bool equal(const path& a, const path& b);
bool starts_with(const path& p, const path& base);
std::optional<path> strip_prefix(const path& p, const path& base);
std::strong_ordering compare(const path& a, const path& b);
bool less(const path& a, const path& b);

// The path without its last component; none for a root alone or an empty
// path, and the empty path for a bare name.
std::optional<path> parent(const path& p);
// The last component when it is a normal name.
std::optional<std::string> file_name(const path& p);
// The file name without its last extension; a name whose only dot is its
// first character is its own stem and has no extension.
std::optional<std::string> file_stem(const path& p);
std::optional<std::string> extension(const path& p);

// Rebuilt from its components without touching the file system.
path normalize_lexically(const path& p);
// Joined to the working directory when relative, then normalized; unchanged
// when the working directory cannot be read.
path absolutize(const path& p);
// Every symbolic link resolved; the absolutized path when that fails.
path canonical_form(const path& p);
// The canonical form of the nearest ancestor that has one, with the rest of
// the path appended; the path unchanged when none has.
path canonicalize_lenient(const path& p);

std::optional<path> current_dir();
// HOME when set and not empty, else the account database's home directory.
std::optional<path> home_dir();

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string lossy(const path& p);
// The normal components (".." written as "..") joined with "/".
std::string slash_joined(const path& p);

// Whether the file system reports an entry, following symbolic links.
bool exists(const path& p);
bool is_regular_file(const path& p);

std::uint64_t fnv1a64(std::string_view bytes);
std::string hex16(std::uint64_t value);

}  // namespace brintdb::paths
