#pragma once

// The Node/Bun addon of an app: a NAPI-RS library over the generated core,
// its manifest, the entry module that checks the addon's fingerprint, and the
// TypeScript declarations of everything the addon's `BrintDb` offers. Every
// method producer hands on its Rust items together with the TypeScript
// signature of each JavaScript method they define, so the declarations and
// the addon come from one list.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::napi {

using parser::ast::Field;
using parser::ast::FieldType;
using parser::ast::Model;
using parser::ast::Schema;

// One method of the declared `BrintDb` class: `  name(params): returns;`.
struct TsSignature {
    std::string name;
    std::string params;
    std::string returns;

    static TsSignature make(std::string name, std::string_view params, std::string_view returns) {
        return {std::move(name), std::string(params), std::string(returns)};
    }
};

// Rust method items for the exported impl block and their signatures, in
// the same order. `rust_names` and `origin` serve the name check only.
struct NapiMethod {
    std::string tokens;
    std::vector<TsSignature> signatures;
    std::vector<std::string> rust_names;
    std::string origin;
};

// The JavaScript name of a method exported under a snake_case Rust name.
std::string to_camel_case(std::string_view snake);

// Row structs: the Rust type of a field in `Napi{Model}` (none: no row field),
// its declaration, and its initialiser in `from_record`.
std::optional<std::string> row_field_type(const Schema& schema, const FieldType& type);
std::optional<std::string> emit_row_field(const Schema& schema, const Field& field);
std::optional<std::string> emit_row_field_init(const Schema& schema, const Field& field);
std::string row_value_expr(const Schema& schema, const FieldType& type, std::string_view field);
std::string emit_row_struct(const Schema& schema, const Model& model);

// The method producers, in the order the addon and the declarations use them.
NapiMethod emit_model_methods(const Schema& schema, const Model& model);
std::vector<NapiMethod> relation_methods(const Schema& schema);
std::vector<NapiMethod> arrow_export_methods(const Schema& schema);

struct NapiGenerator {
    // `src/lib.rs` of the addon package, parsed and pretty-printed. Refuses a
    // schema whose methods or items would share a name.
    static std::expected<GeneratedCode, CodegenError> generate(const Schema& schema);
    static std::string cargo_toml(std::string_view package, std::string_view core_package);
    static GeneratedCode entry_module(std::string_view fingerprint);
    static GeneratedCode type_declarations(const Schema& schema);
};

}  // namespace brintdb::codegen::napi
