// The two name checks of the schema language, built on the case rules.
#pragma once

#include <validation/diagnostic.hpp>

#include <optional>
#include <string_view>

namespace brintdb::validation {

// Nothing when the name is snake_case; otherwise the Error
// "Field name '{}' must be in snake_case" with a suggested spelling.
std::optional<ValidationError> validate_field_name(std::string_view name, std::optional<Position> position);

// Nothing when the name is PascalCase; otherwise the Error
// "Model name '{}' must be in PascalCase" with a suggested spelling.
std::optional<ValidationError> validate_model_name(std::string_view name, std::optional<Position> position);

}  // namespace brintdb::validation
