/*
 * Builds the lists of relation operations and Arrow exports that an app's bindings offer, together
 * with the Go key types and symbol names they need. `relation_ops` runs three passes over the
 * schema, for single references, for back-references and for many-to-many relations, and feeds one
 * shared `RelationList`. Because that list keeps a stem once it is claimed, the order of the
 * passes decides which operation gets a contested name. The results hold pointers to the schema's
 * models and fields, so the schema must outlive them and stay unmodified.
 */
#include <codegen/bindings/selection.hpp>

#include <codegen/rust/arrow_columns.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/projection_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/support/generation_support.hpp>

#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>

namespace brintdb::codegen::bindings {

using parser::ast::FieldType;
using parser::ast::RelationType;

namespace {

// Accepts just the two single-reference kinds, required and optional. A scalar field or another
// kind of relation gives null, which callers treat as "no resolver here".
const RelationType* direct_reference(const Field& field) {
    const auto* rel = field.field_type.as_relation();
    if (!rel) return nullptr;
    if (rel->kind != RelationType::Kind::RequiredReference && rel->kind != RelationType::Kind::OptionalReference)
        return nullptr;
    return rel;
}

// Collects operations while guarding their names. `take` and `add` are separate steps, so a pass
// can claim a stem without emitting anything for it; `add` doesn't check for clashes, so a caller
// must have had true from `take` first.
class RelationList {
public:
    explicit RelationList(const Schema& schema) : schema_(schema) {}

    // Takes the stem; false when an earlier operation had it.
    bool take(const std::string& stem) { return taken_.insert(stem).second; }

    // The Go method name is derived here from the stem, so the passes leave `method` unset and the
    // two names can't drift apart.
    void add(RelationOp op) {
        op.method = to_pascal_case(op.stem);
        ops_.push_back(std::move(op));
    }

    // A model name that the schema lacks falls back to "string", the same answer `go_id_type`
    // gives for a model without an identity.
    std::string go_key(std::string_view model_name) const {
        const Model* model = schema_.find_model(model_name);
        return model ? go_id_type(schema_, *model) : "string";
    }

    // Callable just on an rvalue, since it moves the operations out and leaves the list spent.
    std::vector<RelationOp> finish() && { return std::move(ops_); }

private:
    const Schema& schema_;
    std::set<std::string> taken_;
    std::vector<RelationOp> ops_;
};

// Emits one resolver per single reference. A model `Post` with a reference `author` to `User`
// gives the stem `post_author`: the key passed in is that of `Post`, the holder, while the record
// that comes back is a `User`.
void add_resolvers(const Schema& schema, RelationList& list) {
    for (const auto& model : schema.models) {
        const std::string snake = rust::to_snake_case(model.name);
        for (const auto& field : model.fields) {
            const RelationType* rel = direct_reference(field);
            // A reference to an unknown model is skipped before `take`, so its stem stays free for
            // a later operation.
            if (!rel || !schema.find_model(rel->target)) continue;
            RelationOp op;
            op.kind = RelationKind::Resolve;
            op.stem = snake + "_" + field.name;
            // A model without an identity gets no resolver, but its stem stays taken.
            if (!list.take(op.stem) || !model.has_identity()) continue;
            op.key_type = go_id_type(schema, model);
            op.other = rel->target;
            op.model = &model;
            op.field = &field;
            list.add(std::move(op));
        }
    }
}

// Emits the one-to-many lists, read from the parent's side. The key is the parent's, and the
// records that come back are the child's.
void add_reverse_lookups(const Schema& schema, RelationList& list) {
    const auto relations = schema.detect_relations();
    std::map<std::pair<std::string, std::string>, int> back_references;
    // The count has to be complete before any stem is built: the first of two relations sharing a
    // parent field needs the suffix just as much as the second.
    for (const auto& r : relations) ++back_references[{r.parent_model, r.parent_field}];
    for (const auto& r : relations) {
        const Model* owner = schema.find_model(r.parent_model);
        if (!owner) continue;
        std::string stem = rust::to_snake_case(r.parent_model) + "_" + r.parent_field;
        // With two children fields behind one parent field the plain stem would be ambiguous. If
        // `author` and `editor` both refer back to `User.posts`, the count is 2 and the stems are
        // `user_posts_by_author` and `user_posts_by_editor`; with `author` alone the stem stays
        // `user_posts`.
        if (back_references[{r.parent_model, r.parent_field}] >= 2) stem += "_by_" + r.child_field;
        if (!list.take(stem)) continue;
        RelationOp op;
        op.kind = RelationKind::Related;
        op.stem = std::move(stem);
        op.key_type = go_id_type(schema, *owner);
        op.other = r.child_model;
        op.model = owner;
        op.back_reference = r.child_field;
        list.add(std::move(op));
    }
}

// Emits up to five operations per junction: link, unlink, the left end's list, that list in a
// snapshot, and the right end's list. Each claims its own stem, so a clash on one doesn't hold
// back the others, except that the snapshot list depends on the plain left list.
void add_many_to_many(const Schema& schema, RelationList& list) {
    // The core's own junction set, so every traversal names a method the core has.
    for (const auto& relation : rust::collect_relation_targets(schema)) {
        const std::string a = rust::to_snake_case(relation.left_model);
        const std::string b = rust::to_snake_case(relation.right_model);
        const std::string left_key = list.go_key(relation.left_model);
        const std::string right_key = list.go_key(relation.right_model);
        // Fills the fields that the junction operations share. `other` carries a Go key type for
        // link and unlink but a model name for the lists, so the call sites decide its meaning.
        const auto op = [&](RelationKind kind, std::string stem, std::string key, std::string other,
                            std::string_view model, bool from_right) {
            RelationOp made;
            made.kind = kind;
            made.stem = std::move(stem);
            made.key_type = std::move(key);
            made.other = std::move(other);
            made.model = schema.find_model(model);
            // Stored by value, so the operation doesn't depend on the loop's `relation` after the
            // iteration ends.
            made.junction = relation;
            made.from_right = from_right;
            list.add(std::move(made));
        };
        if (std::string stem = "link_" + a + "_" + b; list.take(stem))
            op(RelationKind::Link, stem, left_key, right_key, relation.left_model, false);
        if (std::string stem = "unlink_" + a + "_" + b; list.take(stem))
            op(RelationKind::Unlink, stem, left_key, right_key, relation.left_model, false);
        // The `_at` stem is claimed just when the plain one was free, so a snapshot list is never
        // emitted without its plain counterpart.
        if (std::string stem = a + "_" + relation.left_field; list.take(stem)) {
            op(RelationKind::Related, stem, left_key, relation.right_model, relation.left_model, false);
            if (list.take(stem + "_at"))
                op(RelationKind::RelatedAt, stem + "_at", left_key, relation.right_model, relation.left_model, false);
        }
        // For a self-relation whose two ends are the same field, this equals the forward stem, for
        // example `person_friends` twice. `take` then refuses it and the list is emitted once.
        const std::string backward = b + "_" + relation.right_field;
        if (list.take(backward))
            op(RelationKind::Related, backward, right_key, relation.left_model, relation.right_model, true);
        // The core also reads a directed self-relation's right end in a snapshot; that method's stem is
        // taken there, so it is taken here, though no export is made for it.
        if (rust::is_directed_self_relation(relation)) list.take(backward + "_at");
    }
}

}  // namespace

// References come first, then back-references, then junctions. Reordering the passes would change
// both the emission order and the winner of a shared stem.
std::vector<RelationOp> relation_ops(const Schema& schema) {
    RelationList list(schema);
    add_resolvers(schema, list);
    add_reverse_lookups(schema, list);
    add_many_to_many(schema, list);
    return std::move(list).finish();
}

// The tests go from specific to general: `field` is set for Resolve alone, and an operation
// without a junction that isn't Resolve must be a one-to-many list, whose `back_reference` and
// `model` are filled.
std::string relation_source(const RelationOp& op) {
    if (op.kind == RelationKind::Resolve) return fmt::format("the reference '{}.{}'", op.model->name, op.field->name);
    if (!op.junction) return fmt::format("the list of '{}' whose '{}' refers to '{}'", op.other, op.back_reference,
                                         op.model->name);
    return fmt::format("the many-to-many relation '{}.{}' / '{}.{}'", op.junction->left_model,
                       op.junction->left_field, op.junction->right_model, op.junction->right_field);
}

// Models without an identity and columns without an Arrow format are left out. For a model `User`
// with an exportable field `age`, the entry is `user_age_export_arrow` with the Go method
// `ExportUserAgeArrow`.
std::vector<ArrowExport> arrow_exports(const Schema& schema) {
    std::vector<ArrowExport> exports;
    for (const auto& model : schema.models) {
        if (!model.has_identity()) continue;
        const std::string snake = rust::to_snake_case(model.name);
        for (const auto& field : model.fields) {
            const auto format = rust::arrow_column_format(schema, field);
            if (!format) continue;
            exports.push_back({snake + "_" + field.name + "_export_arrow",
                               "Export" + model.name + to_pascal_case(field.name) + "Arrow", &model, &field, *format});
        }
    }
    return exports;
}

std::string substitute_symbol_prefix(std::string_view text, std::string_view prefix) {
    static constexpr std::string_view kPlaceholder = "%SYM%";
    std::string out;
    // A starting size, not a limit: a prefix longer than the placeholder makes the result outgrow
    // it.
    out.reserve(text.size());
    std::size_t at = 0;
    // The search resumes in `text` after each placeholder, so a prefix that itself contains the
    // placeholder isn't expanded again. With the prefix "x_", "a%SYM%b%SYM%" has matches at 1 and
    // 7, and `at` moves from 0 to 6 to 12, giving "ax_bx_".
    for (std::size_t found; (found = text.find(kPlaceholder, at)) != std::string_view::npos;
         at = found + kPlaceholder.size()) {
        out.append(text.substr(at, found - at));
        out.append(prefix);
    }
    // Copies what follows the last match, or the whole text if there was none. When the text ends
    // in a placeholder, `at` equals its size, which `substr` accepts and answers with an empty
    // view.
    out.append(text.substr(at));
    return out;
}

std::string go_id_type(const Schema& schema, const Model& model) {
    const Field* identity = model.identity_field();
    if (!identity) return "string";
    FieldType key = identity->field_type;
    // An identity may itself be a required reference; its Go type is then that of the key it
    // finally refers to. A reference that can't be resolved is treated as a string key.
    if (rust::is_required_reference(key)) {
        auto resolved = rust::resolve_fk_key_type(schema, key, rust::kForeignKeyDepth);
        if (!resolved) return "string";
        key = std::move(*resolved);
    }
    // Every kind other than these four integers crosses as a string, so a new integer identity
    // kind needs its own case here.
    switch (key.kind()) {
        case FieldType::Kind::U32: return "uint32";
        case FieldType::Kind::U64: return "uint64";
        case FieldType::Kind::I32: return "int32";
        case FieldType::Kind::I64: return "int64";
        default: return "string";
    }
}

}  // namespace brintdb::codegen::bindings
