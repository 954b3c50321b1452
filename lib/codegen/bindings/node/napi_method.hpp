#pragma once

// What every method producer of the Node addon hands on: its Rust items
// together with the TypeScript signature of each JavaScript method they
// define, so the declarations and the addon come from one list.

#include <parser/ast.hpp>

#include <string>
#include <string_view>
#include <utility>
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

}  // namespace brintdb::codegen::napi
