#pragma once

// `{model}_apply_sort`: the sort a list request names, over whole records,
// with the comparators the core's list plan ranks its scan views by.

#include <codegen/api/emit_context.hpp>

#include <codegen/rust/sort_order.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::api {

using rust::SortComparator;
using rust::sort_comparators;

std::vector<std::string> sort_arms(const std::vector<Field>& fields);
std::string emit_apply_sort(const Model& model);

}  // namespace brintdb::codegen::api
