#pragma once

// What every emitter of the C library receives: the schema and the app's
// C-symbol prefix. Every exported symbol is the prefix followed directly by a
// stem; nothing private carries the prefix.

#include <parser/ast.hpp>

#include <string>
#include <string_view>

namespace brintdb::codegen::ffi {

using parser::ast::Field;
using parser::ast::Model;
using parser::ast::Schema;

struct FfiContext {
    const Schema& schema;
    std::string_view prefix;

    std::string symbol(std::string_view stem) const { return std::string(prefix) + std::string(stem); }
};

}  // namespace brintdb::codegen::ffi
