#pragma once

// `brintdb.go`: the file header and cgo preamble, the fingerprint check, the
// error and lifecycle wrappers, the async machinery, then one block per enum,
// struct and model, the per-model methods and the relation methods.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <string_view>

namespace brintdb::codegen::go {

// Fails only for a schema refused by `check_go_names`.
std::expected<GeneratedCode, CodegenError> emit_package_file(const parser::ast::Schema& schema, std::string_view prefix,
                                                             std::string_view fingerprint);

}  // namespace brintdb::codegen::go
