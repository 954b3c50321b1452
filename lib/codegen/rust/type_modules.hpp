#pragma once

#include <string>
#include <string_view>

namespace brintdb::codegen::rust {

// Moves the top-level struct and enum definitions of `items` into
// `mod <module>`, re-exported at the top with `pub use <module>::*`, and
// leaves every other item (their impls among them) where it stands.
//
// rustc compiles the methods of a type, its derived impls and its drop glue
// in the code unit of the module that defines the type, and one module is
// one unit: with every model's types at the crate root, one thread did most
// of a large core's optimising. A module per model spreads that work.
//
// The fields and types that had no visibility become `pub(crate)`, so the
// impls at the top still reach them. Text that does not parse on its own is
// returned unchanged.
std::string nest_type_definitions(std::string items, std::string_view module);

// The same for every item of `items` but macros and imports: functions,
// impls, constants and traits too, those without a visibility widened to
// the crate and re-exported with `pub(crate) use`. For code whose own
// functions carry most of its weight, as a server's handlers do.
std::string nest_items(std::string items, std::string_view module);

}  // namespace brintdb::codegen::rust
