// Relation methods of `BrintDb`: foreign-key resolvers, child lists and the
// many-to-many link, unlink and list methods. Names and order come from the
// shared relation list, so every method calls a core method that exists.

#include <codegen/bindings/python/relation_methods_emitter.hpp>

#include <codegen/bindings/python/model_methods_emitter.hpp>
#include <codegen/bindings/python/value_conversion.hpp>
#include <codegen/bindings/selection.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::python {

using bindings::RelationKind;
using bindings::RelationOp;

namespace {

constexpr std::string_view kResolver = R"rs(
#[doc = $doc$]
fn $name$(&self, id: &Bound<'_, PyAny>) -> PyResult<Option<Py$Target$>> {
    let id: $Id$ = pythonize::depythonize(id).map_err(arg_err)?;
    let target = self.with_db(|db| db.$model$.get(id).and_then(|__rec| db.$name$(&__rec)))?;
    Ok(target.map(Py$Target$::from_record))
}
)rs";

constexpr std::string_view kList = R"rs(
#[doc = $doc$]
fn $name$(&self, id: &Bound<'_, PyAny>) -> PyResult<Vec<Py$Target$>> {
    let id: $Id$ = pythonize::depythonize(id).map_err(arg_err)?;
    Ok(self.with_db(|db| db.$name$(id))?.into_iter().map(Py$Target$::from_record).collect())
}
)rs";

constexpr std::string_view kLink = R"rs(
#[doc = $doc$]
fn $name$(&self, left: &Bound<'_, PyAny>, right: &Bound<'_, PyAny>) -> PyResult<$result$> {
    let left: $Left$ = pythonize::depythonize(left).map_err(arg_err)?;
    let right: $Right$ = pythonize::depythonize(right).map_err(arg_err)?;
    self.with_db(|db| db.$name$(left, right))
}
)rs";

bool has_identity(const Schema& schema, const std::string& name) {
    const Model* model = schema.find_model(name);
    return model && model->has_identity();
}

std::string literal(std::string text) { return rust::rust_string_literal(text); }

std::string list_method(const std::string& name, const std::string& id_type, const std::string& target,
                        std::string doc) {
    return rust::fill(kList, {{"doc", literal(std::move(doc))}, {"name", name}, {"Id", id_type}, {"Target", target}});
}

std::string list_stub(const std::string& name, const std::string& key, const std::string& target) {
    return fmt::format("def {}(self, id: {}) -> list[{}]: ...", name, key_parameter_annotation(key), target);
}

std::optional<RelationMethod> python_method(const Schema& schema, const RelationOp& op) {
    const std::string source = op.field ? fmt::format("the relation `{}.{}`", op.model->name, op.field->name)
                                        : fmt::format("the relation method `{}`", op.stem);
    switch (op.kind) {
        case RelationKind::Resolve: {
            if (!has_identity(schema, op.other)) return std::nullopt;
            std::string text = rust::fill(
                kResolver,
                {{"doc", literal(fmt::format("Resolve the `{}` foreign key of a `{}` (by id) to its record, or `None`.",
                                             op.field->name, op.model->name))},
                 {"name", op.stem},
                 {"model", rust::to_snake_case(op.model->name)},
                 {"Id", key_type_path(rust::identity_type(schema, *op.model))},
                 {"Target", op.other}});
            const std::string key = rust::identity_type(schema, *op.model);
            return RelationMethod{op.stem, source, std::move(text),
                                  fmt::format("def {}(self, id: {}) -> Optional[{}]: ...", op.stem,
                                              key_parameter_annotation(key), op.other)};
        }
        case RelationKind::Related: {
            if (!has_identity(schema, op.other)) return std::nullopt;
            if (!op.junction) {
                std::string text = list_method(
                    op.stem, key_type_path(rust::identity_type(schema, *op.model)), op.other,
                    fmt::format("All `{}` whose `{}` references the given `{}` id.", op.other, op.back_reference,
                                op.model->name));
                return RelationMethod{op.stem, fmt::format("the relation `{}.{}`", op.other, op.back_reference),
                                      std::move(text),
                                      list_stub(op.stem, rust::identity_type(schema, *op.model), op.other)};
            }
            const auto [left, right] = rust::link_key_type_tokens(schema, *op.junction);
            const std::string& end = op.from_right ? op.junction->right_model : op.junction->left_model;
            std::string text =
                list_method(op.stem, key_type_path(op.from_right ? right : left), op.other,
                            fmt::format("All linked `{}` for the given `{}` id.", op.other, end));
            return RelationMethod{
                op.stem,
                fmt::format("the relation `{}.{}`", end,
                            op.from_right ? op.junction->right_field : op.junction->left_field),
                std::move(text), list_stub(op.stem, op.from_right ? right : left, op.other)};
        }
        case RelationKind::Link:
        case RelationKind::Unlink: {
            const auto [left, right] = rust::link_key_type_tokens(schema, *op.junction);
            const bool link = op.kind == RelationKind::Link;
            const std::string& a = op.junction->left_model;
            const std::string& b = op.junction->right_model;
            std::string text = rust::fill(
                kLink,
                {{"doc", literal(link ? fmt::format("Link a `{}` (left) and a `{}` (right) in the junction.", a, b)
                                      : fmt::format("Unlink a `{}` (left) / `{}` (right); `True` if a pair was removed.",
                                                    a, b))},
                 {"name", op.stem},
                 {"result", link ? "()" : "bool"},
                 {"Left", key_type_path(left)},
                 {"Right", key_type_path(right)}});
            return RelationMethod{op.stem, fmt::format("the relation `{}.{}`", a, op.junction->left_field),
                                  std::move(text),
                                  fmt::format("def {}(self, left: {}, right: {}) -> {}: ...", op.stem,
                                              key_parameter_annotation(left), key_parameter_annotation(right),
                                              link ? "None" : "bool")};
        }
        case RelationKind::RelatedAt: return std::nullopt;  // snapshot reads are not part of this binding
    }
    return std::nullopt;
}

}  // namespace

std::vector<RelationMethod> emit_relation_methods(const PyContext& ctx) {
    std::vector<RelationMethod> methods;
    for (const auto& op : bindings::relation_ops(ctx.schema))
        if (auto method = python_method(ctx.schema, op)) methods.push_back(std::move(*method));
    return methods;
}

}  // namespace brintdb::codegen::python
