/*
 * Forwards each entry point of the Go generator to the emitter that writes the file, holding no
 * state, so the calls need no order among themselves.
 */
#include <codegen/bindings/go/go_generator.hpp>

#include <codegen/bindings/go/companion_files_emitter.hpp>
#include <codegen/bindings/go/package_emitter.hpp>

namespace brintdb::codegen::go {

std::expected<GeneratedCode, CodegenError> GoGenerator::generate(const parser::ast::Schema& schema,
                                                                 std::string_view prefix,
                                                                 std::string_view fingerprint) {
    // A refused schema comes back as the error value, passed on unchanged.
    return emit_package_file(schema, prefix, fingerprint);
}

GeneratedCode GoGenerator::generate_async_bridge(std::string_view prefix) { return emit_async_file(prefix); }

bool GoGenerator::needs_arrow(const parser::ast::Schema& schema) { return needs_arrow_file(schema); }

// An empty optional means there is no file to write, not a failure.
std::optional<GeneratedCode> GoGenerator::generate_arrow(const parser::ast::Schema& schema, std::string_view prefix) {
    return emit_arrow_file(schema, prefix);
}

}  // namespace brintdb::codegen::go
