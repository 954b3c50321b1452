#pragma once

// What every emitter of the Python extension module receives. Each piece is a
// Rust text fragment the generator joins into `src/lib.rs` before one parse
// and pretty-print; none reads generate-time settings, so the extension
// source is the same for every configuration of an app.

#include <parser/ast.hpp>

namespace brintdb::codegen::python {

using parser::ast::Field;
using parser::ast::FieldType;
using parser::ast::Model;
using parser::ast::Schema;

struct PyContext {
    const Schema& schema;
};

}  // namespace brintdb::codegen::python
