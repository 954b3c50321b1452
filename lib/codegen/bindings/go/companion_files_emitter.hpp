#pragma once

// `brintdb_async.go` (the exported completion callback) and
// `brintdb_arrow.go` (one Arrow import per exportable column), the two files
// beside `brintdb.go`.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <optional>
#include <string_view>

namespace brintdb::codegen::go {

GeneratedCode emit_async_file(std::string_view prefix);
bool needs_arrow_file(const parser::ast::Schema& schema);
// None when no column can be exported.
std::optional<GeneratedCode> emit_arrow_file(const parser::ast::Schema& schema, std::string_view prefix);

}  // namespace brintdb::codegen::go
