#pragma once

// The browser read replica generator: the `Replica` package (manifest and
// bindings module), the main-thread `ReplicaClient` and the static worker
// script that drives the engine in a page. Each operation forwards to the
// emitter that writes it.

#include <codegen/gen_config.hpp>
#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace brintdb::codegen::wasm {

using parser::ast::Schema;

struct WasmGenerator {
    static std::string cargo_toml(std::string_view package, std::string_view core);
    static std::expected<GeneratedCode, CodegenError> generate(const Schema& schema);
    static std::expected<GeneratedCode, CodegenError> generate_client(const Schema& schema);
    static std::string worker_bootstrap_with_config(const GenConfig& config);
};

}  // namespace brintdb::codegen::wasm
