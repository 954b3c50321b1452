/*
 * Walks the schema once and gives each model with an identity its declared name, its snake_case
 * form and its Go identity type, in schema order.
 */
#include <codegen/ffi/identity_models.hpp>

#include <codegen/bindings/selection.hpp>
#include <codegen/rust/schema_types.hpp>

namespace brintdb::codegen::ffi {

std::vector<IdentityModel> identity_model_names(const parser::ast::Schema& schema) {
    std::vector<IdentityModel> models;
    for (const auto& model : schema.models) {
        if (!model.has_identity()) continue;
        models.push_back({model.name, rust::to_snake_case(model.name), bindings::go_id_type(schema, model)});
    }
    return models;
}

}  // namespace brintdb::codegen::ffi
