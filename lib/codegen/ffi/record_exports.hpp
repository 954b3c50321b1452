#pragma once

// The per-model record exports of the C library, for a model with an
// identity: eight synchronous ones (insert, get, count, all, update, delete,
// get_at, all_at) and six asynchronous ones (get, all, count, insert,
// update, delete) that report through the completion callback.

#include <codegen/ffi/ffi_context.hpp>

#include <array>
#include <string>
#include <string_view>

namespace brintdb::codegen::ffi {

std::string emit_sync_exports(const FfiContext& ctx, const Model& model);
std::string emit_async_exports(const FfiContext& ctx, const Model& model);

// The stems after `{model}_` of the fourteen exports, for the symbol check.
inline constexpr std::array<std::string_view, 14> kRecordExportSuffixes{
    "insert",    "get",          "count",        "all",         "update",       "delete",       "get_at",
    "all_at",    "get_async",    "all_async",    "count_async", "insert_async", "update_async", "delete_async"};

}  // namespace brintdb::codegen::ffi
