#pragma once

// The generated database core file, `database.rs`: its schema checks, its
// header and constants, and every item in its fixed order.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace brintdb::codegen::rust {

// Reads the settings from GEN_CONFIG, which the caller fills first.
std::expected<std::string, CodegenError> emit_database(const parser::ast::Schema& schema,
                                                       std::uint32_t schema_version,
                                                       std::uint32_t engine_generation);

// The same without the final parse and print: the joined text as emitted.
std::expected<std::string, CodegenError> emit_database_text(const parser::ast::Schema& schema,
                                                            std::uint32_t schema_version,
                                                            std::uint32_t engine_generation);

}  // namespace brintdb::codegen::rust
