#pragma once

// Fills the `$name$` placeholders of a Rust text template through the shared
// template printer (multi-line values keep the indentation of their line).
// A missing or unused variable throws `support::TemplateFailure`, which the
// generator's entry (`emit_database`, the API, C library and binding
// generators) returns as its `CodegenError`.

#include <codegen/support/template/template.hpp>

namespace brintdb::codegen::rust {

using support::fill;
using support::Printer;
using TemplateVars = support::TemplateVars;
using SharedVars = support::SharedVars;

}  // namespace brintdb::codegen::rust
