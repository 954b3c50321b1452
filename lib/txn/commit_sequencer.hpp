#pragma once

// First-committer-wins conflict detection over opaque write-set keys, and the
// log sequence numbers that winning write sets receive. In memory only: after
// a restart the owner seeds a fresh sequencer with the watermark it recovers.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace brintdb::txn {

using Lsn = std::uint64_t;

// A key is never interpreted: two keys are the same exactly when their bytes are.
using OpaqueKey = std::vector<std::uint8_t>;

struct WriteSet {
    std::vector<OpaqueKey> keys;
    Lsn snapshot_lsn = 0;
};

struct Committed {
    Lsn lsn;
};

struct Conflict {
    OpaqueKey key;
};

using CommitOutcome = std::variant<Committed, Conflict>;

struct OpaqueKeyHash {
    std::size_t operator()(const OpaqueKey& key) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    }
};

// Not synchronised: the caller serialises every call to `try_commit`.
class CommitSequencer {
public:
    // `watermark` is the last LSN already used (0 for none).
    explicit CommitSequencer(Lsn watermark) : next_lsn_(watermark + 1) {}

    // Checks every key before changing anything, so a conflict consumes no LSN
    // and duplicate keys in one write set never conflict with each other.
    CommitOutcome try_commit(const WriteSet& write_set);

    Lsn next_lsn() const { return next_lsn_; }
    std::size_t tracked_keys() const { return last_lsn_.size(); }

private:
    std::unordered_map<OpaqueKey, Lsn, OpaqueKeyHash> last_lsn_;
    Lsn next_lsn_;
};

}  // namespace brintdb::txn
