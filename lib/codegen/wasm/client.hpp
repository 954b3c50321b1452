#pragma once

// The main-thread `ReplicaClient` (TypeScript, `replica-client.ts`) and the
// worker script it starts (`replica-worker.js`), static text with its two
// constants set from the settings.

#include <codegen/gen_config.hpp>
#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace brintdb::codegen::wasm {

std::expected<GeneratedCode, CodegenError> emit_replica_client(const parser::ast::Schema& schema);
std::string emit_worker_script(const GenConfig& config);

// The worker script as shipped, before its two constants are set.
std::string_view static_worker_text();

}  // namespace brintdb::codegen::wasm
