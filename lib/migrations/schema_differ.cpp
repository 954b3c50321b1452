/*
 * Turns two schema versions into an ordered change list and rename proposals by matching entries
 * on name and walking them in ascending order. `SchemaDiffer::diff` settles whole models first,
 * then hands each model present in both versions to `diff_common_model`, which passes shared
 * fields on to `diff_common_field` and `diff_constraints`. These helpers append to vectors owned
 * by the caller, so the order of the calls is the order of the output. Enum and struct changes
 * come last, reported once per field that uses the type. The lookup maps hold pointers into the
 * snapshots, which must stay alive and unmodified during a diff.
 */
#include <migrations/comparison_steps.hpp>
#include <migrations/schema_differ.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace brintdb::migrations {
namespace {

using C = SchemaChange;

// Name -> entry, ascending by bytes; a later entry of the same name wins.
template <typename T>
std::map<std::string, const T*> index_by_name(const std::vector<T>& items) {
    std::map<std::string, const T*> out;
    // `item` is a reference, so the stored address is that of the vector's element; a loop by
    // value would leave dangling pointers in the map.
    for (const auto& item : items) out[item.name] = &item;
    return out;
}

// Decides whether a removed and an added model look alike enough to propose a rename. Names, types
// and nullability count; field order, indexes, uniqueness and constraints do not.
bool same_shape(const ModelSnapshot& a, const ModelSnapshot& b) {
    if (a.fields.size() != b.fields.size()) return false;
    auto a_fields = index_by_name(a.fields);
    auto b_fields = index_by_name(b.fields);
    // Equal vector sizes do not prove equal name sets: fields {x, x} and {x, y} both count 2, but
    // their maps hold 1 and 2 names. Once the map sizes agree too, finding each name of `a` in `b`
    // is enough, and no reverse pass is needed.
    if (a_fields.size() != b_fields.size()) return false;
    for (const auto& [name, field] : a_fields) {
        auto other = b_fields.find(name);
        if (other == b_fields.end()) return false;
        if (!(field->field_type == other->second->field_type) ||
            field->nullable != other->second->nullable) {
            return false;
        }
    }
    return true;
}

// Matches constraints by name, so their written order has no effect. Vanished names are removed
// first; additions and parameter changes then follow in ascending name order.
void diff_constraints(const std::string& model, const std::string& field, const FieldSnapshot& f,
                      const FieldSnapshot& g, std::vector<SchemaChange>& out) {
    auto old_constraints = index_by_name(f.constraints);
    auto new_constraints = index_by_name(g.constraints);
    for (const auto& name : names_only_in(old_constraints, new_constraints)) {
        out.push_back(C::RemoveConstraint{model, field, name});
    }
    for (const auto& [name, constraint] : new_constraints) {
        auto old = old_constraints.find(name);
        if (old == old_constraints.end()) {
            out.push_back(C::AddConstraint{model, field, name, constraint->params});
        } else if (old->second->params != constraint->params) {
            // Changed parameters become a removal followed by an addition under the same name. The
            // removal has to come first, or applying the list in order would drop the constraint
            // just added.
            out.push_back(C::RemoveConstraint{model, field, name});
            out.push_back(C::AddConstraint{model, field, name, constraint->params});
        }
    }
}

// Compares one field that keeps its name in both versions. The checks are independent, so a field
// that turns from non-null `u32` into nullable `u64` and gains a unique marker yields three
// changes, in the order type, nullability, uniqueness.
void diff_common_field(const std::string& model, const FieldSnapshot& f, const FieldSnapshot& g,
                       std::vector<SchemaChange>& out) {
    const std::string& field = g.name;
    if (!(f.field_type == g.field_type)) {
        out.push_back(C::ChangeFieldType{model, field, f.field_type, g.field_type, std::nullopt});
    }
    if (f.nullable != g.nullable) {
        out.push_back(C::ChangeFieldNullability{model, field, f.nullable, g.nullable, std::nullopt});
    }
    if (f.indexed != g.indexed) {
        if (g.indexed) {
            out.push_back(C::AddIndex{model, field, g.index_type});
        } else {
            out.push_back(C::RemoveIndex{model, field});
        }
    }
    if (f.unique != g.unique) {
        if (g.unique) {
            out.push_back(C::AddUniqueConstraint{model, field});
        } else {
            out.push_back(C::RemoveUniqueConstraint{model, field});
        }
    }
    diff_constraints(model, field, f, g, out);
}

using Composite = std::vector<std::string>;

// The indexes of `a` that `b` lacks, sorted (element by element, a prefix first).
std::vector<Composite> composites_only_in(const std::vector<Composite>& a,
                                          const std::vector<Composite>& b) {
    // The sets drop repeated directives and supply the sorted order. Column order inside an index
    // still matters: {a, b} and {b, a} are different elements, so swapping them gives one removal
    // and one addition.
    std::set<Composite> a_set(a.begin(), a.end());
    std::set<Composite> b_set(b.begin(), b.end());
    std::vector<Composite> out;
    for (const auto& index : a_set) {
        if (!b_set.contains(index)) out.push_back(index);
    }
    return out;
}

// Diffs a model found in both versions, appending to `changes` and `proposals`. Identical models
// append nothing.
void diff_common_model(const ModelSnapshot& o, const ModelSnapshot& n,
                       std::vector<SchemaChange>& changes,
                       std::vector<RenameProposal>& proposals) {
    const std::string& model = n.name;
    auto old_fields = index_by_name(o.fields);
    auto new_fields = index_by_name(n.fields);
    auto removed = names_only_in(old_fields, new_fields);
    auto added = names_only_in(new_fields, old_fields);

    std::vector<RenameProposal> model_proposals;
    // A rename is proposed just for a one-to-one swap; with two fields gone and one new, the
    // pairing would be ambiguous. Example: `mail: string` gone and `email: string` new gives a
    // proposal, but not if `email` is nullable and `mail` was not.
    if (removed.size() == 1 && added.size() == 1) {
        const FieldSnapshot& gone = *old_fields.at(removed[0]);
        const FieldSnapshot& fresh = *new_fields.at(added[0]);
        if (gone.field_type == fresh.field_type && gone.nullable == fresh.nullable) {
            model_proposals.push_back({RenameProposal::Field{model, removed[0], added[0]}});
        }
    }

    // Removals are emitted even when a rename was proposed, so the list is complete if the
    // proposal is declined.
    for (const auto& name : removed) changes.push_back(C::RemoveField{model, name});
    for (const auto& [name, g] : new_fields) {
        auto f = old_fields.find(name);
        if (f == old_fields.end()) {
            changes.push_back(C::AddField{model, name, g->field_type, g->nullable, std::nullopt, std::nullopt});
        } else {
            diff_common_field(model, *f->second, *g, changes);
        }
    }
    proposals.insert(proposals.end(), model_proposals.begin(), model_proposals.end());

    for (auto& fields : composites_only_in(o.composite_indexes, n.composite_indexes)) {
        // The loop runs over a freshly returned vector, so moving its elements out leaves the
        // snapshots untouched.
        changes.push_back(C::RemoveCompositeIndex{model, std::move(fields)});
    }
    for (auto& fields : composites_only_in(n.composite_indexes, o.composite_indexes)) {
        changes.push_back(C::AddCompositeIndex{model, std::move(fields)});
    }
}

// One place where a changed enum or struct is used; owns its strings, so `diff` can move them into
// a change.
struct FieldUse {
    std::string model_name;
    std::string field_name;
};

// The fields of models in both versions, kept by name, whose current type
// reaches `type_name`: models ascending, fields ascending within a model.
std::vector<FieldUse> fields_using_type(const SchemaSnapshot& old_schema,
                                        const SchemaSnapshot& new_schema,
                                        const std::string& type_name) {
    auto old_models = index_by_name(old_schema.models);
    auto new_models = index_by_name(new_schema.models);
    std::vector<FieldUse> out;
    for (const auto& [model_name, model] : new_models) {
        auto old = old_models.find(model_name);
        // A model new in this version is skipped, since it has no earlier field data for a type
        // change to affect.
        if (old == old_models.end()) continue;
        std::set<std::string> old_names;
        for (const auto& field : old->second->fields) old_names.insert(field.name);
        std::vector<std::string> using_fields;
        for (const auto& field : model->fields) {
            // A newly added field is skipped as well: its `AddField` already carries the current
            // type.
            if (!old_names.contains(field.name)) continue;
            // `type_refs` is transitive, so a field of type `Outer` is found for `Inner` too when
            // `Outer` contains `Inner`.
            if (std::find(field.type_refs.begin(), field.type_refs.end(), type_name) ==
                field.type_refs.end()) {
                continue;
            }
            using_fields.push_back(field.name);
        }
        std::stable_sort(using_fields.begin(), using_fields.end());
        for (auto& field : using_fields) out.push_back({model_name, std::move(field)});
    }
    return out;
}

}  // namespace

SchemaDiff SchemaDiffer::diff(const SchemaSnapshot& old_schema, const SchemaSnapshot& new_schema) {
    SchemaDiff result;
    auto& changes = result.changes;

    auto old_models = index_by_name(old_schema.models);
    auto new_models = index_by_name(new_schema.models);
    auto removed = names_only_in(old_models, new_models);
    auto added = names_only_in(new_models, old_models);

    // The same one-to-one rule as for fields, with `same_shape` as the extra test. The size checks
    // must come first, because they make `removed[0]` and `added[0]` valid.
    if (removed.size() == 1 && added.size() == 1 &&
        same_shape(*old_models.at(removed[0]), *new_models.at(added[0]))) {
        result.rename_proposals.push_back({RenameProposal::Model{removed[0], added[0]}});
    }
    for (const auto& name : removed) changes.push_back(C::RemoveModel{name});
    for (const auto& name : added) changes.push_back(C::AddModel{name});

    for (const auto& [name, model] : new_models) {
        auto old = old_models.find(name);
        if (old != old_models.end()) {
            diff_common_model(*old->second, *model, changes, result.rename_proposals);
        }
    }

    auto old_enums = index_by_name(old_schema.enums);
    // The temporary map lives until the loop ends, and its pointers lead into `new_schema`, not
    // into the map.
    for (const auto& [name, new_enum] : index_by_name(new_schema.enums)) {
        auto old = old_enums.find(name);
        // An enum without an earlier version has nothing to compare. Variants are compared as a
        // sequence, so reordering {A, B} to {B, A} counts as a change. An enum that no surviving
        // field uses yields no entry.
        if (old == old_enums.end() || old->second->variants == new_enum->variants) continue;
        for (auto& use : fields_using_type(old_schema, new_schema, name)) {
            changes.push_back(C::ChangeEnumVariants{std::move(use.model_name), std::move(use.field_name),
                                                    name, old->second->variants, new_enum->variants, std::nullopt});
        }
    }

    auto old_structs = index_by_name(old_schema.structs);
    for (const auto& [name, new_struct] : index_by_name(new_schema.structs)) {
        auto old = old_structs.find(name);
        if (old == old_structs.end()) continue;
        // Layouts are compared as text pairs in declared order: a nullable `u32` field `x` becomes
        // ("x", "u32?"). Reordering fields is therefore a change, while index or unique markers
        // are not. A nested struct appears by name alone, so a change inside it is reported under
        // its own name.
        StructLayout old_layout = struct_layout(old->second->fields);
        StructLayout new_layout = struct_layout(new_struct->fields);
        if (old_layout == new_layout) continue;
        for (auto& use : fields_using_type(old_schema, new_schema, name)) {
            // Just the strings of `use` are moved; both layouts are copied, because the next use
            // needs them again.
            changes.push_back(C::ChangeStructLayout{std::move(use.model_name), std::move(use.field_name),
                                                    name, old_layout, new_layout, std::nullopt});
        }
    }
    return result;
}

std::string field_type_text(const FieldSnapshot& field) {
    std::string text = to_text(field.field_type);
    if (field.nullable) text += '?';
    return text;
}

StructLayout struct_layout(const std::vector<FieldSnapshot>& fields) {
    StructLayout layout;
    layout.reserve(fields.size());
    for (const auto& field : fields) layout.emplace_back(field.name, field_type_text(field));
    return layout;
}

}  // namespace brintdb::migrations
