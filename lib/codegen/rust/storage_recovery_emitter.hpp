#pragma once

// `recover_from_wal` and `checkpoint`, forwards to the runtime's, and the
// decode of a log record. The tombstone file's length is the number of
// committed rows: recovery brings every column to it and redoes the log's
// versions beyond it; a checkpoint makes the columns and tombstones durable
// (columns first) and only then empties the log.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_recovery_and_checkpoint();

// `decode_log_record` of the store's `ModelRows` impl: the record of a log
// entry, a field the record lacks read with its default.
std::string emit_log_record_decoder(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::rust
