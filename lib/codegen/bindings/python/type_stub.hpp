#pragma once

// `brintdb.pyi`: the annotations type checkers and editors see for the
// classes and per-model methods the entry module exports.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>

namespace brintdb::codegen::python {

std::expected<GeneratedCode, CodegenError> emit_type_stub(const parser::ast::Schema& schema);

}  // namespace brintdb::codegen::python
