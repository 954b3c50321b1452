// A fixed set of worker threads taking tasks first in, first out.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brintdb::lsp_server {

class TaskPool {
public:
    explicit TaskPool(size_t threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::move_only_function<void()> task);
    // Runs what is queued, then stops the workers.
    void join();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace brintdb::lsp_server
