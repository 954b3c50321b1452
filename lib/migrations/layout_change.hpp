// How an ordered list of names changed: the variants of an enum, or the
// fields of a struct (with their type texts). Decides whether an enum or
// struct change is breaking and whether its hop needs an authored answer.
#pragma once

#include <migrations/schema_change.hpp>

#include <string>
#include <variant>
#include <vector>

namespace brintdb::migrations {

struct LayoutChange {
    struct Unchanged { bool operator==(const Unchanged&) const = default; };
    // Only names added, all after the old names.
    struct Append {
        std::vector<std::string> names;
        bool operator==(const Append&) const = default;
    };
    // One name replaced by another at the same position.
    struct Rename {
        std::string from;
        std::string to;
        bool operator==(const Rename&) const = default;
    };
    // Names kept but moved; an insertion before old names moves them.
    struct Reorder {
        std::vector<std::string> names;
        bool operator==(const Reorder&) const = default;
    };
    struct Remove {
        std::vector<std::string> names;
        bool operator==(const Remove&) const = default;
    };
    // Struct fields kept by name whose type text changed.
    struct Retype {
        std::vector<std::string> names;
        bool operator==(const Retype&) const = default;
    };

    std::variant<Unchanged, Append, Rename, Reorder, Remove, Retype> value;

    bool operator==(const LayoutChange&) const = default;
};

LayoutChange classify_positional(const std::vector<std::string>& old_names,
                                 const std::vector<std::string>& new_names);

LayoutChange classify_layout(const StructLayout& old_layout, const StructLayout& new_layout);

struct StructChangeClass {
    bool breaking = false;
    bool authored = false;
    bool operator==(const StructChangeClass&) const = default;
};

StructChangeClass classify_struct_change(const StructLayout& old_layout,
                                         const StructLayout& new_layout);

}  // namespace brintdb::migrations
