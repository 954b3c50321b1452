#pragma once

// `get_at` and `all_at`: the one snapshot read path of a model store and of
// its reader handle.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

// `ids` reads the id a row holds (`row_id_reader`); `start` opens the read by
// id (the store's guessed-row loads); `read_found` reads the version found,
// `row_index`.
std::string emit_snapshot_reads(const std::string& id_type, const std::string& record_type, bool has_identity,
                                const std::string& ids, const std::string& start = "",
                                const std::string& read_found = "self.read_at(row_index)");

}  // namespace brintdb::codegen::rust
