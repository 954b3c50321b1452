#pragma once

// The engine-generation hop: a one-off program that copies a data directory
// written by engine generation 1 into a new one at generation 2, rescaling
// every stored timestamp (reference keys and junction keys included) from
// seconds to microseconds.

#include <codegen/generated_code.hpp>
#include <codegen/migrate/package.hpp>
#include <parser/ast.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::engine {

struct EngineMigrationGenerator {
    const parser::ast::Schema& schema;
    std::uint32_t schema_version = 0;
    std::uint32_t from_generation = 0;
    std::uint32_t to_generation = 0;

    // Files `src/e1.rs`, `src/e2.rs`, `src/main.rs`; only the hop 1 → 2 exists.
    // Every core gets the default settings, whatever the project configures;
    // the calling thread's rust::GEN_CONFIG holds them afterwards.
    std::expected<GeneratedPackage, CodegenError> generate(std::string_view package_name) const;
};

// The hop program's `src/main.rs`, parsed and printed. Refuses a schema with a
// timestamp nested deeper than the rescale walk reaches.
std::expected<std::string, CodegenError> emit_hop_main(const EngineMigrationGenerator& generator);

// The manifest of an engine hop package named `package_name`.
std::string engine_manifest(std::string_view package_name);

}  // namespace brintdb::codegen::engine
