#pragma once

// What both transaction handles (`TxHandle`, which stages into the shared
// columns, and `ConcurrentTxHandle`, which stages into a private buffer)
// share: the per-model template values, the per-model claims and reference
// constants that the checks and delete plans of `brintdb_txn` follow, and
// each handle's impl of `brintdb_txn::TxView`. Each handle supplies its own
// `get_`, `all_`, `update_` and `__stage_delete_` methods, which the runtime
// calls through that impl.

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::rust {

// `tag`, `m`, `M`, `Id`, `idf` and `idf_lit` of an identity model.
SharedVars tx_model_vars(const Schema& schema, const Model& model);

// Unique claims of `&` fields, against the committed index and against what
// the transaction has already claimed, for a create or (with `__seen`) an
// update, through the handle `h`.
std::string emit_tx_unique_claims(const Schema& schema, const Model& model);

// `__claims_{model}`: the unique claims and sequence claims of a staged
// write of `model`; empty when it has none, and `tx_claims_fn` then names
// the generic `brintdb_txn::model::no_claims`.
std::string emit_tx_claims(const Schema& schema, const Model& model);
std::string tx_claims_fn(const Schema& schema, const Model& model);
// One handle's impl of `brintdb_txn::TxView`, through which the shared
// checks and delete plans read it (`db` reaches the committed database from
// `self`).
std::string emit_tx_view_impl(const Schema& schema, const std::string& handle, const std::string& db);

// Whether some model has a sequence claim, and so the handles a claim set.
bool schema_has_sequence_claims(const std::vector<Model>& models);
// `__write_set`: one key per entry of the handle's `rows` (whose third
// element is the identity bytes), per claimed unique value and per claimed
// sequence value.
std::string emit_write_set_method(const Schema& schema, const std::string& rows);

// The handle's `delete_{model}`, which plans the delete over what the
// transaction sees before anything is staged.
std::string emit_planned_delete(const Schema& schema, const Model& model);
// `__tx_delete`, the generic worker of those deletes, once per handle.
std::string emit_planned_delete_worker();

// The reference fields that the checks of a write and the delete plans of
// every tier follow: one `__ref_{field}` constant per field on the
// referencing model's store; `brintdb_txn` walks them.
std::string emit_reference_consts(const Schema& schema);
// The `[..]` lists of the constants of the references to `model` and of
// its own references, for its `__tx_models!` line.
std::string referrer_list(const Schema& schema, const Model& model);
std::string reference_list(const Schema& schema, const Model& model);
// Whether a write of `model` has references to check.
bool has_followed_references(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::rust
