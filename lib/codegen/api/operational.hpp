#pragma once

// The operational routes: `__health`, `__ready`, `__metrics` and `__snapshot`.

#include <codegen/api/emit_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::api {

std::vector<std::string> model_storage_ident(const std::vector<Model>& models);
std::vector<std::string> row_count_entry(const std::vector<Model>& models);
std::string emit_ops_handlers(const EmitContext& ctx);

}  // namespace brintdb::codegen::api
