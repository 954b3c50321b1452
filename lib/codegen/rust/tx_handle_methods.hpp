#pragma once

// Method pieces that both transaction handles (`TxHandle`, which stages into
// the shared columns, and `ConcurrentTxHandle`, which stages into a private
// buffer) write the same way: the per-model template values, the unique
// claims, the reference checks, and the delete plan that follows
// `@on_delete`. Each handle supplies its own `get_`, `all_`, `update_` and
// `__stage_delete_` methods, which these pieces call.

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::rust {

// `tag`, `m`, `M`, `Id`, `idf` and `idf_lit` of an identity model.
SharedVars tx_model_vars(const Schema& schema, const Model& model);

// Unique claims of `&` fields, against the committed index and against what
// the transaction has already claimed, for a create or (with `__seen`) an
// update. `db_lock` opens the committed store for one read (empty when the
// handle holds the database), `db` names it.
std::string emit_tx_unique_claims(const Schema& schema, const Model& model, const std::string& db_lock,
                                  const std::string& db);
// Reference checks through the handle's own reads, so a target staged
// earlier in the same transaction resolves.
std::string emit_tx_fk_checks(const Schema& schema, const Model& model);

// `__admit_fields_{model}`, emitted once for both handles: the prelude,
// validation and slot capacity of a record about to be staged.
std::string emit_record_fields_admit(const Schema& schema, const Model& model);
// `__tx_claim_unique`, emitted once: what both handles do with a unique
// value once the committed index has been asked about it.
std::string emit_tx_claim_helper();
// The handle's `__admit_{model}`: the checks of a create (`__seen` is
// `None`) or an update, in the order both handles run them: fields, an
// identity the transaction already sees, unique claims, sequence claims,
// references. Auto-value fills stay with the create.
std::string emit_tx_admit_method(const Schema& schema, const Model& model, const std::string& db_lock,
                                 const std::string& db);

// Whether some model has a sequence claim, and so the handles a claim set.
bool schema_has_sequence_claims(const std::vector<Model>& models);
// `__write_set`: one key per entry of the handle's `rows` (whose third
// element is the identity bytes), per claimed unique value and per claimed
// sequence value.
std::string emit_write_set_method(const Schema& schema, const std::string& rows);

// `delete_{model}` and `__plan_delete_{model}`, which plans the delete over
// what the transaction sees before anything is staged.
std::string emit_planned_delete(const Schema& schema, const Model& model);
// The plan step type, emitted once for both handles.
std::string emit_plan_step_type(const Schema& schema, const std::vector<const Model*>& models);
// `__apply_plan`, which stages a checked plan through the handle.
std::string emit_apply_plan(const Schema& schema, const std::vector<const Model*>& models);

}  // namespace brintdb::codegen::rust
