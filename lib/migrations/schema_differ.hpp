// Compares two schema versions (committed first, current second) into the
// ordered list of schema changes and the renames worth asking about.
#pragma once

#include <migrations/schema_change.hpp>
#include <migrations/schema_snapshot.hpp>

#include <string>
#include <variant>
#include <vector>

namespace brintdb::migrations {

struct RenameProposal {
    // In a model present in both versions, `old_name` is gone and
    // `new_name` is new, with the same type and nullability.
    struct Field {
        std::string model_name;
        std::string old_name;
        std::string new_name;
        bool operator==(const Field&) const = default;
    };
    // `old_name` is gone and `new_name` is new, with the same fields.
    struct Model {
        std::string old_name;
        std::string new_name;
        bool operator==(const Model&) const = default;
    };

    std::variant<Field, Model> value;

    bool operator==(const RenameProposal&) const = default;
};

struct SchemaDiff {
    // Removed models, added models, then per common model (ascending) its
    // removed fields, its field changes by field name and its composite
    // index removals and additions; then enum and struct layout changes.
    std::vector<SchemaChange> changes;
    // Every proposal's removal and addition are also in `changes`; renames
    // are recorded only when the user accepts one.
    std::vector<RenameProposal> rename_proposals;
};

struct SchemaDiffer {
    // Pure and total: no state, no failure, the same result for the same input.
    static SchemaDiff diff(const SchemaSnapshot& old_schema, const SchemaSnapshot& new_schema);
};

}  // namespace brintdb::migrations
