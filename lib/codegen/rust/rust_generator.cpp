#include <codegen/rust/rust_generator.hpp>

#include <codegen/rust/database_emitter.hpp>
#include <codegen/rust/gen_config_slot.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

// The on-disk format generation that this generator writes.
static constexpr std::uint32_t kEngineGeneration = 2;

std::expected<GeneratedCode, CodegenError> RustGenerator::generate_with_config(const parser::ast::Schema& schema,
                                                                               std::uint32_t schema_version,
                                                                               GenConfig config) {
    // The slot keeps the settings of the last generation on this thread; the
    // emitters themselves are handed them.
    GEN_CONFIG = config;
    auto text = emit_database(schema, schema_version, kEngineGeneration, config);
    if (!text) return std::unexpected(std::move(text.error()));
    return GeneratedCode{std::move(*text),
                         fmt::format("Rust database implementation ({} models)", schema.models.size())};
}

}  // namespace brintdb::codegen::rust
