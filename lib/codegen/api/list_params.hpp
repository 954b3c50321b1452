#pragma once

// `__{model}_list_rules`: what a list of one model reads beyond its page
// window, as its OpenAPI document declares it: the fields `sort` may name and
// how each filter value must read. The list handler refuses a request that
// breaks them.

#include <codegen/api/emit_context.hpp>

#include <string>
#include <string_view>

namespace brintdb::codegen::api {

// What a list's 400 answers, in its OpenAPI document and its annotation.
constexpr std::string_view kListRefusedDoc =
    "A list parameter that does not parse, named in the error: a limit or offset that is not digits, a sort or "
    "order outside its enum, a filter value its field cannot hold, an as_of that is no watermark, an unknown "
    "projection";

std::string emit_list_rules(const EmitContext& ctx, const Model& model);

}  // namespace brintdb::codegen::api
