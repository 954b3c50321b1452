/*
 * Decides a commit by comparing each key's last LSN with the write set's snapshot, then stamps all
 * its keys with one new LSN.
 */
#include "txn/commit_sequencer.hpp"

namespace brintdb::txn {

CommitOutcome CommitSequencer::try_commit(const WriteSet& write_set) {
    for (const OpaqueKey& key : write_set.keys) {
        auto found = last_lsn_.find(key);
        // Equal LSNs pass: the snapshot already includes that commit.
        if (found != last_lsn_.end() && found->second > write_set.snapshot_lsn) {
            return Conflict{key};
        }
    }
    Lsn lsn = next_lsn_++;
    for (const OpaqueKey& key : write_set.keys) last_lsn_.insert_or_assign(key, lsn);
    return Committed{lsn};
}

}  // namespace brintdb::txn
