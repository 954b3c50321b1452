#pragma once

// Everything `database.rs` holds for one model: its record type, its views,
// `{Model}Storage` with every method, `{Model}StorageReader` and the
// validation function, in that order.

#include <codegen/generated_code.hpp>
#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <expected>
#include <string>

namespace brintdb::codegen::rust {

std::expected<std::string, CodegenError> emit_model_storage(const EmitContext& ctx, const Model& model);
std::string emit_replica_apply_and_commit(const EmitContext& ctx, const Model& model);
std::string emit_auto_sequence_allocators(const Model& model);
// `__alloc_{field}` of one `+u32`/`+u64` field; `__alloc_id` of a `+timestamp id` (none without one).
std::string emit_sequence_allocator(const Model& model, const Field& field);
std::string emit_timestamp_id_allocator(const Model& model, const Field* field);

}  // namespace brintdb::codegen::rust
