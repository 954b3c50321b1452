#pragma once

// `brintdb.h`: the C declarations of everything the library exports for the
// same schema and prefix, with an advisory fingerprint check. The per-model,
// relation and Arrow blocks come from the same selection lists the library's
// emitters use.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <string_view>

namespace brintdb::codegen::ffi {

// Never fails. The prefix and fingerprint go in verbatim; the include guard
// and the macros carry the prefix in capitals.
GeneratedCode emit_c_header(const parser::ast::Schema& schema, std::string_view prefix, std::string_view fingerprint);

}  // namespace brintdb::codegen::ffi
