#pragma once

// What each row getter hands to Python: numbers as stored, strings copied,
// uuids, timestamps and decimals as their display text, enums as their JSON
// name, optionals as `None` or the value, and everything else as the object
// `pythonize` builds from the serialized value.

#include <codegen/bindings/python/py_context.hpp>

#include <string>

namespace brintdb::codegen::python {

// What a row getter returns and how it computes it from `self.inner`.
struct ValueConversion {
    std::string value_type;  // the `T` of `PyResult<T>`
    std::string expression;  // an expression of type `PyResult<T>`
};

ValueConversion emit_value_conversion(const Schema& schema, const FieldType& type, const std::string& ident);
ValueConversion emit_optional_value_conversion(const FieldType& inner, const std::string& ident);
// The getter needs the interpreter handle exactly when its type names `'py`.
bool needs_py_lifetime(const std::string& value_type);

}  // namespace brintdb::codegen::python
