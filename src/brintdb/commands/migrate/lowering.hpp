#pragma once

// How a recorded migration's changes become the per-model row plans of one
// transformer hop.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <codegen/migrate/transform.hpp>
#include <migrations/schema_change.hpp>

namespace brintdb::commands::migrate {

// The value an added field gets in every existing row.
struct FieldFill {
    struct Constant {
        std::string json;
        bool operator==(const Constant&) const = default;
    };
    struct Copy {
        std::string field;
        bool operator==(const Copy&) const = default;
    };
    std::variant<Constant, Copy> value;
    bool operator==(const FieldFill&) const = default;
};

// A default wins over an answer; a nullable field without either gets null.
std::optional<FieldFill> lower_fill(bool nullable, const std::optional<std::string>& default_value,
                                    const std::optional<migrations::Answer>& answer);

// One plan per addressed model, in byte order of the destination name.
std::vector<codegen::transform::ModelRowPlan> lower_hop(const std::vector<migrations::SchemaChange>& changes);

}  // namespace brintdb::commands::migrate
