#pragma once

// Per-collection pieces of the database handle that other emitters share:
// the member name of a model and the version check run on opening a
// collection's directory.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

// `{model}`: the snake_case member of the model in `Database` and its kin.
std::string model_field_ident(const Model& model);

// The collection's `manifest.json` (a path relative to the data root) as an
// entry of the list `__check_versions` checks against the generated schema
// and engine versions: a missing manifest skips the check, an unreadable one
// refuses the open.
std::string emit_storage_version_check(const std::string& manifest_path);

}  // namespace brintdb::codegen::rust
