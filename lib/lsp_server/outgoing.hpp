// The one path to the editor: messages from any thread are queued and a
// single writer thread writes each one whole, in the order queued.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace brintdb::lsp_server {

class OutgoingQueue {
public:
    explicit OutgoingQueue(int fd);
    ~OutgoingQueue();
    OutgoingQueue(const OutgoingQueue&) = delete;
    OutgoingQueue& operator=(const OutgoingQueue&) = delete;

    // Queues one JSON body; dropped once the queue is closed.
    void send(std::string body);
    // Refuses everything sent from now on; what is queued still goes out.
    void close();
    // Writes what is queued, then stops the writer.
    void finish();

private:
    void write_loop();

    int fd_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    bool closed_ = false;
    bool finishing_ = false;
    bool broken_ = false;  // a write failed: the editor is gone
    std::thread writer_;
};

}  // namespace brintdb::lsp_server
