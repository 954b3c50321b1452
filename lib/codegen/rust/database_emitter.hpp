#pragma once

// The generated database core file, `database.rs`: its schema checks, its
// header and constants, and every item in its fixed order.

#include <codegen/gen_config.hpp>
#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace brintdb::codegen::rust {

// The whole file for these generate-time settings; a template fault of one
// of its emitters is returned as the error.
std::expected<std::string, CodegenError> emit_database(const parser::ast::Schema& schema,
                                                       std::uint32_t schema_version,
                                                       std::uint32_t engine_generation, const GenConfig& settings);

// The same without the final parse and print: the joined text as emitted.
std::expected<std::string, CodegenError> emit_database_text(const parser::ast::Schema& schema,
                                                            std::uint32_t schema_version,
                                                            std::uint32_t engine_generation,
                                                            const GenConfig& settings);

}  // namespace brintdb::codegen::rust
