// Keeps the work on one document in the order its messages arrived: its
// text changes are stored one after another, and a request sees every
// change that arrived before it. Different documents do not wait for each
// other.
//
// Tasks are taken first in, first out, so whatever a task waits for was
// started before it; the waits cannot form a cycle.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace brintdb::lsp_server {

class DocumentOrder {
public:
    // On the reading thread: a text change of `key` arrived; its ticket.
    uint64_t change_arrived(const std::string& key);
    // On the reading thread: how many changes of `key` arrived so far.
    uint64_t changes_arrived(const std::string& key);

    // Blocks until the first `count` changes of `key` are stored.
    void wait_for_stored(const std::string& key, uint64_t count);
    // The change with `ticket` is stored (or given up).
    void mark_stored(const std::string& key, uint64_t ticket);

private:
    struct Counts {
        uint64_t arrived = 0;
        uint64_t stored = 0;
    };
    std::mutex mutex_;
    std::condition_variable stored_;
    std::unordered_map<std::string, Counts> counts_;
};

}  // namespace brintdb::lsp_server
