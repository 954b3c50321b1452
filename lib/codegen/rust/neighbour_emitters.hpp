#pragma once

// Emitters of the database handle, indexes and queries, compaction and
// manifests, relations and validation, and the transaction tiers, which the
// skeleton and the model storage call at fixed places. Each belongs to its own
// emitter family; the ones not yet written contribute nothing.

#include <codegen/generated_code.hpp>
#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace brintdb::codegen::rust {

// Whole-schema items, in the order the skeleton places them.
std::string emit_junction_storage(const Schema& schema);
std::expected<std::string, CodegenError> emit_database_handle(const EmitContext& ctx);
std::string emit_relation_accessors(const Schema& schema);
std::vector<std::string> emit_cascade_delete(const Schema& schema);
std::string emit_tier1_transactions(const EmitContext& ctx);
std::string emit_tier2_concurrent(const Schema& schema);
std::string emit_with_relations(const EmitContext& ctx);
std::string emit_tier3_coordinated(const std::vector<Model>& models);

// Per-model items: a pair of (top-level items, methods of `impl {Model}Storage`).
std::pair<std::string, std::string> emit_projections(const EmitContext& ctx, const Model& model,
                                                     const std::string& id_type);
std::pair<std::string, std::string> emit_scan_views(const EmitContext& ctx, const Model& model);
// Finders of a store (`storage` on) or of its reader (only the `_at` forms).
std::string emit_secondary_indexes(const Schema& schema, const Model& model, bool storage);
std::string emit_model_manifest_writer(const Schema& schema, const Model& model);
std::string emit_model_compaction(const EmitContext& ctx, const Model& model);
std::string emit_reindex_and_recovery(const Schema& schema, const Model& model);
std::string emit_snapshot_reads(const std::string& id_type, const std::string& record_type, bool has_identity);
std::string emit_column_export(const Schema& schema, const Field& field);
// Runs in `new_at` after recovery; `receiver` is the store being opened.
std::string emit_identity_map_rehydration(const Schema& schema, const Model& model, const std::string& receiver);
// The check statements of one field; may append one `static` to `statics`.
std::string emit_field_validators(const Schema& schema, const Model& model, const Field& field,
                                  const std::string& model_snake, std::vector<std::string>& statics);
// (column identifier, statement appending one default value) per field.
std::vector<std::pair<std::string, std::string>> emit_column_default_backfill(const Schema& schema,
                                                                              const std::vector<Field>& fields);
// The timestamp normalisation of a record before it is stored.
std::string emit_record_prelude(const Schema& schema, const Model& model);

// The key of row `row` of a model without an identity field.
std::string row_key_expr(const std::string& row);

// The foreign-key existence check of one field in `Database::create_/update_`.
std::string emit_fk_check(const Schema& schema, const Model& model, const Field& field);
// The automatic values of a record before a create, `store` the model's store.
std::string emit_auto_value_fills(const Model& model, const std::string& store);

}  // namespace brintdb::codegen::rust
