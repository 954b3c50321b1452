#pragma once

// Generated identifiers come from schema names by joining and suffixing, so
// two different sources can land on one name (a field `a_b` and `@index(a, b)`
// both give `a_b_index`). Such a schema would generate code that does not
// compile; this check finds the clash first and names both sources.

#include <codegen/generated_code.hpp>
#include <codegen/rust/schema_types.hpp>

#include <expected>

namespace brintdb::codegen::rust {

std::expected<void, CodegenError> check_generated_names(const Schema& schema);

}  // namespace brintdb::codegen::rust
