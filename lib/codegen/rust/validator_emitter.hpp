#pragma once

// Field-constraint validation: the checks of `validate_{model}`, and the
// declared patterns, compiled again when a store opens (the schema checks refuse the malformed ones first).

#include <codegen/generated_code.hpp>
#include <codegen/rust/schema_types.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::rust {

// `__brintdb_refuse_char`, once: the character scans of the field checks,
// with the ASCII check every bounded text without `@utf8` calls.
std::string emit_char_refusal_fn();
// `__brintdb_refuse_identity_alphabet`, once, beside
// `__brintdb_identity_char_ok`: the alphabet check of text identities.
std::string emit_identity_refusal_fn();
// `__PAT_{MODEL}_{FIELD}`, with `_2`, `_3` … for the second and later
// patterns of one field.
std::string pattern_static_ident(const std::string& model_snake, const Field& field, std::size_t ordinal);
// The `@pattern`/`@regex` texts of a string field, in declaration order.
std::vector<std::string> field_patterns(const Field& field);
// Statements of a store's open that compile every pattern of the model.
std::string emit_pattern_warmup(const Model& model);

// The bound a `@min`/`@max` sets, as the field's check reads it: the first
// number among its arguments (a `Number` or a `Fractional`), exclusive when
// wrapped as such. None when it names no number.
struct ConstraintBound {
    const parser::ast::ConstraintValue* value = nullptr;
    bool exclusive = false;
};
std::optional<ConstraintBound> constraint_bound(const parser::ast::Constraint& constraint);

// The character counts a `@length` allows, either end open; `exact` for the
// one-number form. None when it names no count.
struct LengthBounds {
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
    bool exact = false;
};
std::optional<LengthBounds> length_bounds(const parser::ast::Constraint& constraint);

// The check statements of one field; may append one `static` to `statics`.
std::string emit_field_validators(const Schema& schema, const Model& model, const Field& field,
                                  const std::string& model_snake, std::vector<std::string>& statics);

}  // namespace brintdb::codegen::rust
