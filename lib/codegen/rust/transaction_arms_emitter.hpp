#pragma once

// Per-model fragments that the transaction tiers, the re-indexing, the
// rehydration, the manifest writer and the compaction emitters splice into
// their methods: auto-sequence maintenance, transaction marks, staging and
// journal arms, and the save and restore of the shared maps around a reopen.

#include <codegen/rust/schema_types.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::rust {

// ---- auto-increment sequences ----

// Integer auto-sequence fields that are neither `&unique` nor the identity:
// their values enter a transaction's write set as sequence claims.
std::vector<const Field*> claimed_sequence_fields(const Model& model);
std::vector<std::string> sequence_counter_idents(const Model& model);
// End of the rehydration body: raise each counter from the stored rows.
std::string emit_sequence_recompute(const Schema& schema, const Model& model, const std::string& receiver,
                                    bool with_identity = true);
// The row loop of `__reindex_delta`: raise each counter from row `__r`.
std::string emit_reindex_sequence_raise(const Schema& schema, const Model& model);
// `create_{model}` of the transaction handles.
std::string emit_sequence_claim_insert(const Model& model);
// `write_manifest`: merge the live counters into `__auto_sequences`.
std::string emit_sequence_floor_merge(const Model& model);

// ---- transaction marks, staging and journal (models with an identity) ----

std::vector<const Model*> transactional_models(const Schema& schema);
std::vector<std::string> emit_tx_mark_method(const std::vector<const Model*>& models);
// A failed truncation is recorded in the enclosing `__rollback_failure:
// Option<TxError>` and the model's mark in `__unrolled: Vec<(String, u64)>`,
// which the enclosing rollback journals so the next open cuts the rows back.
std::vector<std::string> emit_tx_rollback_arm(const std::vector<const Model*>& models);
std::vector<std::string> emit_buffer_stage_arm(const std::vector<const Model*>& models);
std::vector<std::string> emit_buffer_commit_arm(const std::vector<const Model*>& models);

// ---- re-indexing ----

// Composite-index maintenance of `record` (`__old_rec` removal or `__new_rec` insert).
std::string emit_composite_index_updates(const Schema& schema, const Model& model, const std::string& record,
                                         bool removal);

}  // namespace brintdb::codegen::rust
