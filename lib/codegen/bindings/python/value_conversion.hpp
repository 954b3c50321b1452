#pragma once

// What each row getter hands to Python: numbers as stored, strings copied,
// uuids, timestamps and decimals as their display text, enums as their JSON
// name, optionals as `None` or the value, and everything else as the object
// `pythonize` builds from the serialized value.

#include <codegen/bindings/python/py_context.hpp>

#include <string>
#include <string_view>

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

// The Python annotation of what a getter of `value_type` returns: `int`,
// `float`, `bool`, `str`, `Optional[...]` of one of them, or `Any` for the
// object `pythonize` builds.
std::string python_annotation(std::string_view value_type);

// The annotation of a key of the Rust type `tokens` as the extension returns
// it (`int` or `str`), and as it takes one: a timestamp also as an integer
// count of microseconds.
std::string key_annotation(std::string_view tokens);
std::string key_parameter_annotation(std::string_view tokens);

}  // namespace brintdb::codegen::python
