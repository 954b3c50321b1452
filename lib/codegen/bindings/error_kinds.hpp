#pragma once

// The kinds of engine failure the in-process bindings let a program branch
// on, as the Rust functions both the Python and the Node extension carry:
// each names a failure of the generated core by a fixed code such as
// "BRINTDB_UNIQUE", the same in every binding.

#include <string>

namespace brintdb::codegen::bindings {

// `refusal_kind` (a write the core refused) and `open_refusal_kind` (a data
// directory it would not open), over the core reached as `database`.
std::string error_kind_functions();

}  // namespace brintdb::codegen::bindings
