/*
 * Two counters per document, under one mutex, carry the order: arrivals hand out tickets from 1,
 * and waiters sleep until the stored counter reaches theirs.
 */
#include <lsp_server/document_order.hpp>

namespace brintdb::lsp_server {

uint64_t DocumentOrder::change_arrived(const std::string& key) {
    std::lock_guard guard(mutex_);
    return ++counts_[key].arrived;
}

uint64_t DocumentOrder::changes_arrived(const std::string& key) {
    std::lock_guard guard(mutex_);
    const auto found = counts_.find(key);
    return found == counts_.end() ? 0 : found->second.arrived;
}

void DocumentOrder::wait_for_stored(const std::string& key, uint64_t count) {
    if (count == 0) return;
    std::unique_lock guard(mutex_);
    stored_.wait(guard, [&] { return counts_[key].stored >= count; });
}

void DocumentOrder::mark_stored(const std::string& key, uint64_t ticket) {
    {
        std::lock_guard guard(mutex_);
        // Assigned, not incremented, so changes of one key must be marked in ticket order.
        counts_[key].stored = ticket;
    }
    stored_.notify_all();
}

}  // namespace brintdb::lsp_server
