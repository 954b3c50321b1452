#pragma once

// `{model}_apply_sort`: the sort a list request names, over whole records,
// and the comparators the scan page order shares with it.

#include <codegen/api/emit_context.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::api {

// The ascending order of one sortable field over records `a` and `b`.
struct SortComparator {
    const Field* field;
    std::string compare;
};
std::vector<SortComparator> sort_comparators(const std::vector<Field>& fields);
std::vector<std::string> sort_arms(const std::vector<Field>& fields);
std::string emit_apply_sort(const Model& model);
// The body both sorts share over rows of `row_type`: no request returns, then
// the arm's order, then the direction.
std::string emit_sort_body(const std::vector<Field>& fields, std::string_view row_type);

}  // namespace brintdb::codegen::api
