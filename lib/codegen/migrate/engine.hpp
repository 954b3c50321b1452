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
    // Stores the default settings into rust::GEN_CONFIG before each core.
    std::expected<GeneratedPackage, CodegenError> generate(std::string_view package_name) const;
};

// The hop program's `src/main.rs`, parsed and printed. Refuses a schema with a
// timestamp nested deeper than the rescale walk reaches.
std::expected<std::string, CodegenError> emit_hop_main(const EngineMigrationGenerator& generator);

// The copy loop of one model into the destination core's module (`e2`).
std::string emit_row_copy(const parser::ast::Schema& schema, const parser::ast::Model& model,
                          std::string_view dst_module);

// Appends the statements that rescale every timestamp of `type` stored at
// `place`; `path` names it in the overflow message. Acts while depth <= 8.
void emit_rescale(const parser::ast::Schema& schema, const parser::ast::FieldType& type, std::string place,
                  std::string_view model, std::string_view path, std::vector<std::string>& out,
                  std::uint32_t depth);

// The statement that relinks every live pair of one junction; a key of a
// timestamp end is rescaled on the way.
std::string emit_link_copy(const parser::ast::Schema& schema, const parser::ast::ManyToManyRelation& relation);

// The manifest of an engine hop package named `package_name`.
std::string engine_manifest(std::string_view package_name);

}  // namespace brintdb::codegen::engine
