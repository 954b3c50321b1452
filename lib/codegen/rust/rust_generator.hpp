#pragma once

// Entry of the Rust core generator: stores the settings for this thread and
// emits `database.rs`.

#include <codegen/gen_config.hpp>
#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <cstdint>
#include <expected>

namespace brintdb::codegen::rust {

struct RustGenerator {
    static std::expected<GeneratedCode, CodegenError> generate_with_config(const parser::ast::Schema& schema,
                                                                           std::uint32_t schema_version,
                                                                           GenConfig config);
};

}  // namespace brintdb::codegen::rust
