#include <codegen/api/sort.hpp>

#include <codegen/api/naming.hpp>

#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::api {

using rust::fill;
using rust::rust_string_literal;

std::vector<std::string> sort_arms(const std::vector<Field>& fields) {
    std::vector<std::string> out;
    for (const auto& [field, compare] : sort_comparators(fields))
        out.push_back(fmt::format("{} => |a, b| {},\n", rust_string_literal(field->name), compare));
    return out;
}

namespace {

// One `sort_by` over a function pointer rather than one per arm: each
// `sort_by` with its own closure is a separate copy of the whole stable sort.
// Rows of one value follow their identity, as the core's list pages do, so
// that a page after updates is the page before them.
std::string emit_sort_body(const Model& model) {
    std::string arms;
    for (const auto& arm : sort_arms(model.fields)) arms += arm;
    // No sortable field: every request keeps the rows as they are.
    if (arms.empty()) return "let _ = (rows, sort);\n";
    const Field* identity = model.identity_field();
    const std::string sort = identity ? fmt::format("rows.sort_by(|a, b| __order(a, b).then_with(|| a.{0}.cmp(&b.{0})));",
                                                    identity->name)
                                      : "rows.sort_by(__order);";
    return fill(R"rs(
let Some(sort) = sort.as_ref() else {
    return;
};
let __order: fn(&super::$Model$, &super::$Model$) -> std::cmp::Ordering = match sort.field.as_str() {
    $arms$
    _ => return,
};
$sort$
if sort.is_descending() {
    rows.reverse();
}
)rs",
                {{"arms", arms}, {"Model", model.name}, {"sort", sort}});
}

}  // namespace

std::string emit_apply_sort(const Model& model) {
    const std::string ties = model.identity_field()
                                 ? " Rows of one value follow their\n/// identity, reversed with the rest."
                                 : " Rows of one value keep the order they\n/// came in, reversed with the rest.";
    return fill(R"rs(
/// Sorts whole `$Model$` records in place by the requested field: ascending,
/// reversed for a descending request.$ties$  A field name that no arm matches
/// leaves the rows as they are.
fn $model$_apply_sort(rows: &mut Vec<super::$Model$>, sort: &Option<brintdb_query_params::Sort>) {
    $body$
}
)rs",
                {{"Model", model.name}, {"model", to_snake_case(model.name)}, {"ties", ties}, {"body", emit_sort_body(model)}});
}

}  // namespace brintdb::codegen::api
