#pragma once

// The names `api.rs` gives models and fields: the snake and kebab forms of a
// model name (the core names each model's field of `Database` with the same
// conversion, so the handlers reach that field with it), the identity field's
// identifier and the quoted variant names of an enum.

#include <codegen/api/emit_context.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::api {

std::string to_snake_case(std::string_view name);
std::string to_kebab_case(std::string_view name);
std::string identity_ident(const Model& model);
std::vector<std::string> quoted_variant_names(const std::vector<std::string>& names);

}  // namespace brintdb::codegen::api
