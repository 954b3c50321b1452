#include <codegen/api/naming.hpp>

#include <codegen/api/emit_context.hpp>

namespace brintdb::codegen::api {

// The core names each model's field of `Database` with this conversion; the
// handlers reach that field with it, so they must be the same function.
std::string to_snake_case(std::string_view name) { return rust::to_snake_case(name); }

std::string to_kebab_case(std::string_view name) { return rust::split_words_lowered(name, '-'); }

std::string identity_ident(const Model& model) { return rust::identity_ident(model); }

std::vector<std::string> quoted_variant_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back("\"" + name + "\"");
    return out;
}

}  // namespace brintdb::codegen::api
