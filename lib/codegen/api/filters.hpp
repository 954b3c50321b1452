#pragma once

// The query filters of a list: `__{model}_is_unfiltered` and
// `__{model}_scan_matches` over scan rows, the typed parse of one
// `?field=value` parameter, and the equality the core's list plan may
// answer from an index.

#include <codegen/api/emit_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::api {

// The fields whose type through nullable layers is one of the thirteen
// filterable kinds, in declaration order.
std::vector<const Field*> api_filterable_fields(const Model& model);
bool filterable_kind(FieldType::Kind kind);

std::string emit_param_filter(const EmitContext& ctx, const Field& field, bool borrowed);
// The quoted names of `fields`, comma-separated.
std::string filter_key_list(const std::vector<const Field*>& fields);
std::string emit_scan_filter_sort(const EmitContext& ctx, const Model& model);
// The first `(field, value)` of the query whose field an index serves, as an
// `Option<(&str, &str)>` over `params`, in declaration order.
std::string emit_list_equality(const Model& model);

}  // namespace brintdb::codegen::api
