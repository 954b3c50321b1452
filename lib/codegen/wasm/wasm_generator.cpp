/*
 * Passes each operation of the browser replica generator straight to one free emitter function and
 * returns its result unchanged, so an emitter's CodegenError reaches the caller as it is. No state
 * is kept between calls.
 */
#include <codegen/wasm/wasm_generator.hpp>

#include <codegen/wasm/bindings.hpp>
#include <codegen/wasm/client.hpp>

namespace brintdb::codegen::wasm {

std::string WasmGenerator::cargo_toml(std::string_view package, std::string_view core) {
    return emit_replica_manifest(package, core);
}

std::expected<GeneratedCode, CodegenError> WasmGenerator::generate(const Schema& schema) {
    return emit_bindings_module(schema);
}

std::expected<GeneratedCode, CodegenError> WasmGenerator::generate_client(const Schema& schema) {
    return emit_replica_client(schema);
}

std::string WasmGenerator::worker_bootstrap_with_config(const GenConfig& config) {
    return emit_worker_script(config);
}

}  // namespace brintdb::codegen::wasm
