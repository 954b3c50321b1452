#pragma once

// Entry of the HTTP API server generator: `api.rs`, the server package's
// routes, handlers and OpenAPI document for one schema.

#include <codegen/gen_config.hpp>
#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <string>

namespace brintdb::codegen::api {

struct ApiGenerator {
    // Refuses a `page_max_limit` of 0 and schemas whose names would define
    // one item of `api.rs` twice; otherwise "REST API server ({} models)".
    static std::expected<GeneratedCode, CodegenError> generate_with_config(const parser::ast::Schema& schema,
                                                                           const GenConfig& config);
};

// The API generator's own per-thread settings slot, apart from the core's:
// the last settings stored by `generate_with_config` on this thread.
inline thread_local GenConfig GEN_CONFIG{};

}  // namespace brintdb::codegen::api
