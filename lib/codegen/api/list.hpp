#pragma once

// `list_{model}`: the list handler of one model, with its filter, sort,
// pagination and point-in-time parameters, and the `__scan_columns` and
// `__scan_order` helpers of a sorted page.

#include <codegen/api/emit_context.hpp>

#include <string>

namespace brintdb::codegen::api {

std::string emit_list_handler(const EmitContext& ctx, const Model& model);

}  // namespace brintdb::codegen::api
