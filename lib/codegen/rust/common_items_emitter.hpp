#pragma once

// The items of `database.rs` that the skeleton writes itself: the helper
// functions and serde modules at the head of the file, the error types, the
// embedded struct and enum types, and the change-feed event and live-query
// delta types of each model.

#include <codegen/generated_code.hpp>
#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <expected>
#include <string>

namespace brintdb::codegen::rust {

std::string emit_default_ts();
std::string emit_big_array_modules();
std::string emit_f64_key_fn();
std::string emit_identity_char_ok_fn();

std::string emit_validation_error();

// `, ToSchema` when the API setting is on.
std::string to_schema_derive(const EmitContext& ctx);
std::string emit_struct_type(const EmitContext& ctx, const parser::ast::StructDef& def);
// Fails for an enum of more than 256 variants.
std::expected<std::string, CodegenError> emit_enum_type(const EmitContext& ctx, const parser::ast::EnumDef& def);
std::string emit_change_events(const EmitContext& ctx, const Model& model);
std::string emit_live_delta(const EmitContext& ctx, const Model& model);

}  // namespace brintdb::codegen::rust
