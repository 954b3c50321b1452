#pragma once

// Field-constraint validation: the checks of `validate_{model}` (declared in
// neighbour_emitters.hpp), and the declared patterns, checked when the code is
// generated and compiled again when a store opens.

#include <codegen/generated_code.hpp>
#include <codegen/rust/schema_types.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::rust {

// `__PAT_{MODEL}_{FIELD}`, with `_2`, `_3` … for the second and later
// patterns of one field.
std::string pattern_static_ident(const std::string& model_snake, const Field& field, std::size_t ordinal);
// The `@pattern`/`@regex` texts of a string field, in declaration order.
std::vector<std::string> field_patterns(const Field& field);
// Why a pattern is certainly refused by the regular-expression package
// (unbalanced groups or classes, a dangling escape, a repetition of nothing,
// a reversed range); nothing when it may compile.
std::optional<std::string> malformed_pattern(std::string_view pattern);
// Refuses the first malformed pattern of the schema, naming its field.
std::expected<void, CodegenError> check_patterns(const Schema& schema);
// Statements of a store's open that compile every pattern of the model.
std::string emit_pattern_warmup(const Model& model);

}  // namespace brintdb::codegen::rust
