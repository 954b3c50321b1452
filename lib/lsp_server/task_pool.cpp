/*
 * Workers sleep on one condition variable, take tasks from a shared queue under its mutex and run
 * them unlocked.
 */
#include <lsp_server/task_pool.hpp>

namespace brintdb::lsp_server {

TaskPool::TaskPool(size_t threads) {
    workers_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() { join(); }

void TaskPool::post(std::move_only_function<void()> task) {
    {
        std::lock_guard guard(mutex_);
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

// Can be called again, as the destructor does: threads already joined are skipped.
void TaskPool::join() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

void TaskPool::work() {
    for (;;) {
        std::move_only_function<void()> task;
        {
            std::unique_lock guard(mutex_);
            ready_.wait(guard, [this] { return !tasks_.empty() || stopping_; });
            // Stopping ends a worker only once the queue is empty, so tasks already posted still
            // run.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace brintdb::lsp_server
