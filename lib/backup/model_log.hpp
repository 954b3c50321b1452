// A store's own log (`<model>/wal.log`, `<a>_<b>_link/wal.log`) as a backup
// reads it.
//
// The log holds every row the store wrote outside a transaction since its
// last checkpoint, in the journal's format (journal.hpp): writes back to
// back, each a header frame and the entry frames it covers, then nothing
// or zero bytes. An entry is named after the store and holds the row's log
// record, which begins with the u64 row index and the u8 flag: a model's
// goes on with the record's JSON (the flag: deleted), a link table's with
// the left and the right key (the flag: a retraction). The store's files
// need not hold those rows on disk yet: a model keeps them in memory until
// its checkpoint, and a link table's checkpoint syncs its files before it
// empties the log. So a backup carries the log beside the files, and the
// restored directory's first open writes its rows again.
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
    std::optional<std::uint32_t> salt;  // of its writes, once one is read
    std::string damage;               // why the log is damaged, and where; empty when it is not
};

// The log's whole writes as `bytes` holds them; a torn last write (what a
// crash, or a write still going on, leaves) is not one of them.
ModelLog parse_model_log(std::string bytes);
// Reads the tree's log as far as its size when opened; none for a missing
// file.
BackupResult<std::optional<ModelLog>> read_model_log(const HeldTree& tree);

// Reads one store's log again and again while a cut waits for every store
// to stand still, each time only as far as it needs: a log that has not
// started afresh (its first write is the one read before) and has no new
// write at its end is the log read before, and one that has gets only the
// new writes read.
class LogFollower {
public:
    // Reads the log through `tree`; true when its whole writes are not the
    // ones the last reading found (the first reading always is).
    BackupResult<bool> read(const HeldTree& tree);
    // The last reading: none for a missing file.
    const std::optional<ModelLog>& log() const { return log_; }

private:
    std::optional<ModelLog> log_;
    bool read_ = false;
};

}  // namespace brintdb::backup
