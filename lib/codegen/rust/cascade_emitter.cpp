#include <codegen/rust/cascade_emitter.hpp>

// `delete_{model}` of the database: the `@on_delete` policies of every
// reference to the model, planned over the whole tree first (every refusal
// found before anything changes), then applied.

#include <codegen/rust/create_checks_emitter.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

namespace {

enum class Policy { Restrict, Cascade, SetNull };

Policy policy_of(const Field& field) {
    for (const auto& c : field.constraints) {
        if (c.name != "on_delete" || c.args.empty()) continue;
        const auto* word = c.args.front().get<parser::ast::ConstraintValue::String>();
        if (!word) continue;
        if (word->text == "cascade") return Policy::Cascade;
        if (word->text == "set_null") return Policy::SetNull;
        return Policy::Restrict;
    }
    return Policy::Restrict;
}

bool references(const Field& field, const Model& target) {
    const auto* rel = field.field_type.as_relation();
    return rel && is_reference(field.field_type) && rel->target == target.name;
}

bool text_key(const Schema& schema, const Model& model) {
    return fk_identity_expr(schema, model.name, true) == "&id";
}

// The live records of `child` whose `field` holds `id`, as the plan sees them:
// records it already deletes are gone, records it already updates are seen
// in their updated form.
std::string child_lookup(const Schema& schema, const Model& target, const Model& child, const Field& field) {
    const std::string c = to_snake_case(child.name);
    const bool required = is_required_reference(field.field_type);
    const std::string key = text_key(schema, target) ? "id.as_str()" : "id.clone()";
    const std::string probe = required ? key : "Some(" + key + ")";
    const std::string matches = required ? fmt::format("__r.{} == id", field.name)
                                         : fmt::format("__r.{} == Some(id.clone())", field.name);
    const std::string cid = child.identity_field()->name;
    return fmt::format(
        "let __children: Vec<{0}> = self.{1}.find_by_{2}({3}).into_iter()"
        ".filter(|__r| !__plan.{1}_deleted.contains(&__r.{4}))"
        ".map(|__r| __plan.{1}_pending.get(&__r.{4}).cloned().unwrap_or(__r))"
        ".filter(|__r| {5}).collect();\n",
        child.name, c, field.name, probe, cid, matches);
}

// The calls that retract every link of a `model` record `id`, from each end
// of a many-to-many relation that the model is.
std::string link_retractions(const std::vector<ManyToManyRelation>& junctions, const Model& model) {
    std::string out;
    for (const auto& relation : junctions) {
        const std::string junction = junction_field_ident(relation);
        if (relation.left_model == model.name) out += fmt::format("self.{}.unlink_all_left(id.clone());\n", junction);
        if (relation.right_model == model.name)
            out += fmt::format("self.{}.unlink_all_right(id.clone());\n", junction);
    }
    return out;
}

std::string unlinker(const Schema& schema, const Model& model, const std::string& retractions) {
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
        if (!model.has_identity() || link_retractions(junctions, model).empty()) continue;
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

std::string emit_cascade_plan_type(const Schema& schema) {
    std::string members;
    for (const auto& model : schema.models) {
        if (!model.has_identity()) continue;
        const std::string m = to_snake_case(model.name);
        const std::string id = identity_type(schema, model);
        members += fmt::format("{0}_deleted: std::collections::HashSet<{1}>,\n{0}_pending: "
                               "std::collections::HashMap<{1}, {2}>,\n",
                               m, id, model.name);
    }
    if (members.empty()) return {};
    return fill(R"rs(
/// The changes of one referential-integrity delete, found in full before any
/// is made: the records it deletes and updates (as the later steps of the
/// plan must see them) and the steps themselves, in the order they run.
#[derive(Default)]
struct __CascadePlan {
    $members$
    steps: Vec<Box<dyn FnOnce(&mut Database) -> Result<(), ValidationError>>>,
}

impl Database {
    /// Whether a cascade plan is to delete the `M` record `id` now: refused
    /// past `MAX_CASCADE_DEPTH`, `false` when the plan deletes it already or
    /// it is not live.
    fn __plan_enter<M: __TxModel>(&self, id: &M::Id, depth: u32, plan: &__CascadePlan) -> Result<bool, ValidationError> {
        if depth > MAX_CASCADE_DEPTH {
            return Err(ValidationError::ReferencedByChildren { model: M::TAG, field: "on_delete cascade depth exceeded" });
        }
        Ok(!M::__plan_deleted(plan).contains(id) && M::__of(self).__get(id.clone()).is_some())
    }
}

/// The delete of the `M` record `id` as the plan's next step.
fn __plan_tombstone<M: __TxModel>(plan: &mut __CascadePlan, id: M::Id) {
    M::__plan_deleted_mut(plan).insert(id.clone());
    M::__plan_pending_mut(plan).remove(&id);
    plan.steps.push(Box::new(move |__db: &mut Database| M::__of_mut(__db).__delete_checked(id).map(|_| ())));
}
)rs",
                {{"members", members}});
}

std::vector<std::string> emit_cascade_delete(const Schema& schema) {
    std::vector<std::string> out;
    const auto junctions = collect_relation_targets(schema);
    for (const auto& model : schema.models) {
        if (!model.has_identity()) continue;
        const std::string m = to_snake_case(model.name);
        const std::string id_type = identity_type(schema, model);
        std::string restricts, actions, unlinks;
        for (const auto& child : schema.models) {
            if (!child.has_identity()) continue;
            const std::string c = to_snake_case(child.name);
            const std::string cid = child.identity_field()->name;
            for (const auto& field : child.fields) {
                if (!references(field, model)) continue;
                const std::string lookup = child_lookup(schema, model, child, field);
                switch (policy_of(field)) {
                    case Policy::Restrict:
                        restricts += fmt::format(
                            "{{\n{}if !__children.is_empty() {{ return Err(ValidationError::ReferencedByChildren {{ "
                            "model: {}, field: {} }}); }}\n}}\n",
                            lookup, rust_string_literal(child.name), rust_string_literal(field.name));
                        break;
                    case Policy::Cascade:
                        actions += fmt::format(
                            "{{\n{}for __c in __children {{ self.__plan_delete_{}(__c.{}.clone(), __depth + 1, "
                            "__plan)?; }}\n}}\n",
                            lookup, c, cid);
                        break;
                    case Policy::SetNull:
                        actions += fmt::format(
                            "{{\n{0}for mut __c in __children {{\n"
                            "let __cid = __c.{1}.clone();\n"
                            "__c.{2} = None;\n"
                            "self.__plan_update_{3}(&__c, __plan)?;\n"
                            "__plan.{3}_pending.insert(__cid.clone(), __c.clone());\n"
                            "__plan.steps.push(Box::new(move |__db: &mut Database| "
                            "__db.{3}.update(__cid, __c).map(|_| ())));\n}}\n}}\n",
                            lookup, cid, field.name, c);
                        break;
                }
            }
        }
        const std::string retractions = link_retractions(junctions, model);
        if (!retractions.empty())
            unlinks = fmt::format(
                "{{ let __id = id.clone(); __plan.steps.push(Box::new(move |__db: &mut Database| {{ "
                "__db.__unlink_{}_links(__id); Ok(()) }})); }}\n",
                m);

        // The checks a set-null update of this model must pass, as its update
        // wrapper would make them at that point of the delete.
        const std::string fk_checks = record_refs_call(schema, model, "record", "&__PlanRefs(self, __plan)");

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
    self.__delete_planned(Self::__plan_delete_$model$, id)
}

fn __plan_delete_$model$(&self, id: $Id$, __depth: u32, __plan: &mut __CascadePlan) -> Result<bool, ValidationError> {
    if !self.__plan_enter::<$Model$Storage>(&id, __depth, __plan)? {
        return Ok(false);
    }
    $restricts$
    $actions$
    __plan_tombstone::<$Model$Storage>(__plan, id.clone());
    $unlinks$
    Ok(true)
}

$unlinker$
/// Whether a set-null update of a `$Model$` would be accepted at its point of
/// the plan: its field constraints and its references.
fn __plan_update_$model$(&self, record: &$Model$, __plan: &__CascadePlan) -> Result<(), ValidationError> {
    validate_$model$(record)?;
    $fk_checks$
    let _ = __plan;
    Ok(())
}
)rs",
                           {{"Model", model.name},
                            {"model", m},
                            {"Id", id_type},
                            {"restricts", restricts},
                            {"actions", actions},
                            {"unlinks", unlinks},
                            {"unlinker", unlinker(schema, model, retractions)},
                            {"fk_checks", fk_checks}}));
    }
    if (!junctions.empty()) out.push_back(deleted_record_unlinker(schema, junctions));
    return out;
}

std::string emit_committed_delete_unlinks(const Schema& schema, const std::string& db, const std::string& events) {
    if (collect_relation_targets(schema).empty()) return {};
    return fill(R"rs(
// Links are not part of a transaction, so a deleted record's links go only
// once its delete is past the commit point; a rollback keeps them.
for (__tag, __kind, __id_bytes, ..) in &$events$ {
    if *__kind == brintdb_changefeed::ChangeKind::Deleted {
        $db$.__unlink_deleted_record(__tag, __id_bytes);
    }
}
)rs",
                {{"db", db}, {"events", events}});
}

}  // namespace brintdb::codegen::rust
