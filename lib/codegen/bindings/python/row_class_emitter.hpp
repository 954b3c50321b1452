#pragma once

// The row class of an identity model: a read-only Python view of one record,
// built from a mapping or wrapped around a record the database returned, and
// the module statement that registers it.

#include <codegen/bindings/python/py_context.hpp>
#include <codegen/bindings/python/value_conversion.hpp>

#include <string>

namespace brintdb::codegen::python {

// The row class `Py{Model}` of one identity model, with its getters.
std::string emit_row_class(const PyContext& ctx, const Model& model);
std::string emit_field_getter(const PyContext& ctx, const Model& model, const Field& field);

// Whether the row class has a getter for the field (list relations have none),
// and what that getter returns.
bool has_getter(const Field& field);
ValueConversion field_conversion(const PyContext& ctx, const Model& model, const Field& field);
std::string emit_add_class(const Model& model);

}  // namespace brintdb::codegen::python
