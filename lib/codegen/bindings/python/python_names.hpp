#pragma once

// Names the extension derives from the schema by joining parts: two sources
// can land on one `BrintDb` method, a row class can take a module attribute's
// Python name, and a `Py{Model}` can shadow a name the module imports. Any of
// these would give an extension that does not compile or an attribute that
// silently replaces another, so the schema is refused with both sources named.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <string_view>
#include <vector>

namespace brintdb::codegen::python {

// `BrintDbError` and its subclasses, as the extension registers them and the
// entry module re-exports them.
const std::vector<std::string_view>& exception_names();

// The names the extension defines at module level and on `BrintDb`, checked
// for clashes before any text is built.
std::expected<void, CodegenError> check_python_names(const parser::ast::Schema& schema);

}  // namespace brintdb::codegen::python
