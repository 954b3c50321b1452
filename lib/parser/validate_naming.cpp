// The naming pass: PascalCase for models, structs and enums (all reported as
// "Model name"), snake_case for fields, PascalCase for enum variants.
#include <parser/validate.hpp>

#include <validation/case.hpp>
#include <validation/names.hpp>

#include <fmt/format.h>

namespace brintdb::parser::validate {

using validation::ValidationError;

namespace {

void check_fields(const std::vector<ast::Field>& fields, std::vector<ValidationError>& out) {
    for (const auto& field : fields) {
        if (auto error = validation::validate_field_name(field.name, field.position)) out.push_back(std::move(*error));
    }
}

}  // namespace

void collect_naming_errors(const ast::Schema& schema, std::vector<ValidationError>& out) {
    for (const auto& model : schema.models) {
        if (auto error = validation::validate_model_name(model.name, model.position)) out.push_back(std::move(*error));
        check_fields(model.fields, out);
    }
    for (const auto& def : schema.structs) {
        if (auto error = validation::validate_model_name(def.name, def.position)) out.push_back(std::move(*error));
        check_fields(def.fields, out);
    }
    for (const auto& def : schema.enums) {
        if (auto error = validation::validate_model_name(def.name, def.position)) out.push_back(std::move(*error));
        // Variants have no position of their own; the enum's stands in.
        for (const auto& variant : def.variants) {
            if (validation::is_pascal_case(variant)) continue;
            out.push_back(ValidationError::error(fmt::format("Enum '{}' variant '{}' must be PascalCase", def.name, variant))
                              .with_position(def.position));
        }
    }
}

}  // namespace brintdb::parser::validate
