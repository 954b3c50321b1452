#pragma once

// The models that get per-model exports, header blocks and Go methods: those
// with an identity, in schema order, with the three names those files use.

#include <parser/ast.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::ffi {

struct IdentityModel {
    std::string name;     // as declared
    std::string snake;    // snake_case, the symbols' model part
    std::string go_type;  // Go type of the identity
};

std::vector<IdentityModel> identity_model_names(const parser::ast::Schema& schema);

}  // namespace brintdb::codegen::ffi
