#pragma once

// The Go package that links an app's C library statically over cgo:
// `brintdb.go` (types and typed methods), `brintdb_async.go` (the exported
// completion callback) and `brintdb_arrow.go` (Arrow column imports). The
// symbols it calls come from the same selection lists as the C header.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// Refuses a schema whose generated Go names would meet in one scope (the
// package, the methods of `DB`, the fields of one struct), naming both sources.
std::expected<void, CodegenError> check_go_names(const parser::ast::Schema& schema, std::string_view prefix);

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
