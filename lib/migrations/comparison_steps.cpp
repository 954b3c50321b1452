/*
 * These comparisons are linear searches over vectors, so each result follows the order of its
 * first argument. first_position gives list_names_not_in its membership test and moved_names its
 * index test, while retyped_fields searches name and type pairs itself. The functions keep no
 * state between calls.
 */
#include <migrations/comparison_steps.hpp>

#include <algorithm>

namespace brintdb::migrations {
namespace {

// The result is signed so that -1 can mark an absent name; callers test for a negative value
// before using it as an index.
std::ptrdiff_t first_position(const std::vector<std::string>& names, const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : it - names.begin();
}

}  // namespace

std::vector<std::string> list_names_not_in(const std::vector<std::string>& a,
                                           const std::vector<std::string>& b) {
    std::vector<std::string> out;
    for (const auto& name : a) {
        if (first_position(b, name) < 0) out.push_back(name);
    }
    return out;
}

std::vector<std::string> moved_names(const std::vector<std::string>& old_names,
                                     const std::vector<std::string>& new_names) {
    std::vector<std::string> out;
    for (const auto& name : old_names) {
        auto new_position = first_position(new_names, name);
        // Positions are absolute, so dropping an early name moves all later ones: from {a, b, c}
        // to {b, c}, both b and c count as moved.
        if (new_position >= 0 && new_position != first_position(old_names, name)) {
            out.push_back(name);
        }
    }
    return out;
}

std::vector<std::string> retyped_fields(const StructLayout& old_layout,
                                        const StructLayout& new_layout) {
    std::vector<std::string> out;
    for (const auto& [name, type_text] : old_layout) {
        auto match = std::find_if(new_layout.begin(), new_layout.end(),
                                  [&](const auto& pair) { return pair.first == name; });
        if (match != new_layout.end() && match->second != type_text) out.push_back(name);
    }
    return out;
}

std::vector<std::string> layout_names(const StructLayout& layout) {
    std::vector<std::string> names;
    names.reserve(layout.size());
    for (const auto& pair : layout) names.push_back(pair.first);
    return names;
}

}  // namespace brintdb::migrations
