// The list steps that the layout classifiers and the schema differ are
// built from. Names are compared as exact byte strings; a name's position
// is the index of its first occurrence in its list.
#pragma once

#include <migrations/schema_change.hpp>

#include <map>
#include <string>
#include <vector>

namespace brintdb::migrations {

// Every name of `a` that `b` does not contain, in a's order (a repeated
// name of `a` is judged, and copied, once per occurrence).
std::vector<std::string> list_names_not_in(const std::vector<std::string>& a,
                                           const std::vector<std::string>& b);

// The names of `old_names` that `new_names` holds at another position, in
// old order.
std::vector<std::string> moved_names(const std::vector<std::string>& old_names,
                                     const std::vector<std::string>& new_names);

// The names of old pairs whose first same-named new pair has another type.
std::vector<std::string> retyped_fields(const StructLayout& old_layout,
                                        const StructLayout& new_layout);

std::vector<std::string> layout_names(const StructLayout& layout);

// The keys of `a` that `b` lacks, ascending.
template <typename A, typename B>
std::vector<std::string> names_only_in(const std::map<std::string, A>& a,
                                       const std::map<std::string, B>& b) {
    std::vector<std::string> names;
    for (const auto& [name, value] : a) {
        if (!b.contains(name)) names.push_back(name);
    }
    return names;
}

}  // namespace brintdb::migrations
