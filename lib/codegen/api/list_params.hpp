#pragma once

// `__{model}_list_rules`: what a list of one model reads beyond its page
// window, as its OpenAPI document declares it: the fields `sort` may name,
// how each filter value must read, and the fields no filter reads. The list
// handler refuses a request that breaks them.

#include <codegen/api/emit_context.hpp>

#include <array>
#include <string>
#include <string_view>

namespace brintdb::codegen::api {

// What a list's 400 answers, in its OpenAPI document and its annotation.
constexpr std::string_view kListRefusedDoc =
    "A list parameter that does not parse, named in the error: a limit or offset that is not digits, a sort or "
    "order outside its enum, a filter value its field cannot hold, a field the list cannot filter on, an as_of "
    "that is no watermark, an unknown projection";

// The query keys a list reads itself. A field of such a name is filtered on
// by the same key when it can be, and is no refused filter when it cannot.
constexpr std::array<std::string_view, 6> kListKeys = {"limit", "offset", "sort", "order", "as_of", "projection"};

// The description of a list's `limit`, in its OpenAPI document and its
// annotation.
std::string list_limit_doc(const GenConfig& config);

std::string emit_list_rules(const EmitContext& ctx, const Model& model);

}  // namespace brintdb::codegen::api
