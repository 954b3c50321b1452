#pragma once

// The TypeScript type of a field's value, shared by `types.ts` and the Node
// package's type declarations. Nullability is the caller's: the mapper looks
// through every nullable layer.

#include <parser/ast.hpp>

#include <string>

namespace brintdb::codegen::typescript {

std::string ts_type(const parser::ast::FieldType& type);

}  // namespace brintdb::codegen::typescript
