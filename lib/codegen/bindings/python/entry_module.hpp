#pragma once

// `brintdb.py`, the module Python code imports: it loads the extension
// beside it, refuses one built from other generated source, and re-exports
// the extension's classes.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <string_view>

namespace brintdb::codegen::python {

std::expected<GeneratedCode, CodegenError> emit_entry_module(const parser::ast::Schema& schema,
                                                             std::string_view fingerprint);

}  // namespace brintdb::codegen::python
