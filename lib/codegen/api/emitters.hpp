#pragma once

// The emitter families of `api.rs`. Each takes the emit context (schema and
// settings) explicitly and returns Rust source text; `emit_api_file` joins
// them in file order and pretty-prints the result.

#include <codegen/gen_config.hpp>
#include <codegen/generated_code.hpp>
#include <codegen/rust/schema_types.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::api {

using parser::ast::Field;
using parser::ast::FieldType;
using parser::ast::Model;
using parser::ast::Schema;

struct EmitContext {
    const Schema& schema;
    const GenConfig& config;
};

// Naming (naming.cpp).
std::string to_snake_case(std::string_view name);
std::string to_kebab_case(std::string_view name);
std::string identity_ident(const Model& model);
std::vector<std::string> quoted_variant_names(const std::vector<std::string>& names);

// The fields whose type through nullable layers is one of the thirteen
// filterable kinds, in declaration order (filters.cpp).
std::vector<const Field*> api_filterable_fields(const Model& model);
bool filterable_kind(FieldType::Kind kind);

// Assembly (api_file.cpp).
std::expected<std::string, CodegenError> emit_api_file(const EmitContext& ctx);
// Every identifier `api.rs` defines, checked for clashes (api_file.cpp).
std::expected<void, CodegenError> check_api_names(const Schema& schema);

// Handlers of one model (list.cpp, items.cpp). `kAsOfParse` binds `__as_of`
// from the query, answering 400 for a value that is not a watermark.
inline constexpr std::string_view kAsOfParse = R"rs(let __as_of: Option<usize> = match params.get("as_of") {
    Some(__w) => match __w.parse::<usize>() {
        Ok(__n) => Some(__n),
        Err(_) => {
            return (
                StatusCode::BAD_REQUEST,
                Json(json!({"error": "as_of must be a non-negative integer watermark"})),
            )
                .into_response();
        }
    },
    None => None,
};)rs";
std::string emit_list_handler(const EmitContext& ctx, const Model& model);
std::expected<std::string, CodegenError> emit_crud_handlers(const EmitContext& ctx, const Model& model);

// Sort (sort.cpp).
// The ascending order of one sortable field over records `a` and `b`.
struct SortComparator {
    const Field* field;
    std::string compare;
};
std::vector<SortComparator> sort_comparators(const std::vector<Field>& fields);
std::vector<std::string> sort_arms(const std::vector<Field>& fields);
std::string emit_apply_sort(const Model& model);
// The body both sorts share: no request returns, then the arms, then the direction.
std::string emit_sort_body(const std::vector<Field>& fields);

// Filters and scan (filters.cpp).
std::string emit_param_filter(const EmitContext& ctx, const Field& field, bool borrowed);
std::vector<std::string> filter_key_probe(const std::vector<const Field*>& fields);
std::string emit_scan_filter_sort(const EmitContext& ctx, const Model& model);
std::string emit_candidate_selection(const Model& model);

// Projections (projections.cpp): the get fragment, then the list fragment.
struct ProjectionBodies {
    std::string get;
    std::string list;
};
std::vector<std::string> projection_field_copy(const std::vector<const Field*>& fields);
ProjectionBodies emit_get_list_bodies(const Model& model, const std::string& storage, const std::string& id_type);

// WebSockets (changefeed.cpp, live_query.cpp, replication.cpp).
// The upgrade handler of a WebSocket route: the origin check, then `connection`.
std::string emit_ws_handshake(const std::string& handler, const std::string& connection);
std::vector<std::string> record_change_check(const std::vector<Field>& fields);
std::string emit_changefeed_ws(const EmitContext& ctx, const Model& model);
std::string emit_live_query_ws(const EmitContext& ctx, const Model& model);
std::string emit_replicate_ws();

// Operations (operational.cpp).
std::vector<std::string> model_storage_ident(const std::vector<Model>& models);
std::vector<std::string> row_count_entry(const std::vector<Model>& models);
std::string emit_ops_handlers(const EmitContext& ctx);

// Routers (routers.cpp).
std::string emit_route_table(const Model& model);
std::string emit_routers(const EmitContext& ctx);

}  // namespace brintdb::codegen::api
