#pragma once

// The Node/Bun addon of an app: `src/lib.rs`, a NAPI-RS library over the
// generated core (a fixed frame with the row structs and the three method
// lists spliced in), its manifest, the entry module that checks the addon's
// fingerprint, and the TypeScript declarations of everything the addon's
// `BrintDb` offers, from the same method lists.

#include <codegen/bindings/node/napi_method.hpp>
#include <codegen/generated_code.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace brintdb::codegen::napi {

// The JavaScript name of a method exported under a snake_case Rust name.
std::string to_camel_case(std::string_view snake);

struct NapiGenerator {
    // `src/lib.rs` of the addon package, parsed and pretty-printed. Refuses a
    // schema whose methods or items would share a name.
    static std::expected<GeneratedCode, CodegenError> generate(const Schema& schema);
    static std::string cargo_toml(std::string_view package, std::string_view core_package);
    static GeneratedCode entry_module(std::string_view fingerprint);
    static GeneratedCode type_declarations(const Schema& schema);
};

}  // namespace brintdb::codegen::napi
