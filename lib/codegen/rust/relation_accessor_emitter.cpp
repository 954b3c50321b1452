// The relation surface of the database handle: foreign-key resolvers,
// reverse finders of one-to-many relations and the many-to-many accessors.

#include <codegen/rust/relation_accessor_emitter.hpp>

#include <codegen/rust/cascade_emitter.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>

#include <fmt/format.h>

#include <map>
#include <set>
#include <tuple>

namespace brintdb::codegen::rust {

namespace {

// The type of the `id` parameter that a reverse finder takes: the column type of the owner's
// identity. An owner without an identity gives `Uuid`, because its rows are keyed by a `Uuid` made
// from the row index (see `row_key_expr`).
std::string owner_key_type(const Schema& schema, const Model& owner) {
    const Field* identity = owner.identity_field();
    if (!identity) return "Uuid";
    return column_type_tokens(schema, identity->field_type);
}

// Runs three passes over the schema: forward resolvers, reverse finders, then many-to-many
// accessors. Their methods land in one `impl Database`, where Rust refuses two of the same name,
// so the passes share `names` and the first to claim a name keeps it. Reordering the passes
// changes which method survives a clash.
std::string relation_accessors(const Schema& schema) {
    std::string methods;
    std::set<std::string> names;
    // Claims a name while testing it: the first call for a name gives true, a repeat gives false.
    // Call it once per method, right before the method is written.
    const auto take = [&](const std::string& name) { return names.insert(name).second; };

    for (const auto& model : schema.models) {
        const std::string m = to_snake_case(model.name);
        for (const auto& field : model.fields) {
            const auto* rel = field.field_type.as_relation();
            if (!rel || !is_reference(field.field_type) || !schema.find_model(rel->target)) continue;
            const std::string name = m + "_" + field.name;
            if (!take(name)) continue;
            const std::string target = to_snake_case(rel->target);
            // A required reference stores the bare key and is looked up directly. An optional one
            // stores an `Option`, so `and_then` gives `None` for an empty field without a lookup.
            // Both clone the key because the record is only borrowed.
            if (is_required_reference(field.field_type)) {
                methods += fmt::format(
                    "/// The {0} record that `{1}` refers to.\npub fn {2}(&self, record: &{3}) -> Option<{0}> {{\n"
                    "    self.{4}.get(record.{1}.clone())\n}}\n",
                    rel->target, field.name, name, model.name, target);
            } else {
                methods += fmt::format(
                    "/// The {0} record that the optional `{1}` refers to, if it holds a key.\n"
                    "pub fn {2}(&self, record: &{3}) -> Option<{0}> {{\n"
                    "    record.{1}.clone().and_then(|fk| self.{4}.get(fk))\n}}\n",
                    rel->target, field.name, name, model.name, target);
            }
        }
    }

    const auto relations = schema.detect_relations();
    // How many child fields refer to each parent field. With `Post.author` and `Post.editor` both
    // behind `User.posts` the count is 2, and the finders become `user_posts_by_author` and
    // `user_posts_by_editor`; with one of them the finder is plain `user_posts`. The count must be
    // complete before the naming loop, or the first of the two would take the short name.
    std::map<std::pair<std::string, std::string>, int> counts;
    for (const auto& r : relations) ++counts[{r.parent_model, r.parent_field}];
    for (const auto& r : relations) {
        const Model* owner = schema.find_model(r.parent_model);
        if (!owner) continue;
        const std::string base = to_snake_case(r.parent_model) + "_" + r.parent_field;
        const std::string name =
            counts[{r.parent_model, r.parent_field}] >= 2 ? base + "_by_" + r.child_field : base;
        if (!take(name)) continue;
        const std::string child = to_snake_case(r.child_model);
        const Model* child_model = schema.find_model(r.child_model);
        // `find_by_` is called only on a child model that has an identity; for any other child the
        // finder reads all records and filters them.
        if (child_model && child_model->has_identity()) {
            std::string arg = fk_identity_expr(schema, r.parent_model, r.required);
            // An option of a borrowed key does not coerce to the finder's
            // `Option<&str>`; a borrow of the deref does.
            if (arg == "Some(&id)") arg = "Some(&*id)";
            methods += fmt::format(
                "/// Every {0} whose `{1}` references `id`: one probe of the foreign-key index, not a scan.\n"
                "pub fn {2}(&self, id: {3}) -> Vec<{0}> {{\n    self.{4}.find_by_{1}({5})\n}}\n",
                r.child_model, r.child_field, name, owner_key_type(schema, *owner), child, arg);
        } else {
            // The comparison runs once per row, so an optional field is compared with
            // `Some(id.clone())`: moving `id` into the `Some` would use it up on the first row.
            methods += fmt::format(
                "/// Every {0} whose `{1}` references `id`.\npub fn {2}(&self, id: {3}) -> Vec<{0}> {{\n"
                "    self.{4}.all().into_iter().filter(|r| r.{1} == {5}).collect()\n}}\n",
                r.child_model, r.child_field, name, owner_key_type(schema, *owner), child,
                r.required ? "id" : "Some(id.clone())");
        }
    }

    for (const auto& relation : collect_relation_targets(schema)) {
        const auto [lt, rt] = link_key_type_tokens(schema, relation);
        const std::string a = to_snake_case(relation.left_model);
        const std::string b = to_snake_case(relation.right_model);
        const std::string link = junction_field_ident(relation);
        // Traversals are named after the fields, the link methods after the models: `Post.tags`
        // paired with `Tag.posts` gives `post_tags` and `tag_posts` beside `link_post_tag`.
        const std::string forward = a + "_" + relation.left_field;
        const std::string backward = b + "_" + relation.right_field;
        if (take("link_" + a + "_" + b))
            methods += fmt::format(
                "/// Records a link between a {0} (left end) and a {1} (right end) in the junction table.\n"
                "pub fn link_{2}_{3}(&mut self, left: {4}, right: {5}) {{\n    self.{6}.link(left, right);\n}}\n",
                relation.left_model, relation.right_model, a, b, lt, rt, link);
        // The twins that return a failure to write the junction files.
        for (const auto& [verb, result, after] :
             {std::tuple{"link", "()", "the link is then not recorded"},
              std::tuple{"unlink", "bool", "the link then stays"}}) {
            if (!take(fmt::format("try_{}_{}_{}", verb, a, b))) continue;
            methods += fmt::format(
                "/// `{0}_{1}_{2}`, with a failure to write the junction files returned; {6}.\n"
                "pub fn try_{0}_{1}_{2}(&mut self, left: {3}, right: {4}) -> Result<{5}, ValidationError> {{\n"
                "    self.{7}.try_{0}(left, right).map_err(|e| ValidationError::Io {{ kind: e.kind(), message: "
                "e.to_string() }})\n}}\n",
                verb, a, b, lt, rt, result, after, link);
        }
        if (take("unlink_" + a + "_" + b))
            methods += fmt::format(
                "/// Removes the link between a {0} (left) and a {1} (right); `true` if a live link existed. "
                "Afterwards neither `{7}` nor `{8}` resolves the pair.\n"
                "pub fn unlink_{2}_{3}(&mut self, left: {4}, right: {5}) -> bool {{\n"
                "    self.{6}.unlink(left, right)\n}}\n",
                relation.left_model, relation.right_model, a, b, lt, rt, link, forward, backward);
        // The junction yields keys, and `filter_map` drops a key for which `get` finds no record,
        // so the list can be shorter than the number of links. The `_at` form is tried only when
        // the plain name was free.
        if (take(forward)) {
            methods += fmt::format(
                "/// Every {0} linked to the {1} `id`.\npub fn {2}(&self, id: {3}) -> Vec<{0}> {{\n"
                "    self.{4}.rights_of(id).into_iter().filter_map(|r| self.{5}.get(r)).collect()\n}}\n",
                relation.right_model, relation.left_model, forward, lt, link, b);
            if (take(forward + "_at")) methods += emit_snapshot_traversal(schema, relation, false);
        }
        // If both ends of a self-relation carry the same field name, `backward` equals `forward`,
        // the name is already claimed and no second method is written.
        if (take(backward))
            methods += fmt::format(
                "/// Every {0} linked to the {1} `id`.\npub fn {2}(&self, id: {3}) -> Vec<{0}> {{\n"
                "    self.{4}.lefts_of(id).into_iter().filter_map(|l| self.{5}.get(l)).collect()\n}}\n",
                relation.left_model, relation.right_model, backward, rt, link, a);
        // A self-relation's right end is a list of its own, which reads in a
        // snapshot like the left one.
        if (is_directed_self_relation(relation) && take(backward + "_at"))
            methods += emit_snapshot_traversal(schema, relation, true);
    }
    // A schema that yields no method gives empty text, not an empty `impl` block.
    return methods.empty() ? std::string{} : "impl Database {\n" + methods + "}\n";
}

}  // namespace

std::string emit_relation_accessors(const Schema& schema) {
    return relation_accessors(schema);
}

}  // namespace brintdb::codegen::rust
