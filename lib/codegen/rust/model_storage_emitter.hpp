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

// Its emitters, each family in its own file (record, writes, recovery, reads).
std::string emit_record_type(const EmitContext& ctx, const Model& model);
std::string emit_validation_fn(const Schema& schema, const Model& model);
std::string emit_storage_writes(const EmitContext& ctx, const Model& model);
std::string emit_replica_apply_and_commit(const EmitContext& ctx, const Model& model);
std::string emit_auto_sequence_allocators(const Model& model);
// `__alloc_{field}` of one `+u32`/`+u64` field; `__alloc_id` of a `+timestamp id` (none without one).
std::string emit_sequence_allocator(const Model& model, const Field& field);
std::string emit_timestamp_id_allocator(const Model& model, const Field* field);
std::string emit_recovery_and_checkpoint(const Schema& schema, const Model& model);
std::string emit_read_at_body(const Schema& schema, const Model& model);
std::string emit_storage_reads(const Schema& schema, const Model& model);
std::string emit_range_finders(const Schema& schema, const Model& model);
std::string emit_export_live_indices(const Schema& schema, const Model& model, const std::string& exports);
std::string emit_reader_method(const Schema& schema, const Model& model);
std::string emit_storage_reader(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::rust
