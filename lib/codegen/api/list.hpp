#pragma once

// `list_{model}`: the list handler of one model, with its filter, sort,
// pagination and point-in-time parameters, and the `__scan_columns` and
// `__scan_order` helpers of a sorted page.

#include <codegen/api/emit_context.hpp>

#include <string>
#include <string_view>

namespace brintdb::codegen::api {

// Binds `__as_of` from the query, answering 400 for a value that is not a
// watermark; the list and item handlers share it.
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

}  // namespace brintdb::codegen::api
