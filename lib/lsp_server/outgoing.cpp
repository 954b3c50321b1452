/*
 * Senders and the writer thread share the queue and its flags under one mutex, while the slow
 * write to the descriptor happens outside it. close() only shuts the entrance; finish() also ends
 * the writer and waits for it.
 */
#include <lsp_server/outgoing.hpp>

#include <lsp_server/framing.hpp>

#include <cerrno>
#include <unistd.h>

namespace brintdb::lsp_server {

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        // A write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

}  // namespace

OutgoingQueue::OutgoingQueue(int fd) : fd_(fd) { writer_ = std::thread([this] { write_loop(); }); }

OutgoingQueue::~OutgoingQueue() { finish(); }

void OutgoingQueue::send(std::string body) {
    {
        std::lock_guard guard(mutex_);
        if (closed_ || finishing_ || broken_) return;
        queue_.push_back(std::move(body));
    }
    ready_.notify_one();
}

void OutgoingQueue::close() {
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
    }
    ready_.notify_one();
}

void OutgoingQueue::finish() {
    {
        std::lock_guard guard(mutex_);
        finishing_ = true;
    }
    ready_.notify_one();
    // After a join the thread is no longer joinable, so the destructor's call after an explicit
    // finish() returns at once.
    if (writer_.joinable()) writer_.join();
}

void OutgoingQueue::write_loop() {
    std::unique_lock guard(mutex_);
    for (;;) {
        ready_.wait(guard, [this] { return !queue_.empty() || finishing_; });
        // Empty here means finishing_ is set, so the writer leaves only once the queue is drained.
        if (queue_.empty()) return;
        std::string message = frame(queue_.front());
        queue_.pop_front();
        guard.unlock();
        const bool ok = write_all(fd_, message);
        guard.lock();
        if (!ok) {
            broken_ = true;
            queue_.clear();
        }
    }
}

}  // namespace brintdb::lsp_server
