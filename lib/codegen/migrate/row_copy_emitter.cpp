// The copy statements of the engine hop: one loop per model that rescales
// every stored timestamp of a record in place and re-inserts it through the
// destination core, and one relink loop per junction.

#include <codegen/migrate/row_copy_emitter.hpp>

#include <codegen/migrate/rust_text.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::engine {

namespace {

using migrate_text::fill;
using parser::ast::FieldType;
using parser::ast::RelationType;
using parser::ast::Schema;
using rust::rust_string_literal;

// Generates the statements that carry rows and links from one engine generation to the next.
// emit_rescale walks a field type and appends a statement for each timestamp it reaches;
// emit_row_copy starts it at each field of `__row`, and emit_link_copy at the two keys of a pair.
// In both, the rescales must stand before the statement that uses the value. A failed `__rescale`
// leaves the enclosing generated function through `?`. Types without timestamps add no text, so
// such rows are just decoded and re-inserted.
constexpr std::uint32_t kReferenceDepth = 16;

// Adds no separators, so each inner statement must bring its own line end.
std::string block(std::string_view head, const std::vector<std::string>& inner) {
    std::string out(head);
    out += " {\n";
    for (const auto& statement : inner) out += statement;
    return out + "}\n";
}

// The stored key type of a reference field, when it is one.
std::optional<FieldType> reference_key(const Schema& schema, const FieldType& type) {
    // Other relation kinds yield nothing here, so the rescale walk skips them.
    const RelationType* relation = type.as_relation();
    if (!relation || (relation->kind != RelationType::Kind::RequiredReference &&
                      relation->kind != RelationType::Kind::OptionalReference))
        return std::nullopt;
    return rust::resolve_fk_key_type(schema, type, kReferenceDepth);
}

}  // namespace

void emit_rescale(const Schema& schema, const FieldType& type, std::string place, std::string_view model,
                  std::string_view path, std::vector<std::string>& out, std::uint32_t depth) {
    // Callers start at 0, and each nullable, array or struct adds one, so level 8 is still handled
    // and level 9 adds nothing. A reference passes its depth on unchanged.
    if (depth > kDeepestLevel) return;
    const std::string model_text = rust_string_literal(model);
    const std::string path_text = rust_string_literal(path);
    if (type.is<FieldType::Timestamp>()) {
        // For a field `created` of a model Event this gives `__row.created =
        // __rescale(__row.created, "Event", "created")?;`.
        out.push_back(fmt::format("{0} = __rescale({0}, {1}, {2})?;\n", place, model_text, path_text));
    } else if (const auto* nullable = type.get<FieldType::Nullable>()) {
        std::vector<std::string> inner;
        // The parentheses matter when the inner type is a struct: `(*__ts_opt).at` reaches the
        // field through the reference, whereas `*__ts_opt.at` would dereference the field. Nested
        // wrappers may reuse the name, since each new binding shadows the outer one only inside
        // its block.
        emit_rescale(schema, *nullable->inner, "(*__ts_opt)", model, path, inner, depth + 1);
        if (!inner.empty()) out.push_back(block(fmt::format("if let Some(__ts_opt) = &mut {}", place), inner));
    } else if (const auto* array = type.get<FieldType::FixedArray>()) {
        std::vector<std::string> inner;
        emit_rescale(schema, *array->element, "(*__ts_elem)", model, path, inner, depth + 1);
        // The loop is written only if the element holds a timestamp, which avoids walking arrays
        // for nothing.
        if (!inner.empty()) out.push_back(block(fmt::format("for __ts_elem in {}.iter_mut()", place), inner));
    } else if (const auto* structure = type.get<FieldType::StructType>()) {
        const auto* def = schema.find_struct(structure->name);
        if (!def) return;
        // Place and path grow together: field `since` in struct field `address` becomes
        // `__row.address.since` in the code and `address.since` in the message. The statements go
        // straight into `out`, as a plain struct needs no block.
        for (const auto& field : def->fields)
            emit_rescale(schema, field.field_type, place + "." + field.name, model,
                         std::string(path) + "." + field.name, out, depth + 1);
    } else if (const auto* optional = type.get<FieldType::OptionalStructType>()) {
        const auto* def = schema.find_struct(optional->name);
        if (!def) return;
        std::vector<std::string> inner;
        for (const auto& field : def->fields)
            emit_rescale(schema, field.field_type, "__ts_struct." + field.name, model,
                         std::string(path) + "." + field.name, inner, depth + 1);
        if (!inner.empty()) out.push_back(block(fmt::format("if let Some(__ts_struct) = &mut {}", place), inner));
    } else if (auto key = reference_key(schema, type)) {
        // A reference holds its target's identity; when that is a timestamp
        // it is rescaled with the target, or it would name no row.
        emit_rescale(schema, *key, std::move(place), model, path, out, depth);
    }
}

std::string emit_row_copy(const Schema& schema, const parser::ast::Model& model, std::string_view dst_module) {
    std::vector<std::string> rescales;
    for (const auto& field : model.fields)
        emit_rescale(schema, field.field_type, "__row." + field.name, model.name, field.name, rescales, 0);
    std::string body;
    for (const auto& statement : rescales) body += statement;
    // The rescales come before to_value because the JSON is taken from the changed `__row`. The
    // JSON step is needed because the two cores declare separate Rust types for the same model.
    return fill(R"rs(for mut __row in __src.$storage$.all() {
    $rescales$
    let __j = serde_json::to_value(&__row).map_err(|e| format!("serialize {}: {}", $name$, e))?;
    let __rec: $module$::$Model$ = serde_json::from_value(__j).map_err(|e| format!("decode {}: {}", $name$, e))?;
    __dst.$storage$.insert(__rec).map_err(|e| format!("insert {}: {:?}", $name$, e))?;
}
)rs",
                {{"storage", rust::to_snake_case(model.name)},
                 {"rescales", body},
                 {"name", rust_string_literal(model.name)},
                 {"module", std::string(dst_module)},
                 {"Model", model.name}});
}

std::string emit_link_copy(const Schema& schema, const parser::ast::ManyToManyRelation& relation) {
    const std::string ident = rust::junction_field_ident(relation);
    const auto [left, right] = rust::link_key_types(schema, relation);
    std::vector<std::string> body;
    // A timestamp key is the end's rescaled identity, so it is rescaled too.
    emit_rescale(schema, left, "__l", ident, relation.left_field, body, 0);
    emit_rescale(schema, right, "__r", ident, relation.right_field, body, 0);
    // The link goes last so that it uses the rescaled keys. With a timestamp on the left only, the
    // loop body is one `__l = __rescale(...)` statement followed by the link, and `__r` passes
    // unchanged.
    body.push_back(fmt::format("__dst.{}.link(__l, __r);\n", ident));
    return block(fmt::format("for (mut __l, mut __r) in __src.{}.pairs()", ident), body);
}

}  // namespace brintdb::codegen::engine
