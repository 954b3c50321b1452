#pragma once

// The Go types of schema types, as the package's structs and rows declare
// their fields.

#include <parser/ast.hpp>

#include <string>

namespace brintdb::codegen::go {

struct GoType {
    std::string name;
    bool raw_json = false;  // carried as `json.RawMessage`
};

// The Go type of a schema type; nullable wrappers are looked through and
// references become the stored type of their target's identity.
GoType go_field_type(const parser::ast::Schema& schema, const parser::ast::FieldType& type);

// What a struct or row field is declared as: `json.RawMessage` for raw JSON,
// a pointer for what may be absent, else the Go type itself.
std::string go_field_decl(const parser::ast::Schema& schema, const parser::ast::FieldType& type);

}  // namespace brintdb::codegen::go
