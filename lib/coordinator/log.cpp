#include "coordinator/log.hpp"

#include <atomic>
#include <mutex>

namespace brintdb::coordinator::log {

namespace {

std::mutex sink_mutex;
Sink current_sink;
// Lets the common case (no sink) skip the lock.
std::atomic<bool> has_sink{false};

}  // namespace

void set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex);
    current_sink = std::move(sink);
    has_sink = static_cast<bool>(current_sink);
}

void write(Level level, std::string_view target, const std::string& message) {
    if (!has_sink) return;
    std::lock_guard lock(sink_mutex);
    if (current_sink) current_sink(level, target, message);
}

}  // namespace brintdb::coordinator::log
