// The relation methods of `BrintDb`: forward resolvers, reverse lists, then
// per many-to-many relation its link, unlink and two list methods. One set
// of Rust names covers all four; the first claimant of a name wins.

#include <codegen/bindings/node/relation_methods.hpp>

#include <codegen/bindings/node/napi_generator.hpp>
#include <codegen/bindings/node/napi_text.hpp>
#include <codegen/bindings/node/ts_types.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <map>
#include <set>

namespace brintdb::codegen::napi {

namespace {

using RelKind = parser::ast::RelationType::Kind;

// Writes the Rust methods and TypeScript signatures that follow relations between models. Three
// passes run in the order relation_methods calls them, sharing the `claimed` set and appending to
// one `out` list. For a method, a pass forms the Rust name, claims it, fills one of the three
// templates and packs the result with item(). A name that is already claimed is skipped without an
// error, so the order of the passes decides which method survives. key_type supplies the id type
// for the first two passes and falls back to Uuid for a model without an identity field.
std::string key_type(const Schema& schema, const Model& model) {
    if (const Field* identity = model.identity_field()) return key_path(rust::column_type_tokens(schema, identity->field_type));
    return "Uuid";
}

// Derives the JavaScript name from the same string that is recorded as the Rust name, so the two
// cannot drift apart. That has to happen before rust_name is moved.
NapiMethod item(std::string rust_name, std::string tokens, std::string_view params, std::string returns,
                std::string origin) {
    NapiMethod out;
    out.tokens = std::move(tokens);
    out.signatures.push_back(TsSignature::make(to_camel_case(rust_name), params, returns));
    out.rust_names.push_back(std::move(rust_name));
    out.origin = std::move(origin);
    return out;
}

// Works in two steps under one read guard: it fetches the owner's record by id, then passes it to
// the core resolver, which bears the same name as this method. Both steps therefore see the same
// state, and a missing record or a missing target gives null.
constexpr std::string_view kResolver = R"rs(
#[doc = "$doc$"]
#[napi]
pub fn $name$(&self, env: Env, id: JsUnknown) -> Result<Option<$row$>> {
    let id: $key$ = $from_js_id$;
    match catch_engine(|| {
        let __db = self.read();
        __db.$owner$.get(id).and_then(|__rec| __db.$name$(&__rec)).as_ref().map($row$::from_record)
    }) {
        Ok(row) => Ok(row),
        Err(p) => Err(panic_err(&env, p)),
    }
}
)rs";

// Shared by the reverse lists and the many-to-many lists, as both call a core method of the same
// name with a single id. The rows are turned into row structs inside the closure, while the read
// guard is still held.
constexpr std::string_view kList = R"rs(
#[doc = "$doc$"]
#[napi]
pub fn $name$(&self, env: Env, id: JsUnknown) -> Result<Vec<$row$>> {
    let id: $key$ = $from_js_id$;
    match catch_engine(|| self.read().$name$(id).iter().map($row$::from_record).collect()) {
        Ok(rows) => Ok(rows),
        Err(p) => Err(panic_err(&env, p)),
    }
}
)rs";

// Serves link and unlink, which differ in return type and success arm. The comma after $ok_arm$
// belongs to the template, so the text passed in must come without one.
constexpr std::string_view kLinkPair = R"rs(
#[doc = "$doc$"]
#[napi]
pub fn $name$(&self, env: Env, left: JsUnknown, right: JsUnknown) -> Result<$ret$> {
    let left: $left_key$ = $from_js_left$;
    let right: $right_key$ = $from_js_right$;
    match catch_engine(|| self.write().$name$(left, right)) {
        $ok_arm$,
        Err(p) => Err(panic_err(&env, p)),
    }
}
)rs";

// Emits one method per reference field that points to a known model, named after the owner and the
// field: author on Post gives post_author, or postAuthor in JavaScript.
void forward_resolvers(const Schema& schema, std::set<std::string>& claimed, std::vector<NapiMethod>& out) {
    for (const auto& model : schema.models) {
        const std::string owner = rust::to_snake_case(model.name);
        for (const auto& field : model.fields) {
            const auto* rel = field.field_type.as_relation();
            // Lets through just the two kinds that hold a foreign key; other relation kinds have
            // no single record to resolve.
            if (!rel || (rel->kind != RelKind::RequiredReference && rel->kind != RelKind::OptionalReference)) continue;
            const Model* target = schema.find_model(rel->target);
            if (!target) continue;
            std::string name = fmt::format("{}_{}", owner, field.name);
            // The insert runs first, so the name is claimed even when the model has no identity.
            // No method is emitted then, as there is no id to look the owner up by, and the later
            // passes cannot take the name either.
            if (!claimed.insert(name).second || !model.has_identity()) continue;
            const std::string row = "Napi" + target->name;
            std::string tokens = rust::fill(
                kResolver,
                {{"doc", fmt::format("Resolve the `{}` foreign key of a `{}` (by id) to its record, or `null`.",
                                     field.name, model.name)},
                 {"name", name},
                 {"row", row},
                 {"key", key_type(schema, model)},
                 {"owner", owner},
                 {"from_js_id", from_js("id")}});
            out.push_back(item(std::move(name), std::move(tokens), "id: " + ts_id_param(schema, model),
                               target->name + " | null",
                               fmt::format("the reference '{}.{}'", model.name, field.name)));
        }
    }
}

// Emits the opposite direction: given a parent's id, the child rows whose reference field points
// to it.
void reverse_lists(const Schema& schema, std::set<std::string>& claimed, std::vector<NapiMethod>& out) {
    const auto relations = schema.detect_relations();
    std::map<std::pair<std::string, std::string>, int> pairs;
    // Counted in full before any name is formed, because the first relation on a parent field must
    // already know whether a second one follows.
    for (const auto& relation : relations) ++pairs[{relation.parent_model, relation.parent_field}];
    for (const auto& relation : relations) {
        const Model* owner = schema.find_model(relation.parent_model);
        if (!owner) continue;
        const std::string snake = rust::to_snake_case(relation.parent_model);
        // If author and editor on Post both feed posts on User, the count is 2 and the names are
        // user_posts_by_author and user_posts_by_editor. With author alone it is 1 and the name is
        // user_posts.
        std::string name = pairs[{relation.parent_model, relation.parent_field}] >= 2
                               ? fmt::format("{}_{}_by_{}", snake, relation.parent_field, relation.child_field)
                               : fmt::format("{}_{}", snake, relation.parent_field);
        if (!claimed.insert(name).second) continue;
        const Model* target = schema.find_model(relation.child_model);
        if (!target) continue;
        std::string tokens = rust::fill(
            kList, {{"doc", fmt::format("All `{}` whose `{}` references the given `{}` id.", relation.child_model,
                                        relation.child_field, relation.parent_model)},
                    {"name", name},
                    {"row", "Napi" + target->name},
                    {"key", key_type(schema, *owner)},
                    {"from_js_id", from_js("id")}});
        // The id belongs to the parent and the rows to the child, so the parameter type comes from
        // `owner` and the result type from `target`.
        out.push_back(item(std::move(name), std::move(tokens), "id: " + ts_id_param(schema, *owner),
                           target->name + "[]",
                           fmt::format("the list '{}.{}' of '{}' by '{}'", relation.parent_model, relation.parent_field,
                                       relation.child_model, relation.child_field)));
    }
}

// Emits up to four methods per relation: link, unlink and one list from either side. The sides
// keep the left and right order given by collect_relation_targets in names, key types and
// parameters alike; swapping one of these alone would pair an id with the wrong key type.
void many_to_many(const Schema& schema, std::set<std::string>& claimed, std::vector<NapiMethod>& out) {
    for (const auto& relation : rust::collect_relation_targets(schema)) {
        const std::string left = rust::to_snake_case(relation.left_model);
        const std::string right = rust::to_snake_case(relation.right_model);
        const auto [left_tokens, right_tokens] = rust::link_key_type_tokens(schema, relation);
        const std::string left_key = key_path(left_tokens);
        const std::string right_key = key_path(right_tokens);
        const std::string origin =
            fmt::format("the many-to-many relation '{}.{}' / '{}.{}'", relation.left_model, relation.left_field,
                        relation.right_model, relation.right_field);
        // ts_id_param needs a model to work on, so a name the schema does not know falls back to
        // string.
        const auto id_param = [&](const std::string& model_name) {
            const Model* model = schema.find_model(model_name);
            return model ? ts_id_param(schema, *model) : std::string("string");
        };
        const std::string link_params =
            fmt::format("left: {}, right: {}", id_param(relation.left_model), id_param(relation.right_model));
        // Takes `name` by value so that it can be claimed and filled into the template first and
        // moved into the item last.
        const auto pair_method = [&](std::string name, std::string doc, std::string_view ret, std::string_view ok_arm,
                                     std::string_view ts_ret) {
            if (!claimed.insert(name).second) return;
            std::string tokens = rust::fill(kLinkPair, {{"doc", std::move(doc)},
                                                        {"name", name},
                                                        {"ret", std::string(ret)},
                                                        {"left_key", left_key},
                                                        {"right_key", right_key},
                                                        {"from_js_left", from_js("left")},
                                                        {"from_js_right", from_js("right")},
                                                        {"ok_arm", std::string(ok_arm)}});
            out.push_back(item(std::move(name), std::move(tokens), link_params, std::string(ts_ret), origin));
        };
        // For left Post and right Tag this gives link_post_tag, called as linkPostTag(left,
        // right). The unit result of the core is declared as void.
        pair_method(fmt::format("link_{}_{}", left, right),
                    fmt::format("Link a `{}` (left) and a `{}` (right) in the junction.", relation.left_model,
                                relation.right_model),
                    "()", "Ok(()) => Ok(())", "void");
        // Hands the core's bool through, so the caller can tell a removed pair from one that was
        // not there.
        pair_method(fmt::format("unlink_{}_{}", left, right),
                    fmt::format("Unlink a `{}` (left) / `{}` (right); `true` if a pair was removed.",
                                relation.left_model, relation.right_model),
                    "bool", "Ok(removed) => Ok(removed)", "boolean");
        // `by` is the model whose id is passed in and `listed` the one whose rows come back, so
        // `key` must be the key type of `by`.
        const auto list_method = [&](std::string name, const std::string& listed, const std::string& by,
                                     const std::string& key) {
            const std::string params = "id: " + id_param(by);
            if (!claimed.insert(name).second) return;
            std::string tokens =
                rust::fill(kList, {{"doc", fmt::format("All linked `{}` for the given `{}` id.", listed, by)},
                                   {"name", name},
                                   {"row", "Napi" + listed},
                                   {"key", key},
                                   {"from_js_id", from_js("id")}});
            out.push_back(item(std::move(name), std::move(tokens), params, listed + "[]", origin));
        };
        // With tags on Post, post_tags takes a Post id and returns Tag rows; the next call mirrors
        // it. When a model is linked to itself through the same field on both sides, the two names
        // are equal and the second list is skipped.
        list_method(fmt::format("{}_{}", left, relation.left_field), relation.right_model, relation.left_model,
                    left_key);
        list_method(fmt::format("{}_{}", right, relation.right_field), relation.left_model, relation.right_model,
                    right_key);
    }
}

}  // namespace

// The order of the calls is the order of precedence: a forward resolver keeps its name against a
// reverse list, and both keep theirs against the many-to-many methods. Reordering them can change
// which methods the addon offers.
std::vector<NapiMethod> relation_methods(const Schema& schema) {
    std::vector<NapiMethod> out;
    std::set<std::string> claimed;
    forward_resolvers(schema, claimed, out);
    reverse_lists(schema, claimed, out);
    many_to_many(schema, claimed, out);
    return out;
}

}  // namespace brintdb::codegen::napi
