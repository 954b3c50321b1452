#pragma once

// The item handlers of one model: `create_{model}`, `get_{model}`,
// `update_{model}` and `delete_{model}`.

#include <codegen/api/emit_context.hpp>
#include <codegen/generated_code.hpp>

#include <expected>
#include <string>

namespace brintdb::codegen::api {

std::expected<std::string, CodegenError> emit_crud_handlers(const EmitContext& ctx, const Model& model);

}  // namespace brintdb::codegen::api
