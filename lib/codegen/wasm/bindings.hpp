#pragma once

// The replica package: its manifest (`Cargo.toml`) and its one source file,
// the bindings module that exports `Replica` (`open`, `applyWire`, `commit`,
// `watermark` and the schema's reads) to JavaScript.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace brintdb::codegen::wasm {

std::string emit_replica_manifest(std::string_view package, std::string_view core);
std::expected<GeneratedCode, CodegenError> emit_bindings_module(const parser::ast::Schema& schema);

}  // namespace brintdb::codegen::wasm
