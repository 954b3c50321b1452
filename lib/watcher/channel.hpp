// An unbounded multi-producer, single-consumer channel of watcher
// notifications. Senders never block; the receiver learns when every sender
// is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <watcher/notification.hpp>

namespace brintdb::watcher {

class ChannelState;

class Sender {
public:
    explicit Sender(std::shared_ptr<ChannelState> state);
    Sender(const Sender& other);
    Sender& operator=(const Sender&) = delete;
    Sender(Sender&& other) noexcept;
    Sender& operator=(Sender&&) = delete;
    ~Sender();

    // False when the receiver is gone; the notification is then discarded.
    bool send(Notification notification) const;

private:
    std::shared_ptr<ChannelState> state_;
};

enum class RecvStatus { Message, Timeout, Closed };

struct Received {
    RecvStatus status;
    std::optional<Notification> notification;
};

class Receiver {
public:
    explicit Receiver(std::shared_ptr<ChannelState> state);
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    // Waits without limit.
    Received recv();
    // Waits at most `limit`; a zero limit only takes what is already queued.
    Received recv_timeout(std::chrono::nanoseconds limit);

private:
    std::shared_ptr<ChannelState> state_;
};

std::pair<Sender, Receiver> channel();

}  // namespace brintdb::watcher
