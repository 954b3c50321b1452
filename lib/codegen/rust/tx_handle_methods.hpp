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
TemplateVars tx_model_vars(const Schema& schema, const Model& model);

// Unique claims of `&` fields, against the committed index and against what
// the transaction has already claimed. `db_lock` opens the committed store
// for one read (empty when the handle holds the database), `db` names it.
std::string emit_tx_unique_claims(const Schema& schema, const Model& model, bool update, const std::string& db_lock,
                                  const std::string& db);
// Reference checks through the handle's own reads, so a target staged
// earlier in the same transaction resolves.
std::string emit_tx_fk_checks(const Schema& schema, const Model& model);
// Checks written for `Result<_, ValidationError>` bodies, run from a
// transaction method through a closure so their `return Err(..)` fits.
std::string as_tx_checks(const std::string& checks);

// `__plan_delete_{model}`: the plan of a delete over what the transaction sees.
std::string emit_delete_planner(const Schema& schema, const Model& model);
// The plan step type, emitted once for both handles.
std::string emit_plan_step_type(const Schema& schema, const std::vector<const Model*>& models);
// `__apply_plan`, which stages a checked plan through the handle.
std::string emit_apply_plan(const Schema& schema, const std::vector<const Model*>& models);

}  // namespace brintdb::codegen::rust
