#include <codegen/api/sort.hpp>

#include <codegen/api/filters.hpp>
#include <codegen/api/naming.hpp>

#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::api {

using rust::fill;
using rust::rust_string_literal;
using rust::strip_nullable;

namespace {

// A total order on f64 that keeps the numeric answers: -0.0 equals 0.0 (so
// stable ties stay), every NaN equals every other NaN and sorts after every
// number. `partial_cmp(..).unwrap_or(Equal)` is not a total order once a NaN
// is present, and `sort_by` may panic on such a comparator.
constexpr std::string_view kF64Order = R"rs(match (__x.is_nan(), __y.is_nan()) {
    (false, false) => __x.partial_cmp(&__y).unwrap_or(std::cmp::Ordering::Equal),
    (true, true) => std::cmp::Ordering::Equal,
    (true, false) => std::cmp::Ordering::Greater,
    (false, true) => std::cmp::Ordering::Less,
})rs";

}  // namespace

std::vector<SortComparator> sort_comparators(const std::vector<Field>& fields) {
    std::vector<SortComparator> out;
    for (const auto& field : fields) {
        const FieldType& inner = strip_nullable(field.field_type);
        if (!filterable_kind(inner.kind())) continue;
        if (!inner.is<FieldType::F64>()) {
            out.push_back({&field, fmt::format("a.{0}.cmp(&b.{0})", field.name)});
        } else if (field.field_type.is<FieldType::Nullable>()) {
            // Absent values first, as `Option`'s own order puts them.
            out.push_back({&field, fill(R"rs(match (a.$f$, b.$f$) {
    (None, None) => std::cmp::Ordering::Equal,
    (None, Some(_)) => std::cmp::Ordering::Less,
    (Some(_), None) => std::cmp::Ordering::Greater,
    (Some(__x), Some(__y)) => $order$,
})rs",
                                        {{"f", field.name}, {"order", std::string(kF64Order)}})});
        } else {
            out.push_back({&field, fill(R"rs({
    let (__x, __y) = (a.$f$, b.$f$);
    $order$
})rs",
                                        {{"f", field.name}, {"order", std::string(kF64Order)}})});
        }
    }
    return out;
}

std::vector<std::string> sort_arms(const std::vector<Field>& fields) {
    std::vector<std::string> out;
    for (const auto& [field, compare] : sort_comparators(fields))
        out.push_back(fmt::format("{} => |a, b| {},\n", rust_string_literal(field->name), compare));
    return out;
}

// One `sort_by` over a function pointer rather than one per arm: each
// `sort_by` with its own closure is a separate copy of the whole stable sort.
std::string emit_sort_body(const std::vector<Field>& fields, std::string_view row_type) {
    std::string arms;
    for (const auto& arm : sort_arms(fields)) arms += arm;
    // No sortable field: every request keeps the rows as they are.
    if (arms.empty()) return "let _ = (rows, sort);\n";
    return fill(R"rs(
let Some(sort) = sort.as_ref() else {
    return;
};
let __order: fn(&$Row$, &$Row$) -> std::cmp::Ordering = match sort.field.as_str() {
    $arms$
    _ => return,
};
rows.sort_by(__order);
if sort.is_descending() {
    rows.reverse();
}
)rs",
                {{"arms", arms}, {"Row", std::string(row_type)}});
}

std::string emit_apply_sort(const Model& model) {
    return fill(R"rs(
/// Sorts whole `$Model$` records in place by the requested field: a stable
/// ascending sort, reversed for a descending request.  A field name that no
/// arm matches leaves the rows as they are.
fn $model$_apply_sort(rows: &mut Vec<super::$Model$>, sort: &Option<brintdb_query_params::Sort>) {
    $body$
}
)rs",
                {{"Model", model.name}, {"model", to_snake_case(model.name)}, {"body", emit_sort_body(model.fields, "super::" + model.name)}});
}

}  // namespace brintdb::codegen::api
