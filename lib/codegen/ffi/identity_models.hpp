#pragma once

// The models that get per-model exports, header blocks and Go methods: those
// with an identity, in schema order, with the three names those files use.

#include <parser/ast.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::ffi {

struct IdentityModel {
    std::string name;     // as declared
    std::string snake;    // snake_case, the symbols' model part
    std::string go_type;  // Go type of the identity
};

std::vector<IdentityModel> identity_model_names(const parser::ast::Schema& schema);

// The stems after `{model}_` of the fourteen record exports each of them
// gets, eight synchronous and six asynchronous, for the symbol check.
inline constexpr std::array<std::string_view, 14> kRecordExportSuffixes{
    "insert",    "get",          "count",        "all",         "update",       "delete",       "get_at",
    "all_at",    "get_async",    "all_async",    "count_async", "insert_async", "update_async", "delete_async"};

}  // namespace brintdb::codegen::ffi
