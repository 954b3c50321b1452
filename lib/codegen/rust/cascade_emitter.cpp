/*
 * Generates the Rust methods that delete a record and retract its many-to-many links. Each model
 * with an identity gets a thin wrapper that hands the delete to `brintdb_txn::cascade::delete`,
 * and a linked model also gets an unlink helper. For deletes made by a transaction, a dispatcher
 * picks the helper by model tag. Whether a model counts as linked is decided throughout by
 * `link_retractions` returning text or nothing, which keeps helpers and callers in step.
 */
#include <codegen/rust/cascade_emitter.hpp>

// `delete_{model}` of the database: the `@on_delete` policies of every
// reference to the model, planned over the whole tree first (every refusal
// found before anything changes), then applied.

#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace brintdb::codegen::rust {

namespace {

// The calls that retract every link of a `model` record `id`, from each end
// of a many-to-many relation that the model is.
std::string link_retractions(const std::vector<ManyToManyRelation>& junctions, const Model& model) {
    std::string out;
    for (const auto& relation : junctions) {
        const std::string junction = junction_field_ident(relation);
        // The two tests are independent: a relation from a model to itself matches both and emits
        // both calls. Each call gets its own clone because `id` may be needed again by the next
        // one.
        if (relation.left_model == model.name) out += fmt::format("self.{}.unlink_all_left(id.clone());\n", junction);
        if (relation.right_model == model.name)
            out += fmt::format("self.{}.unlink_all_right(id.clone());\n", junction);
    }
    return out;
}

std::string unlinker(const Schema& schema, const Model& model, const std::string& retractions) {
    // Empty text makes the `$unlinker$` placeholder of the delete method vanish for a model
    // without links.
    if (retractions.empty()) return {};
    return fill(R"rs(
/// Retracts every many-to-many link of the `$Model$` `id`: the last step of
/// each delete of one, transactional or not.
fn __unlink_$model$_links(&mut self, id: $Id$) {
    $retractions$
}
)rs",
                {{"Model", model.name},
                 {"model", to_snake_case(model.name)},
                 {"Id", identity_type(schema, model)},
                 {"retractions", retractions}});
}

// A committed transaction names its deleted records by model tag and
// serialized identity; this finds the record's links from those.
std::string deleted_record_unlinker(const Schema& schema, const std::vector<ManyToManyRelation>& junctions) {
    std::string arms;
    for (const auto& model : schema.models) {
        // These are the same two conditions under which an unlink helper is emitted. An arm for
        // any other model would call a method that does not exist, and the generated code would
        // not compile.
        if (!model.has_identity() || link_retractions(junctions, model).empty()) continue;
        // The tag is the model name as the schema spells it, while the method uses snake case:
        // `Post` is matched as "Post" and calls `__unlink_post_links`. An identity that fails to
        // deserialize is passed over without an error.
        arms += fill(R"rs(
$tag$ => {
    if let Ok(__id) = serde_json::from_slice::<$Id$>(id_bytes) {
        self.__unlink_$model$_links(__id);
    }
}
)rs",
                     {{"tag", rust_string_literal(model.name)},
                      {"model", to_snake_case(model.name)},
                      {"Id", identity_type(schema, model)}});
    }
    // The catch-all arm turns the deletion of a record without links into a no-op.
    return fill(R"rs(
/// Retracts the links of a record that a committed transaction deleted,
/// given its model tag and its identity as the transaction serialized it.
fn __unlink_deleted_record(&mut self, model: &str, id_bytes: &[u8]) {
    match model {
        $arms$
        _ => {}
    }
}
)rs",
                {{"arms", arms}});
}

}  // namespace

// Returns one entry per model with an identity, in schema order, followed by the dispatcher if the
// schema has any many-to-many relation.
std::vector<std::string> emit_cascade_delete(const Schema& schema) {
    std::vector<std::string> out;
    const auto junctions = collect_relation_targets(schema);
    for (const auto& model : schema.models) {
        if (!model.has_identity()) continue;
        const std::string retractions = link_retractions(junctions, model);
        out.push_back(fill(R"rs(
/// Deletes a `$Model$` with referential integrity: every reference to it
/// follows its `@on_delete` policy (`restrict`, the default, refuses;
/// `cascade` deletes the referencing record the same way; `set_null` clears
/// the reference), the row is tombstoned, and its many-to-many links are
/// then unlinked (after a crash in between, by the next open). The whole tree is checked before anything changes, so a
/// refusal anywhere leaves every record as it was. `Ok(false)`: the id is
/// absent; `Err(ReferencedByChildren)` (409): a restrict reference blocks the
/// delete. The store's own `self.$model$.delete` skips all of this.
pub fn delete_$model$(&mut self, id: $Id$) -> Result<bool, ValidationError> {
    brintdb_txn::cascade::delete::<Database, $Model$Storage>(self, id)
}
$unlinker$
)rs",
                           {{"Model", model.name},
                            {"model", to_snake_case(model.name)},
                            {"Id", identity_type(schema, model)},
                            {"unlinker", unlinker(schema, model, retractions)}}));
    }
    // `emit_tx_database_unlinks` tests the same condition, and its `unlink_deleted` calls this
    // method, so the two must be emitted together or not at all.
    if (!junctions.empty()) out.push_back(deleted_record_unlinker(schema, junctions));
    return out;
}

// True when the model is at either end of a many-to-many relation. The identity is not considered,
// although an unlink helper exists only for a model that has one.
bool model_has_links(const Schema& schema, const Model& model) {
    return !link_retractions(collect_relation_targets(schema), model).empty();
}

// The text is the same for every schema with links, since the dispatcher selects the model at run
// time.
std::string emit_tx_database_unlinks(const Schema& schema) {
    if (collect_relation_targets(schema).empty()) return {};
    return R"rs(
const LINKS: bool = true;
fn unlink_deleted(&mut self, model: &str, id_bytes: &[u8]) {
    self.__unlink_deleted_record(model, id_bytes);
}
)rs";
}

}  // namespace brintdb::codegen::rust
