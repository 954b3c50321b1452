#pragma once

// `get_at` and `all_at`: the one snapshot read path of a model store and of
// its reader handle.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_snapshot_reads(const std::string& id_type, const std::string& record_type, bool has_identity);

}  // namespace brintdb::codegen::rust
