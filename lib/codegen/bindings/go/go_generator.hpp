#pragma once

// The Go package that links an app's C library statically over cgo:
// `brintdb.go` (types and typed methods), `brintdb_async.go` (the exported
// completion callback) and `brintdb_arrow.go` (Arrow column imports). The
// symbols it calls come from the same selection lists as the C header.
// Each file comes from its own emitter; this is their one entry.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brintdb::codegen::go {

struct GoGenerator {
    // `brintdb.go`; fails only for a schema refused by `check_go_names`.
    static std::expected<GeneratedCode, CodegenError> generate(const parser::ast::Schema& schema,
                                                               std::string_view prefix, std::string_view fingerprint);
    // `brintdb_async.go`.
    static GeneratedCode generate_async_bridge(std::string_view prefix);
    static bool needs_arrow(const parser::ast::Schema& schema);
    // `brintdb_arrow.go`, or none when no column can be exported.
    static std::optional<GeneratedCode> generate_arrow(const parser::ast::Schema& schema, std::string_view prefix);
};

}  // namespace brintdb::codegen::go
