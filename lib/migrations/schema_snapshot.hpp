// The flat migration view of one schema version that the differ compares.
// The migrate commands build it from a parsed schema; everything in it is
// an owned copy, and names are the schema's identifiers as declared.
#pragma once

#include <migrations/schema_change.hpp>
#include <migrations/simple_type.hpp>

#include <string>
#include <vector>

namespace brintdb::migrations {

struct ConstraintSnapshot {
    std::string name;
    std::vector<std::string> params;  // argument texts, in written order
    bool operator==(const ConstraintSnapshot&) const = default;
};

struct FieldSnapshot {
    std::string name;
    SimpleType field_type;
    // `T?`, an optional struct or an optional reference.
    bool nullable = false;
    bool unique = false;   // marker '&'
    bool indexed = false;  // marker '^'
    std::string index_type = "Hash";  // "Hash" or "BTree", whether indexed or not
    std::vector<ConstraintSnapshot> constraints;
    // The enums and structs the type reaches (through arrays, nullable
    // wrappers and, transitively, struct fields), each once, first met first.
    std::vector<std::string> type_refs;
    bool operator==(const FieldSnapshot&) const = default;
};

struct ModelSnapshot {
    std::string name;
    std::vector<FieldSnapshot> fields;
    // One list of field names per `@index(...)` directive, as written.
    std::vector<std::vector<std::string>> composite_indexes;
    bool operator==(const ModelSnapshot&) const = default;
};

struct EnumSnapshot {
    std::string name;
    std::vector<std::string> variants;
    bool operator==(const EnumSnapshot&) const = default;
};

struct StructSnapshot {
    std::string name;
    std::vector<FieldSnapshot> fields;
    bool operator==(const StructSnapshot&) const = default;
};

struct SchemaSnapshot {
    std::vector<ModelSnapshot> models;
    std::vector<EnumSnapshot> enums;
    std::vector<StructSnapshot> structs;
    bool operator==(const SchemaSnapshot&) const = default;
};

// The field's SimpleType text, with "?" when it is nullable.
std::string field_type_text(const FieldSnapshot& field);

// (name, field_type_text) per field, in declared order.
StructLayout struct_layout(const std::vector<FieldSnapshot>& fields);

}  // namespace brintdb::migrations
