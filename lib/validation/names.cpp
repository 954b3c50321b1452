/*
 * Lets a name that keeps its case rule pass as std::nullopt and turns any other into an error with
 * a suggested respelling. The caller's position may be empty and is handed on as it is.
 */
#include <validation/names.hpp>

#include <validation/case.hpp>

#include <fmt/format.h>

namespace brintdb::validation {

std::optional<ValidationError> validate_field_name(std::string_view name, std::optional<Position> position) {
    if (is_snake_case(name)) return std::nullopt;
    // The suggestion is built only after the check fails, so a valid name costs no formatting.
    return ValidationError::error(fmt::format("Field name '{}' must be in snake_case", name))
        .with_position(position)
        .with_suggestion(fmt::format("Consider using '{}'", to_snake_case(name)));
}

std::optional<ValidationError> validate_model_name(std::string_view name, std::optional<Position> position) {
    if (is_pascal_case(name)) return std::nullopt;
    return ValidationError::error(fmt::format("Model name '{}' must be in PascalCase", name))
        .with_position(position)
        .with_suggestion(fmt::format("Consider using '{}'", to_pascal_case(name)));
}

}  // namespace brintdb::validation
