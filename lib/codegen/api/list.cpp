/*
 * Writes the Rust handler that lists one model, choosing at generation time how the rows are read.
 * A live read of a model with an identity goes through the storage list plan and borrowed page
 * views, while a model without one, and every `as_of` read, filters and sorts whole records in
 * memory. Each path either returns a finished reply or yields `(page, total)`, which the shared
 * tail projects and answers. The text from `list_request` must come before either scan body, since
 * both use the `__list` and `__filter_columns` it defines.
 */
#include <codegen/api/list.hpp>

#include <codegen/api/filters.hpp>
#include <codegen/api/list_params.hpp>
#include <codegen/api/naming.hpp>
#include <codegen/api/projections.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::api {

using rust::fill;

namespace {

// The answer of the core's list read, built while the borrowed page views
// are alive.
constexpr std::string_view kPageResponder =
    R"rs(|__total: usize, __page: &[super::$Model$PageRef<'_>]| __page_reply(__page, __total, &qp.pagination))rs";

// The request as the core's list plan reads it, and the scan columns its
// filter reads: the first equality an index may answer, whether the filter
// asks more, the sort, the window.
std::string list_request(const rust::SharedVars& vars, const Model& model) {
    // The caller has already checked that the model has an identity. Fields are compared with it
    // by address, and it gets no column flag; a field `age` gives `__c.age =
    // params.contains_key("age");`.
    const Field* identity = model.identity_field();
    std::string columns;
    for (const Field* field : api_filterable_fields(model))
        if (field != identity)
            columns += fmt::format("__c.{} = params.contains_key({});\n", field->name,
                                   rust::rust_string_literal(field->name));
    // Works on a copy, so the extra entries do not leak into the variables the other bodies use.
    auto with_filter = vars;
    // With no columns to set, the placeholder statement keeps `params` used in the generated
    // function.
    with_filter.emplace_back("columns", columns.empty() ? "let _ = params;\n" : columns);
    with_filter.emplace_back("keys", filter_key_list(api_filterable_fields(model)));
    with_filter.emplace_back("equal", emit_list_equality(model));
    // `more` tells the plan whether conditions remain beyond the indexed equality. With `status`
    // indexed, `?status=open` gives 1 > 1, false; adding `&age=3` gives 2 > 1, true; `?age=3`
    // alone gives 1 > 0, true. The keys must therefore be the same set that `_scan_matches`
    // checks, or a condition could go unnoticed.
    return fill(R"rs(
/// The scan columns this request's filter reads: the fields its query keys name.
fn __filter_columns(params: &HashMap<String, String>) -> super::$Model$ScanColumns {
    #[allow(unused_mut)]
    let mut __c = super::$Model$ScanColumns::default();
    $columns$
    __c
}
let __equal: Option<(&str, &str)> = $equal$;
let __list = brintdb_storage::lists::List {
    equal: __equal,
    more: __keys_of(&params, &[$keys$]) > usize::from(__equal.is_some()),
    sort: qp.sort.as_ref().map(|__s| (__s.field.as_str(), __s.is_descending())),
    offset: qp.pagination.offset,
    limit: qp.pagination.limit,
};
)rs",
                with_filter);
}

// The emitted `return` leaves the handler with the finished reply, because the page views borrow
// from the database and cannot outlive the call. The projection step and the shared tail are
// skipped.
std::string page_view_body(const rust::SharedVars& vars) {
    return fill(R"rs(
return db.$model$.__list(&__list, &__filter_columns(&params), |r| __$model$_scan_matches(r, &params), $responder$);
)rs",
                vars);
}

// A projection's list reads the same page's identities, then each record.
std::string id_scan_body(const rust::SharedVars& vars) {
    // The identities are copied out of the views, then looked up under the same read guard, so no
    // writer can come between the two steps. `total` comes from the list plan, not from the length
    // of the page.
    return fill(R"rs(
let (total, __page_ids) = db.$model$.__list(
    &__list,
    &__filter_columns(&params),
    |r| __$model$_scan_matches(r, &params),
    |__total: usize, __page: &[super::$Model$PageRef<'_>]| (__total, __page.iter().map(|r| r.$idf$).collect::<Vec<_>>()),
);
let page: Vec<super::$Model$> = __page_ids.iter().filter_map(|__id| db.$model$.get(*__id)).collect();
(page, total)
)rs",
                vars);
}

// `source` is a Rust expression giving owned records. The order of steps matters: filter, sort,
// count, then cut the window. With 120 matching rows, offset 100 and limit 50, the page has 20
// rows and `total` is still 120.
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
                            {"idf", identity_ident(model)}};
    // The responder text has a placeholder of its own, so it is filled before being stored as a
    // value for `page_view_body`.
    vars.emplace_back("responder", fill(kPageResponder, vars));

    std::string live;
    if (!model.identity_field()) {
        live = records_body(vars, fmt::format("db.{}.all()", snake));
    } else if (model.projections.empty()) {
        live = list_request(vars, model) + page_view_body(vars);
    } else {
        // Whether a projection is wanted is known only per request, so both reads are emitted.
        // Without `projection` the borrowed page is answered at once; with it, execution falls
        // through to the identity scan, whose full records the projection fragment needs.
        live = fmt::format("{}if params.get(\"projection\").is_none() {{\n{}\n}}\n{}", list_request(vars, model),
                           page_view_body(vars), id_scan_body(vars));
    }
    // `__w` is bound by the match arm this text is placed in. A snapshot read takes the record
    // path for every model, with or without an identity.
    const std::string snapshot =
        records_body(vars, fmt::format("db.{}.all_at(&brintdb_storage::Snapshot::new(__w))", snake));

    // The list parameters are checked first and `as_of` second, both before the lock, so a refused
    // request never waits for a writer. The read guard then shadows `db` and lives until the reply
    // is built. The projection fragment sees `page`, `total` and `qp`; if it does not return, the
    // whole records are answered.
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
                 {"limit_doc", rust::rust_string_literal(list_limit_doc(ctx.config))},
                 {"list_doc", rust::rust_string_literal("List all " + model.name)},
                 {"refused_doc", rust::rust_string_literal(std::string(kListRefusedDoc))},
                 {"snapshot", snapshot},
                 {"live", live},
                 {"projection", bodies.list}});
}

}  // namespace brintdb::codegen::api
