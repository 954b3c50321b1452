#include <codegen/api/list.hpp>

#include <codegen/api/filters.hpp>
#include <codegen/api/list_params.hpp>
#include <codegen/api/naming.hpp>
#include <codegen/api/projections.hpp>
#include <codegen/api/sort.hpp>

#include <codegen/rust/scan_emitter.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::api {

using rust::fill;

namespace {

// The answer of the storage's page reads, built while the borrowed page
// views are alive.
constexpr std::string_view kPageResponder =
    R"rs(|__total: usize, __page: &[super::$Model$PageRef<'_>]| __page_reply(__page, __total, &qp.pagination))rs";

// The two helpers of a sorted page read and of the id scan, nested in the
// handler: which scan columns the request's filter and sort read, and the
// sort's order.
std::string page_plan(const Model& model) {
    const Field* identity = model.identity_field();
    std::string filtered, sorted, arms;
    for (const Field* field : api_filterable_fields(model))
        if (field != identity)
            filtered += fmt::format("__c.{} = params.contains_key({});\n", field->name,
                                    rust::rust_string_literal(field->name));
    for (const auto& [field, compare] : sort_comparators(model.fields)) {
        const std::string key = rust::rust_string_literal(field->name);
        if (field != identity) sorted += fmt::format("{} => __c.{} = true,\n", key, field->name);
        arms += fmt::format("{} => |a, b| {},\n", key, compare);
    }
    // A request's sort names a column to read only where a non-identity field sorts.
    const std::string sort_columns =
        sorted.empty() ? "let _ = sort;"
                       : fill(R"rs(if let Some(__s) = sort.as_ref() {
    match __s.field.as_str() {
        $sorted$
        _ => {}
    }
})rs",
                              {{"sorted", sorted}});
    return fill(R"rs(
/// The scan columns this request's filter and sort read: a filter reads the
/// fields its query keys name, a sort its field.
fn __scan_columns(params: &HashMap<String, String>, sort: &Option<brintdb_query_params::Sort>) -> super::$Model$ScanColumns {
    let mut __c = super::$Model$ScanColumns::default();
    $filtered$
    $sort_columns$
    let _ = params;
    __c
}
/// The page order of this request and whether it runs backwards: the rows
/// of `$model$_apply_sort`, in its order (ascending and stable, reversed
/// for a descending request; an unknown field keeps the scan order).
fn __scan_order(sort: &Option<brintdb_query_params::Sort>) -> (fn(&super::$Model$ScanRef<'_>, &super::$Model$ScanRef<'_>) -> std::cmp::Ordering, bool) {
    let __unsorted: fn(&super::$Model$ScanRef<'_>, &super::$Model$ScanRef<'_>) -> std::cmp::Ordering = |_, _| std::cmp::Ordering::Equal;
    let Some(__s) = sort.as_ref() else {
        return (__unsorted, false);
    };
    let __order: fn(&super::$Model$ScanRef<'_>, &super::$Model$ScanRef<'_>) -> std::cmp::Ordering = match __s.field.as_str() {
        $arms$
        _ => return (__unsorted, false),
    };
    (__order, __s.is_descending())
}
)rs",
                {{"Model", model.name},
                 {"model", to_snake_case(model.name)},
                 {"filtered", filtered},
                 {"sort_columns", sort_columns},
                 {"arms", arms}});
}

// An unfiltered page sorted by a field with an ordered index walks the
// index and stops at the page's end.
std::string ordered_pages(const rust::SharedVars& vars, const Model& model) {
    std::string walks;
    for (const Field* field : rust::ordered_page_fields(model)) {
        auto with_field = vars;
        with_field.emplace_back("field", field->name);
        with_field.emplace_back("name", rust::rust_string_literal(field->name));
        walks += fill(R"rs(if __s.field == $name$ {
    return db.$model$.__with_page_by_$field$(__s.is_descending(), qp.pagination.offset, qp.pagination.limit, $responder$);
}
)rs",
                      with_field);
    }
    if (walks.empty()) return {};
    return fill(R"rs(if __keep_all && __sel.is_none() {
    if let Some(__s) = qp.sort.as_ref() {
        $walks$
    }
}
)rs",
                {{"walks", walks}});
}

std::string page_view_body(const rust::SharedVars& vars, const Model& model) {
    auto with_walks = vars;
    with_walks.emplace_back("ordered_pages", ordered_pages(vars, model));
    return fill(R"rs(
let __keep_all: bool = __$model$_is_unfiltered(&params);
if __keep_all && qp.sort.is_none() {
    return db.$model$.__with_fast_page(qp.pagination.offset, qp.pagination.limit, $responder$);
}
let __sel: Option<Vec<usize>> = $sel$;
$ordered_pages$
let (__order, __descending) = __scan_order(&qp.sort);
return db.$model$.__with_page(
    __sel,
    &__scan_columns(&params, &qp.sort),
    |r| __keep_all || __$model$_scan_matches(r, &params),
    __order,
    __descending,
    qp.pagination.offset,
    qp.pagination.limit,
    $responder$,
);
)rs",
                with_walks);
}

std::string id_scan_body(const rust::SharedVars& vars) {
    return fill(R"rs(
let __sel: Option<Vec<usize>> = $sel$;
let __keep_all: bool = __$model$_is_unfiltered(&params);
let (total, __page_ids) = db.$model$.__with_scan_columns(
    __sel,
    &__scan_columns(&params, &qp.sort),
    |r| __keep_all || __$model$_scan_matches(r, &params),
    |__scan: &mut Vec<super::$Model$ScanRef<'_>>| {
        __$model$_scan_sort(__scan, &qp.sort);
        let __total = __scan.len();
        let __ids: Vec<_> = qp.pagination.apply(__scan).iter().map(|r| r.$idf$).collect();
        (__total, __ids)
    },
);
let page: Vec<super::$Model$> = __page_ids.iter().filter_map(|__id| db.$model$.get(*__id)).collect();
(page, total)
)rs",
                vars);
}

std::string records_body(const rust::SharedVars& vars, std::string_view source) {
    auto with_source = vars;
    with_source.emplace_back("source", std::string(source));
    return fill(R"rs(
let mut rows: Vec<super::$Model$> = $source$.into_iter().filter(|r| $model$_event_matches(r, &params)).collect();
$model$_apply_sort(&mut rows, &qp.sort);
let total = rows.len();
let page: Vec<super::$Model$> = qp.pagination.apply(&rows).to_vec();
(page, total)
)rs",
                with_source);
}

}  // namespace

std::string emit_list_handler(const EmitContext& ctx, const Model& model) {
    const std::string snake = to_snake_case(model.name);
    const std::string id_type = rust::identity_type(ctx.schema, model);
    const auto bodies = emit_get_list_bodies(model, snake, id_type);
    rust::SharedVars vars{{"Model", model.name},
                            {"model", snake},
                            {"idf", identity_ident(model)},
                            {"sel", emit_candidate_selection(model)}};
    vars.emplace_back("responder", fill(kPageResponder, vars));

    std::string live;
    if (!model.identity_field()) {
        live = records_body(vars, fmt::format("db.{}.all()", snake));
    } else if (model.projections.empty()) {
        live = page_plan(model) + page_view_body(vars, model);
    } else {
        live = fmt::format("{}if params.get(\"projection\").is_none() {{\n{}\n}}\n{}", page_plan(model),
                           page_view_body(vars, model), id_scan_body(vars));
    }
    const std::string snapshot =
        records_body(vars, fmt::format("db.{}.all_at(&brintdb_storage::Snapshot::new(__w))", snake));

    return fill(R"rs(
#[utoipa::path(
    get,
    path = "",
    tag = $tag$,
    params(
        ("limit" = Option<usize>, Query, description = $limit_doc$),
        ("offset" = Option<usize>, Query, description = "Rows to skip (default 0)"),
        ("sort" = Option<String>, Query, description = "Field to sort by"),
        ("order" = Option<String>, Query, description = "asc | desc (default asc)"),
        ("as_of" = Option<usize>, Query, description = "Row-count watermark for a point-in-time read; non-numeric → 400")
    ),
    responses(
        (status = 200, description = $list_doc$, body = Vec<$Model$>),
        (status = 400, description = $refused_doc$)
    )
)]
async fn list_$model$(
    Query(params): Query<HashMap<String, String>>,
    State(db): State<Arc<RwLock<super::Database>>>,
) -> Response {
    let qp = match __list_query(&params, __$model$_list_rules()) {
        Ok(qp) => qp,
        Err(__refused) => return __refused,
    };
    let __as_of = match __as_of_param(&params) {
        Ok(__as_of) => __as_of,
        Err(__refused) => return __refused,
    };
    let db = db.read().await;
    let (page, total) = match __as_of {
        Some(__w) => {
            $snapshot$
        }
        None => {
            $live$
        }
    };
    $projection$
    __page_reply(&page, total, &qp.pagination)
}
)rs",
                {{"Model", model.name},
                 {"model", snake},
                 {"tag", rust::rust_string_literal(model.name)},
                 {"limit_doc", rust::rust_string_literal(fmt::format("Max rows (clamped to [1, {}]; default {})",
                                                                     ctx.config.page_max_limit,
                                                                     ctx.config.page_default_limit))},
                 {"list_doc", rust::rust_string_literal("List all " + model.name)},
                 {"refused_doc", rust::rust_string_literal(std::string(kListRefusedDoc))},
                 {"snapshot", snapshot},
                 {"live", live},
                 {"projection", bodies.list}});
}

}  // namespace brintdb::codegen::api
