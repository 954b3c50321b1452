#pragma once

// What both transaction handles (`TxHandle`, which stages into the shared
// columns, and `ConcurrentTxHandle`, which stages into a private buffer)
// share: the per-model template values, the per-model claims and reference
// constants that the checks and delete plans of `brintdb_txn` follow, and
// the per-model methods that forward to the handles' runtime cores
// (`brintdb_txn::local::Local`, `brintdb_txn::shared::Shared`).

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
// Whether some model has a sequence claim.
bool schema_has_sequence_claims(const std::vector<Model>& models);

// The doc comments of one handle's per-model methods, `$M$` standing for
// the model's name; `delete_` has one text for both handles.
struct HandleDocs {
    const char* create;
    const char* update;
    const char* get;
    const char* all;
};
// A handle's `create_`, `update_`, `delete_`, `get_` and `all_` of `model`,
// each a forward to the handle's runtime core, `self.core`.
std::string emit_handle_model_methods(const Schema& schema, const Model& model, const HandleDocs& docs);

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
