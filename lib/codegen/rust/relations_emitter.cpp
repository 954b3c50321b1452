// `{Model}WithRelations`: a record loaded together with the records its
// forward references (`*T`, `?T`) point at, and the `Database` method that
// loads it by identity.

#include <codegen/rust/relations_emitter.hpp>

#include <codegen/rust/common_items_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <set>

namespace brintdb::codegen::rust {

namespace {

// One reference of a model that will be loaded with it. `field` points into the schema, which must
// outlive the list.
struct ForwardReference {
    const Field* field = nullptr;
    std::string target;
    bool optional = false;
    std::string rel;  // the struct field and local binding
};

// Picks the references whose target model exists and gives each a name not used so far. It goes in
// declaration order, so the earlier field wins a contested name.
std::vector<ForwardReference> forward_references(const Schema& schema, const Model& model) {
    std::vector<ForwardReference> out;
    // The record itself takes the model's name, both as a struct field and as a local, so no
    // reference may use it.
    std::set<std::string> taken{to_snake_case(model.name)};
    for (const auto& field : model.fields) {
        const auto* rel = field.field_type.as_relation();
        if (!rel || !is_reference(field.field_type) || !schema.find_model(rel->target)) continue;
        std::string name = field.name;
        // `author_id` becomes `author`. The length test keeps a field named just `_id` from being
        // cut to nothing.
        if (name.size() > 3 && name.ends_with("_id")) name.resize(name.size() - 3);
        // In a model `User`, `user_id` would shorten to `user`, which the record holds, so the
        // full field name is used.
        if (taken.contains(name)) name = field.name;
        if (!taken.insert(name).second) continue;  // both candidates taken: left out
        out.push_back({&field, rel->target, is_optional_reference(field.field_type), name});
    }
    return out;
}

}  // namespace

std::string emit_with_relations(const EmitContext& ctx) {
    const Schema& schema = ctx.schema;
    std::string out;
    for (const auto& model : schema.models) {
        const auto refs = forward_references(schema, model);
        if (refs.empty()) continue;
        const std::string snake = to_snake_case(model.name);
        std::string fields, lookups, inits;
        for (const auto& r : refs) {
            // An `Option` even for a required reference, since `get` may find no record for the
            // key.
            fields += fmt::format("pub {}: Option<{}>,\n", r.rel, r.target);
            const std::string target = to_snake_case(r.target);
            if (r.optional)
                lookups += fmt::format("let {} = {}.{}.clone().and_then(|fk| self.{}.get(fk));\n", r.rel, snake,
                                       r.field->name, target);
            else
                lookups += fmt::format("let {} = self.{}.get({}.{}.clone());\n", r.rel, target, snake, r.field->name);
            // The field shorthand works because each local carries the name of its struct field.
            // The lookups clone their keys, so the record is still whole when it moves into the
            // struct.
            inits += r.rel + ",\n";
        }
        // A missing record ends the load with `None` through `?`; a missing target leaves just its
        // own field `None`.
        out += fill(R"rs(
#[doc = $doc$]
#[derive(Debug, Clone, Serialize, Deserialize$schema$)]
pub struct $Model$WithRelations {
    pub $model$: $Model$,
    $fields$
}

impl Database {
    /// Load a record together with its forward references.
    pub fn $model$_with_relations(&self, id: $Id$) -> Option<$Model$WithRelations> {
        let $model$ = self.$model$.get(id)?;
        $lookups$
        Some($Model$WithRelations { $model$, $inits$ })
    }
}
)rs",
                    {{"doc", rust_string_literal(model.name + " with its forward references resolved")},
                     {"schema", to_schema_derive(ctx)},
                     {"Model", model.name},
                     {"model", snake},
                     {"fields", fields},
                     {"Id", identity_type(schema, model)},
                     {"lookups", lookups},
                     {"inits", inits}});
    }
    return out;
}

}  // namespace brintdb::codegen::rust
