#pragma once

// The whole `api.rs`: its imports, the page limits `PAGE_DEFAULT_LIMIT` and
// `PAGE_MAX_LIMIT`, the list envelope, `ApiDoc` with `openapi_json`, and every
// emitter's items in file order; and the check that none of its identifiers
// clash with a schema's names.

#include <codegen/api/emit_context.hpp>
#include <codegen/generated_code.hpp>

#include <expected>
#include <string>

namespace brintdb::codegen::api {

std::expected<std::string, CodegenError> emit_api_file(const EmitContext& ctx);
// Every identifier `api.rs` defines, checked for clashes.
std::expected<void, CodegenError> check_api_names(const Schema& schema);

}  // namespace brintdb::codegen::api
