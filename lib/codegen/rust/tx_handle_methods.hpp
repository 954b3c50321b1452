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

// The checks of a create, in the order both handles run them: auto-value
// fills (drawing from `store`), prelude, validation, slot capacity, an
// identity the transaction already sees, unique claims, sequence claims,
// references. They leave `record` ready to stage.
std::string emit_tx_create_checks(const Schema& schema, const Model& model, const std::string& store,
                                  const std::string& db_lock, const std::string& db);
// The checks of an update once its id is visible: the identity taken from
// `id`, prelude, validation, slot capacity, unique claims, references.
std::string emit_tx_update_checks(const Schema& schema, const Model& model, const std::string& db_lock,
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
