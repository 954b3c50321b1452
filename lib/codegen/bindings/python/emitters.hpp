#pragma once

// The pieces of the Python extension module, each a Rust text fragment the
// generator joins into `src/lib.rs` before one parse and pretty-print. Every
// emitter gets the same explicit context; none reads generate-time settings,
// so the extension source is the same for every configuration of an app.

#include <parser/ast.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::python {

using parser::ast::Field;
using parser::ast::FieldType;
using parser::ast::Model;
using parser::ast::Schema;

struct PyContext {
    const Schema& schema;
};

// What a row getter returns and how it computes it from `self.inner`.
struct ValueConversion {
    std::string value_type;  // the `T` of `PyResult<T>`
    std::string expression;  // an expression of type `PyResult<T>`
};

ValueConversion emit_value_conversion(const Schema& schema, const FieldType& type, const std::string& ident);
ValueConversion emit_optional_value_conversion(const FieldType& inner, const std::string& ident);
// The getter needs the interpreter handle exactly when its type names `'py`.
bool needs_py_lifetime(const std::string& value_type);

// A key type as the extension writes it: the module imports `Uuid` only, so
// timestamp and bounded-string keys are named through the core's re-export.
std::string key_type_path(const std::string& tokens);

// The row class `Py{Model}` of one identity model, with its getters.
std::string emit_row_class(const PyContext& ctx, const Model& model);
std::string emit_field_getter(const PyContext& ctx, const Model& model, const Field& field);
std::string emit_add_class(const Model& model);

// `create_`, `get_`, `all_`, `count_`, `update_`, `delete_` of one identity model.
std::string emit_model_methods(const PyContext& ctx, const Model& model);

// Resolvers, child lists and many-to-many methods, in emission order.
struct RelationMethod {
    std::string name;
    std::string source;  // the schema source, for name-clash reports
    std::string text;
};
std::vector<RelationMethod> emit_relation_methods(const PyContext& ctx);

// The Arrow C Data Interface items and `ArrowColumn`, or nothing when no
// column is exportable.
std::string emit_arrow_glue(const PyContext& ctx);
struct ArrowMethod {
    std::string name;
    std::string source;
    std::string text;
};
std::vector<ArrowMethod> emit_arrow_export_methods(const PyContext& ctx);
std::string emit_arrow_column_registration(const PyContext& ctx);

// The fixed `BrintDb` struct and its method block around the given methods.
std::string emit_database_class(const std::string& model_methods, const std::string& relation_methods,
                                const std::string& arrow_methods);

}  // namespace brintdb::codegen::python
