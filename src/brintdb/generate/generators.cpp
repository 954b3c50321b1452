/*
 * Forwards the generate run's calls to the codegen library, so that writers depend on one small
 * interface per generator. Most methods pass their arguments through and return the library's
 * result, errors included; the stubs README and the go.mod and Rust SDK manifest scaffolds are
 * built from text held here. A compile-time check ties the Python extension's file name to the
 * library's stem, where 8 is the length of `.abi3.so`. The last function maps a writer's name to
 * the generator it needs, for use before any writing starts.
 */
#include "brintdb/generate/generators.hpp"

#include <codegen/bindings/go/go_generator.hpp>
#include <codegen/bindings/python/pyo3_generator.hpp>
#include <codegen/bindings/node/napi_generator.hpp>
#include <codegen/ffi/ffi_generator.hpp>
#include <codegen/api/api_generator.hpp>
#include <codegen/openapi/document.hpp>
#include <codegen/sdk/go/go_sdk.hpp>
#include <codegen/sdk/python/python_sdk.hpp>
#include <codegen/sdk/rust/rust_sdk.hpp>
#include <codegen/typescript/typescript_generator.hpp>
#include <codegen/wasm/wasm_generator.hpp>

#include <fmt/format.h>

namespace brintdb::generate::generators {

namespace {

// Returned as it stands and not passed through fmt, so braces added here would need no doubling.
constexpr std::string_view kStubsReadme = R"~(# Generated Stubs

This directory contains stub files for:

- Computed field implementations
- UI component implementations

These files are created once and should be edited by you to implement the actual logic.
They will not be overwritten by future code generation runs.
)~";

// A fmt template: the single `{}` takes the package name, and each doubled brace prints as one, so
// `{{ version = "1" }}` comes out as `{ version = "1" }`. The trailing comment lines pass through
// fmt too and need the same doubling. The name is put between the quotes unescaped, so it has to
// be valid there already.
constexpr std::string_view kRustSdkManifest = R"~([package]
name = "{}"
version = "0.1.0"
edition = "2021"

[dependencies]
reqwest = {{ version = "0.12", features = ["json"] }}
serde = {{ version = "1", features = ["derive"] }}
serde_json = "1"

# The client methods are `async`; bring your own runtime, e.g.:
# tokio = {{ version = "1", features = ["full"] }}
)~";

// Shared by the Go SDK and the Go binding, so a change of the language version here reaches both
// scaffolds.
std::string go_mod(std::string_view module) { return fmt::format("module {}\n\ngo 1.21\n", module); }

}  // namespace

// The library's class is named in full because the bare name `ApiGenerator` means this wrapper
// here, and calling through it would recurse without end. The same holds for the other wrappers
// that share a name with a library class.
Generated ApiGenerator::generate_with_config(const Schema& schema, const GenConfig& config) {
    return codegen::api::ApiGenerator::generate_with_config(schema, config);
}
Generated OpenApiGenerator::generate_with_config(const Schema& schema, const GenConfig& config) {
    return codegen::openapi::generate(schema, config);
}
Generated TypeScriptGenerator::generate(const Schema& schema) { return codegen::typescript::generate(schema); }

// The schema is ignored and the text is fixed, so the result is plain code with no error for the
// caller to check.
GeneratedCode StubGenerator::generate(const Schema&) { return {std::string(kStubsReadme), "Stubs README"}; }

Generated GoSdkGenerator::generate(const Schema& schema) { return codegen::go_sdk::generate(schema); }
std::string GoSdkGenerator::go_mod_scaffold(std::string_view module) { return go_mod(module); }

Generated RustSdkGenerator::generate(const Schema& schema) { return codegen::rust_sdk::generate(schema); }
std::string RustSdkGenerator::cargo_toml_scaffold(std::string_view package) {
    // fmt::runtime turns off the compile-time check of the template, so a brace left undoubled in
    // it shows only when this runs, as an exception or as wrong text.
    return fmt::format(fmt::runtime(kRustSdkManifest), package);
}

Generated PythonSdkGenerator::generate(const Schema& schema) { return codegen::python_sdk::generate(schema); }

// Manifests come back as plain strings, with no error value to test, unlike the `Generated`
// results of the methods below.
std::string WasmGenerator::cargo_toml(std::string_view package, std::string_view core) {
    return codegen::wasm::WasmGenerator::cargo_toml(package, core);
}
Generated WasmGenerator::generate(const Schema& schema) { return codegen::wasm::WasmGenerator::generate(schema); }
Generated WasmGenerator::generate_client(const Schema& schema) {
    return codegen::wasm::WasmGenerator::generate_client(schema);
}
std::string WasmGenerator::worker_bootstrap_with_config(const GenConfig& config) {
    return codegen::wasm::WasmGenerator::worker_bootstrap_with_config(config);
}

std::string FfiGenerator::cargo_toml(std::string_view package, std::string_view core) {
    return codegen::ffi::FfiGenerator::cargo_toml(package, core);
}
Generated FfiGenerator::generate(const Schema& schema, std::string_view prefix) {
    return codegen::ffi::FfiGenerator::generate(schema, prefix);
}
// The prefix has to be the one given to `generate`: the header declares the C symbols that the
// library exports under it.
Generated FfiGenerator::generate_header(const Schema& schema, std::string_view prefix, std::string_view fingerprint) {
    return codegen::ffi::FfiGenerator::generate_header(schema, prefix, fingerprint);
}

std::string NapiGenerator::cargo_toml(std::string_view package, std::string_view core) {
    return codegen::napi::NapiGenerator::cargo_toml(package, core);
}
Generated NapiGenerator::generate(const Schema& schema) { return codegen::napi::NapiGenerator::generate(schema); }
Generated NapiGenerator::entry_module(std::string_view fingerprint) {
    return codegen::napi::NapiGenerator::entry_module(fingerprint);
}
Generated NapiGenerator::type_declarations(const Schema& schema) {
    return codegen::napi::NapiGenerator::type_declarations(schema);
}

std::string PyO3Generator::cargo_toml(std::string_view package, std::string_view core) {
    return codegen::python::PyO3Generator::cargo_toml(package, core);
}
Generated PyO3Generator::generate(const Schema& schema) { return codegen::python::PyO3Generator::generate(schema); }
Generated PyO3Generator::python_module(const Schema& schema, std::string_view fingerprint) {
    return codegen::python::PyO3Generator::python_module(schema, fingerprint);
}
// The delivered file, the module function and `brintdb.py` must name one stem.
static_assert(PyO3Generator::extension_file.starts_with(codegen::python::PyO3Generator::EXTENSION_STEM) &&
              PyO3Generator::extension_file.size() == codegen::python::PyO3Generator::EXTENSION_STEM.size() + 8);
Generated PyO3Generator::type_stub(const Schema& schema) { return codegen::python::PyO3Generator::type_stub(schema); }

// Takes the symbol prefix of the C ABI, because the binding calls the functions exported under
// that prefix.
Generated GoGenerator::generate(const Schema& schema, std::string_view prefix, std::string_view fingerprint) {
    return codegen::go::GoGenerator::generate(schema, prefix, fingerprint);
}
GeneratedCode GoGenerator::generate_async_bridge(std::string_view prefix) {
    return codegen::go::GoGenerator::generate_async_bridge(prefix);
}
bool GoGenerator::needs_arrow(const Schema& schema) { return codegen::go::GoGenerator::needs_arrow(schema); }
std::optional<GeneratedCode> GoGenerator::generate_arrow(const Schema& schema, std::string_view prefix) {
    return codegen::go::GoGenerator::generate_arrow(schema, prefix);
}
// Without `arrow` the text equals the SDK's scaffold. With it, the leading line feed leaves an
// empty line after `go 1.21` before the requirement.
std::string GoGenerator::go_mod_scaffold(std::string_view module, bool arrow) {
    std::string text = go_mod(module);
    if (arrow) text += "\nrequire github.com/apache/arrow-go/v18 v18.7.0\n";
    return text;
}

// The names are those of the writer table in output.cpp, so a writer added there needs a line here
// if it depends on a generator. With every `available` flag true, as now declared, the answer is
// none for each name.
std::optional<std::string_view> missing_generator(std::string_view writer) {
    // Gives the display name only when the generator is absent. The returned view refers to a
    // static constant, so it stays valid after the call.
    auto need = [](bool available, std::string_view name) -> std::optional<std::string_view> {
        if (available) return std::nullopt;
        return name;
    };
    // `rust` is served by the core database generator and `stubs` by the fixed text above, so
    // neither can be lacking.
    if (writer == "rust" || writer == "stubs") return std::nullopt;
    if (writer == "api") return need(ApiGenerator::available, ApiGenerator::name);
    if (writer == "openapi") return need(OpenApiGenerator::available, OpenApiGenerator::name);
    if (writer == "typescript") return need(TypeScriptGenerator::available, TypeScriptGenerator::name);
    if (writer == "wasm") return need(WasmGenerator::available, WasmGenerator::name);
    if (writer == "ffi") return need(FfiGenerator::available, FfiGenerator::name);
    if (writer == "rust-sdk") return need(RustSdkGenerator::available, RustSdkGenerator::name);
    if (writer == "python-sdk") return need(PythonSdkGenerator::available, PythonSdkGenerator::name);
    if (writer == "go-sdk") return need(GoSdkGenerator::available, GoSdkGenerator::name);
    if (writer == "napi") return need(NapiGenerator::available, NapiGenerator::name);
    if (writer == "pyo3") return need(PyO3Generator::available, PyO3Generator::name);
    if (writer == "go") {
        // The Go binding sits on the C ABI and needs both generators. The C ABI is tested first,
        // so it is the one named when both are absent.
        if (auto ffi = need(FfiGenerator::available, FfiGenerator::name)) return ffi;
        return need(GoGenerator::available, GoGenerator::name);
    }
    // An unknown name also gives none, so this result does not prove that a writer exists.
    return std::nullopt;
}

}  // namespace brintdb::generate::generators
