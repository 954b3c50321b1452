#pragma once

// The generators a generate run calls besides the core database generator,
// one interface each. Those this build does not include answer every call
// with a code-generation error naming themselves, and `missing_generator`
// lets the command refuse such a target before it writes anything.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <codegen/gen_config.hpp>
#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

namespace brintdb::generate::generators {

using codegen::CodegenError;
using codegen::GeneratedCode;
using codegen::GenConfig;
using parser::ast::Schema;
using Generated = std::expected<GeneratedCode, CodegenError>;

struct ApiGenerator {
    static constexpr std::string_view name = "API server generator";
    static constexpr bool available = true;
    static Generated generate_with_config(const Schema& schema, const GenConfig& config);
};

struct OpenApiGenerator {
    static constexpr std::string_view name = "OpenAPI generator";
    static constexpr bool available = true;
    static Generated generate_with_config(const Schema& schema, const GenConfig& config);
};

struct TypeScriptGenerator {
    static constexpr std::string_view name = "TypeScript generator";
    static constexpr bool available = true;
    static Generated generate(const Schema& schema);
};

struct StubGenerator {
    static constexpr std::string_view name = "stub generator";
    static constexpr bool available = true;
    // The fixed README of the stubs directory; never fails.
    static GeneratedCode generate(const Schema& schema);
};

struct GoSdkGenerator {
    static constexpr std::string_view name = "Go SDK generator";
    static constexpr bool available = true;
    static Generated generate(const Schema& schema);
    // "module {}", an empty line and "go 1.21", each ending in a line feed.
    static std::string go_mod_scaffold(std::string_view module);
};

struct RustSdkGenerator {
    static constexpr std::string_view name = "Rust SDK generator";
    static constexpr bool available = true;
    static Generated generate(const Schema& schema);
    static std::string cargo_toml_scaffold(std::string_view package);
};

struct PythonSdkGenerator {
    static constexpr std::string_view name = "Python SDK generator";
    static constexpr bool available = true;
    static Generated generate(const Schema& schema);
};

struct WasmGenerator {
    static constexpr std::string_view name = "WebAssembly replica generator";
    static constexpr bool available = true;
    static std::string cargo_toml(std::string_view package, std::string_view core);
    static Generated generate(const Schema& schema);
    static Generated generate_client(const Schema& schema);
    static std::string worker_bootstrap_with_config(const GenConfig& config);
};

struct FfiGenerator {
    static constexpr std::string_view name = "C ABI generator";
    static constexpr bool available = true;
    static std::string cargo_toml(std::string_view package, std::string_view core);
    static Generated generate(const Schema& schema, std::string_view prefix);
    static Generated generate_header(const Schema& schema, std::string_view prefix, std::string_view fingerprint);
};

struct NapiGenerator {
    static constexpr std::string_view name = "Node/Bun binding generator";
    static constexpr bool available = true;
    static std::string cargo_toml(std::string_view package, std::string_view core);
    static Generated generate(const Schema& schema);
    static Generated entry_module(std::string_view fingerprint);
    static Generated type_declarations(const Schema& schema);
};

struct PyO3Generator {
    static constexpr std::string_view name = "Python binding generator";
    static constexpr bool available = true;
    static std::string cargo_toml(std::string_view package, std::string_view core);
    static Generated generate(const Schema& schema);
    static Generated python_module(const Schema& schema, std::string_view fingerprint);
    static Generated type_stub(const Schema& schema);
    static constexpr std::string_view extension_file = "_brintdb_native.abi3.so";
};

struct GoGenerator {
    static constexpr std::string_view name = "Go binding generator";
    static constexpr bool available = true;
    static Generated generate(const Schema& schema, std::string_view prefix, std::string_view fingerprint);
    static GeneratedCode generate_async_bridge(std::string_view prefix);
    static bool needs_arrow(const Schema& schema);
    static std::optional<GeneratedCode> generate_arrow(const Schema& schema, std::string_view prefix);
    static std::string go_mod_scaffold(std::string_view module, bool arrow);
};

// The first generator that the writer of an internal target name needs and
// this build lacks, by its display name; none when every one is present.
std::optional<std::string_view> missing_generator(std::string_view writer);

}  // namespace brintdb::generate::generators
