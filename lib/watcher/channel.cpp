/*
 * Passes notifications between threads through one ChannelState that both ends share by
 * shared_ptr. Senders push under the mutex and wake the receiver, which takes messages in the
 * order they were queued. The channel counts as closed once the sender count is zero and the queue
 * is empty.
 */
#include <watcher/channel.hpp>

namespace brintdb::watcher {

// The mutex guards all the other fields; senders counts the Sender objects that still hold this
// state.
class ChannelState {
public:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Notification> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

Sender::Sender(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

Sender::Sender(const Sender& other) : Sender(other.state_) {}

// The count moves along with the pointer. The source is left with a null state: its destructor
// does nothing, and send must not be called on it.
Sender::Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}

Sender::~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_all();
}

bool Sender::send(Notification notification) const {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(notification));
    state_->ready.notify_one();
    return true;
}

Receiver::Receiver(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}

Receiver::~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
}

namespace {

// The caller holds the mutex and has checked that the queue is not empty.
Received take(ChannelState& state) {
    Received received{RecvStatus::Message, std::move(state.queue.front())};
    state.queue.pop_front();
    return received;
}

}  // namespace

Received Receiver::recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    // The queue is looked at before the sender count, so messages left by departed senders are
    // still delivered before Closed.
    if (!state_->queue.empty()) return take(*state_);
    return {RecvStatus::Closed, std::nullopt};
}

Received Receiver::recv_timeout(std::chrono::nanoseconds limit) {
    std::unique_lock lock(state_->mutex);
    if (limit > std::chrono::nanoseconds::zero()) {
        state_->ready.wait_for(lock, limit, [&] { return !state_->queue.empty() || state_->senders == 0; });
    }
    if (!state_->queue.empty()) return take(*state_);
    if (state_->senders == 0) return {RecvStatus::Closed, std::nullopt};
    return {RecvStatus::Timeout, std::nullopt};
}

std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<ChannelState>();
    return {Sender(state), Receiver(state)};
}

}  // namespace brintdb::watcher
