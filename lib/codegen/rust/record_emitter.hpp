#pragma once

// The model record type `{Model}` and the validation gate `validate_{model}`.

#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_record_type(const EmitContext& ctx, const Model& model);

std::string emit_validation_fn(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::rust
