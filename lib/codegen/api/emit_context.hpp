#pragma once

// What every emitter of `api.rs` receives: the schema and the generate-time
// settings, passed explicitly. Each emitter returns Rust source text;
// `emit_api_file` joins them in file order and pretty-prints the result.

#include <codegen/gen_config.hpp>
#include <codegen/rust/schema_types.hpp>

namespace brintdb::codegen::api {

using parser::ast::Field;
using parser::ast::FieldType;
using parser::ast::Model;
using parser::ast::Schema;

struct EmitContext {
    const Schema& schema;
    const GenConfig& config;
};

}  // namespace brintdb::codegen::api
