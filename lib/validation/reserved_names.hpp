// Names a schema may not use because the generated Rust code could not be
// compiled with them: the language's keywords, the items the generated core
// defines or imports at its top level, and the suffixes it adds to a model's
// name for the model's own items. The generators' collision checks and this
// list must agree; a test compares the list with generated code.
#pragma once

#include <span>
#include <string_view>

namespace brintdb::validation {

// Strict and reserved keywords of Rust 2024, and `_`.
bool is_rust_keyword(std::string_view name);

// The top-level names of the generated core that a schema type may not take.
std::span<const std::string_view> generated_item_names();

// The suffixes the generated core appends to a model's name (`Storage`,
// `ScanRef`, ...): `{Model}{suffix}` names an item of that model.
std::span<const std::string_view> generated_model_suffixes();

bool is_generated_item_name(std::string_view name);

// The database handle's own members; each model adds one more, its name in
// snake_case, so a model may not be named after these.
std::span<const std::string_view> generated_handle_members();

}  // namespace brintdb::validation
