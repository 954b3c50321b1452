// The model record type `{Model}` and the validation gate `validate_{model}`.

#include <codegen/rust/record_emitter.hpp>

#include <codegen/rust/common_items_emitter.hpp>
#include <codegen/rust/record_attributes.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/validator_emitter.hpp>

namespace brintdb::codegen::rust {

// The field list is passed as a callback that writes straight into the printer, one declaration
// per line in schema order. `#[repr(C)]` makes Rust keep that order in memory, so reordering
// fields in the schema changes the layout of the record.
std::string emit_record_type(const EmitContext& ctx, const Model& model) {
    const auto fields = [&](Printer& p) {
        for (const auto& field : model.fields)
            p.emit("$decl$,\n",
                   {{"decl", emit_record_field_decl(ctx, field, true, is_inline_str_key(ctx.schema, model, field))}});
    };
    return fill(R"rs(
/// Record of the `$Model$` model.
#[repr(C)]
#[derive(Debug, Clone, Serialize, Deserialize$schema$)]
pub struct $Model$ {
    $fields$
}
)rs",
                {{"Model", model.name}, {"schema", to_schema_derive(ctx)}, {"fields", fields}});
}

// A model without directives still gets its function, with a body that is just `Ok(())`, so
// callers need no special case.
std::string emit_validation_fn(const Schema& schema, const Model& model) {
    const std::string snake = to_snake_case(model.name);
    std::vector<std::string> statics;
    std::string checks;
    // The call returns the checks and may append to `statics` on the way, so the loop has to
    // finish before either text is placed.
    for (const auto& field : model.fields) checks += emit_field_validators(schema, model, field, snake, statics);
    std::string statics_text;
    // The statics land inside the function body, ahead of the checks that use them, and their
    // names stay local to it.
    for (const auto& item : statics) statics_text += item + "\n";
    return fill(R"rs(
/// Rejects a record whose values violate a declared `@min`, `@max`,
/// `@length`, `@email`, `@url` or `@pattern` directive.
$allow$fn validate_$model$(record: &$Model$) -> Result<(), ValidationError> {
    $statics$
    $checks$
    Ok(())
}
)rs",
                {{"model", snake},
                 {"Model", model.name},
                 // A model without checks never reads the record.
                 {"allow", checks.empty() ? "#[allow(unused_variables)]\n" : ""},
                 {"statics", statics_text},
                 {"checks", checks}});
}

}  // namespace brintdb::codegen::rust
