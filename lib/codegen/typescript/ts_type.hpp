#pragma once

// The TypeScript type of a schema field type, shared by every generator that
// writes TypeScript declarations. Nullability is the caller's suffix.

#include <parser/ast.hpp>

#include <string>

namespace brintdb::codegen::typescript {

// "number", "boolean", "string", "unknown", the enum's name, or "any";
// nullable wrappers are looked through.
std::string ts_type(const parser::ast::FieldType& type);

}  // namespace brintdb::codegen::typescript
