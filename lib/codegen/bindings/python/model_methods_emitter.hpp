#pragma once

// The six per-model methods of `BrintDb` and the fixed class around them.
// Every database call runs under the panic guard, so no engine panic reaches
// the interpreter; conversions run before it.

#include <codegen/bindings/python/py_context.hpp>

#include <string>

namespace brintdb::codegen::python {

// A key type as the extension writes it: the module imports `Uuid` only, so
// timestamp and bounded-string keys are named through the core's re-export.
std::string key_type_path(const std::string& tokens);

// `create_`, `get_`, `all_`, `count_`, `update_`, `delete_` of one identity model.
std::string emit_model_methods(const PyContext& ctx, const Model& model);

// The fixed `BrintDb` struct and its method block around the given methods.
std::string emit_database_class(const std::string& model_methods, const std::string& relation_methods,
                                const std::string& arrow_methods);

}  // namespace brintdb::codegen::python
