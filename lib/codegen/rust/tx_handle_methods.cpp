#include <codegen/rust/tx_handle_methods.hpp>

#include <codegen/rust/create_checks_emitter.hpp>
#include <codegen/rust/index_emitter.hpp>
#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/storage_writes_emitter.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/timestamp_checks.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

SharedVars tx_model_vars(const Schema& schema, const Model& model) {
    const Field* identity = model.identity_field();
    return {{"tag", rust_string_literal(model.name)},
            {"m", to_snake_case(model.name)},
            {"M", model.name},
            {"Id", identity_type(schema, model)},
            {"idf", identity->name},
            {"idf_lit", rust_string_literal(identity->name)}};
}

// One block per `&unique` field. A create (`__seen` is `None`) is refused by
// any committed holder; an update lets the record keep its own value,
// committed or held by the version this transaction sees, so a record
// created or updated earlier in the transaction can be updated again.
std::string emit_tx_unique_claims(const Schema& schema, const Model& model) {
    std::string out;
    for (const Field* field : indexed_fields(model)) {
        if (!field->unique) continue;
        const SharedVars vars{
            // A hash-indexed field's claim key is its index key, written once in the store.
            {"key", has_ordered_index(model, *field)
                        ? index_key_expr(schema, field->field_type,
                                         normalized_key_expr(field->field_type, "__r." + field->name))
                        : fmt::format("{}Storage::__{}_index_key({})", model.name, field->name,
                                      finder_record_arg(schema, *field, "__r"))},
            {"M", model.name},
            {"m", to_snake_case(model.name)},
            {"holders", has_ordered_index(model, *field)
                            ? fmt::format("|__store, _, __r, __id| brintdb_storage::finders::holders("
                                          "__store.{}_ordered.get(&{{ {} }}), __id)",
                                          field->name, ordered_key_expr(field->field_type, "__r." + field->name))
                            : fmt::format("|__store, __uk, _, __id| brintdb_storage::finders::holders("
                                          "{}, __id)",
                                          hash_index_probe(*field, "__store", "__uk"))},
            {"f_lit", rust_string_literal(field->name)}};
        out += fill(R"rs(
brintdb_txn::view::claim_field::<Database, _, $M$Storage>(h, $f_lit$, record, __seen, |__r| $key$, $holders$)?;
)rs",
                    vars);
    }
    return out;
}

std::string emit_tx_claims(const Schema& schema, const Model& model) {
    std::string claims = emit_tx_unique_claims(schema, model);
    std::string sequences;
    for (const Field* field : claimed_sequence_fields(model))
        sequences += fmt::format("if let Some(__claims) = h.sequence_claims() {{\n__claims.insert(({}, {}, record.{} as u64));\n}}\n",
                                 rust_string_literal(model.name), rust_string_literal(field->name), field->name);
    if (!sequences.empty()) claims += "if __seen.is_none() {\n" + sequences + "}\n";
    if (claims.empty()) return {};
    SharedVars vars = tx_model_vars(schema, model);
    vars.emplace_back("claims", claims);
    return fill(R"rs(
/// The `&unique` claims of a staged write of a `$M$`, then its sequence
/// claims (a create's only). `__seen` is the version an update replaces,
/// `None` for a create.
fn __claims_$m$<H: brintdb_txn::TxView<Database>>(h: &mut H, record: &$M$, __seen: Option<&$M$>) -> Result<(), TxError> {
    $claims$
    Ok(())
}
)rs",
                vars);
}

std::string tx_claims_fn(const Schema& schema, const Model& model) {
    return emit_tx_claims(schema, model).empty() ? "brintdb_txn::model::no_claims" : "__claims_" + to_snake_case(model.name);
}

bool schema_has_sequence_claims(const std::vector<Model>& models) {
    for (const auto& model : models)
        if (!claimed_sequence_fields(model).empty()) return true;
    return false;
}

std::string emit_handle_model_methods(const Schema& schema, const Model& model, const HandleDocs& docs) {
    SharedVars vars = tx_model_vars(schema, model);
    const TemplateVars name{{"M", model.name}};
    vars.emplace_back("create_doc", fill(docs.create, name));
    vars.emplace_back("update_doc", fill(docs.update, name));
    vars.emplace_back("get_doc", fill(docs.get, name));
    vars.emplace_back("all_doc", fill(docs.all, name));
    return fill(R"rs(
$create_doc$
pub fn create_$m$(&mut self, record: $M$) -> Result<$Id$, TxError> {
    self.core.create::<$M$Storage>(record)
}

$update_doc$
pub fn update_$m$(&mut self, id: $Id$, record: $M$) -> Result<bool, TxError> {
    self.core.update::<$M$Storage>(id, record)
}

/// Stages a delete of a `$M$` in this transaction; `Ok(false)` if the id is
/// not visible to the transaction. Records that reference it follow their
/// `@on_delete` rule (restrict by default, cascade, set_null), over committed
/// and staged rows alike; the whole plan is checked before anything is
/// staged.
pub fn delete_$m$(&mut self, id: $Id$) -> Result<bool, TxError> {
    self.core.delete::<$M$Storage>(id)
}

$get_doc$
pub fn get_$m$(&self, id: $Id$) -> Option<$M$> {
    self.core.get::<$M$Storage>(id)
}

$all_doc$
pub fn all_$m$(&self) -> Vec<$M$> {
    self.core.all::<$M$Storage>()
}
)rs",
                vars);
}

namespace {

const char* policy_variant(const Field& field) {
    for (const auto& c : field.constraints) {
        if (c.name != "on_delete" || c.args.empty()) continue;
        const auto* word = c.args.front().get<parser::ast::ConstraintValue::String>();
        if (!word) continue;
        if (word->text == "cascade") return "Cascade";
        if (word->text == "set_null") return "SetNull";
        return "Restrict";
    }
    return "Restrict";
}

// The reference fields that the checks and delete plans follow: those of a
// model with an identity to a model with an identity, in field order.
std::vector<const Field*> followed_references(const Schema& schema, const Model& model) {
    std::vector<const Field*> out;
    if (!model.has_identity()) return out;
    for (const auto& field : model.fields) {
        const auto* rel = field.field_type.as_relation();
        if (!rel || !is_reference(field.field_type)) continue;
        const Model* target = schema.find_model(rel->target);
        if (target && target->has_identity()) out.push_back(&field);
    }
    return out;
}

std::string reference_const(const Model& model, const Field& field) {
    return model.name + "Storage::__ref_" + field.name;
}

}  // namespace

std::string referrer_list(const Schema& schema, const Model& model) {
    std::vector<std::string> out;
    for (const auto& child : schema.models)
        for (const Field* field : followed_references(schema, child))
            if (field->field_type.as_relation()->target == model.name) out.push_back(reference_const(child, *field));
    return fmt::format("[{}]", fmt::join(out, ", "));
}

std::string reference_list(const Schema& schema, const Model& model) {
    std::vector<std::string> out;
    for (const Field* field : followed_references(schema, model)) out.push_back(reference_const(model, *field));
    return fmt::format("[{}]", fmt::join(out, ", "));
}

bool has_followed_references(const Schema& schema, const Model& model) {
    return !followed_references(schema, model).empty();
}

// One constant per reference field, on the referencing model's store.
std::string emit_reference_consts(const Schema& schema) {
    std::string out;
    for (const auto& model : schema.models) {
        std::string consts;
        for (const Field* field : followed_references(schema, model)) {
            const std::string target = field->field_type.as_relation()->target;
            const bool required = is_required_reference(field->field_type);
            const Model* parent = schema.find_model(target);
            const bool text = fk_identity_expr(schema, parent->name, true) == "&id";
            const std::string key = text ? "__id.as_str()" : "__id.clone()";
            consts += fill(R"rs(
/// `$M$.$f$` refers to a `$T$`.
const __ref_$f$: brintdb_txn::Ref<Self, $T$Storage> = brintdb_txn::Ref {
    field: $f_lit$,
    on_delete: brintdb_txn::OnDelete::$policy$,
    fk: |__r| $fk$,
    clear: $clear$,
    find: |__s, __id| __s.find_by_$f$($probe$),
};
)rs",
                           {{"M", model.name},
                            {"T", target},
                            {"f", field->name},
                            {"f_lit", rust_string_literal(field->name)},
                            {"policy", policy_variant(*field)},
                            {"fk", required ? "Some(&__r." + field->name + ")" : "__r." + field->name + ".as_ref()"},
                            {"clear", required ? "|_| {}" : "|__r| __r." + field->name + " = None"},
                            {"probe", required ? key : "Some(" + key + ")"}});
        }
        if (consts.empty()) continue;
        out += fill(R"rs(
#[allow(non_upper_case_globals)]
impl $M$Storage {
    $consts$
}
)rs",
                    {{"M", model.name}, {"consts", consts}});
    }
    return out;
}

}  // namespace brintdb::codegen::rust
