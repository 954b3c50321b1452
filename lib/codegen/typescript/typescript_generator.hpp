#pragma once

// `types.ts`: the schema's enums, model interfaces, create inputs and
// projection interfaces, and the `fetch`-based REST client `BrintDBClient`.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

namespace brintdb::codegen::typescript {

GeneratedCode generate(const parser::ast::Schema& schema);

}  // namespace brintdb::codegen::typescript
