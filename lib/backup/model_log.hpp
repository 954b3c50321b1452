// A model's own log (`<model>/wal.log`) as a backup reads it.
//
// The log holds every row the model wrote outside a transaction since its
// last checkpoint, in the journal's format (journal.hpp): writes back to
// back, each a header frame and the entry frames it covers, then nothing
// or zero bytes. An entry is named after the model and holds the row's log
// record: u64 row index, u8 deleted flag, the record's JSON. The model's
// files need not hold those rows yet: its checkpoint writes them there
// before it empties the log. So a backup carries the log beside the files,
// and the restored directory's first open writes its rows again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <backup/error.hpp>
#include <backup/held_tree.hpp>

namespace brintdb::backup {

inline constexpr std::string_view kModelLogFile = "wal.log";

struct ModelLog {
    std::string writes;               // the bytes up to the end of the last whole write
    std::vector<std::uint64_t> rows;  // the row of each record, in the order written
    std::string damage;               // why the log is damaged, and where; empty when it is not
};

// The log's whole writes as `bytes` holds them; a torn last write (what a
// crash, or a write still going on, leaves) is not one of them.
ModelLog parse_model_log(std::string bytes);
// Reads the tree's log as far as its size when opened; none for a missing
// file.
BackupResult<std::optional<ModelLog>> read_model_log(const HeldTree& tree);

}  // namespace brintdb::backup
