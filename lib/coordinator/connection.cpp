/*
 * Hands out write turns and records the commits made under them. A writer sends RequestTurn, gets
 * a Grant once no other turn is pending, then reports Committed with the granted id and gets an
 * Ack when its changes are in the change feed. Connections share one CoordinatorShared, where
 * turns_mutex covers the pending turn and log_mutex the feed; code that needs both takes log_mutex
 * first, since the reverse order could deadlock. TurnState::try_grant and LogState::record_commit
 * lock nothing themselves and rely on their callers.
 */
#include "coordinator/connection.hpp"

#include "coordinator/log.hpp"

#include <cstdio>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>
#include <utf8/utf8.hpp>

namespace brintdb::coordinator {

namespace {

using changefeed::ChangeKind;

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Model tags arrive as bytes; each maximal invalid UTF-8 subsequence becomes
// one U+FFFD.
std::string utf8_lossy(const Bytes& bytes) {
    return utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Asked twice: handle_connection turns such a read error into success, and serve_connection keeps
// such a reply error out of the log.
bool is_hang_up(const IoError& error) {
    return error.kind == IoErrorKind::UnexpectedEof || error.kind == IoErrorKind::ConnectionReset ||
           error.kind == IoErrorKind::BrokenPipe;
}

std::expected<void, IoError> set_read_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    // 1500 ms becomes 1 s and 500000 us. The socket API takes an all-zero timeval as no timeout.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return std::unexpected(IoError::from_errno(errno));
    }
    return {};
}

std::expected<void, IoError> send_reply(int fd, const ServerMsg& reply) {
    auto frame = encode_server_frame(reply);
    if (!frame) return std::unexpected(frame.error());
    return write_all(fd, *frame);
}

// The writer's budget less a margin for the reply to reach it, capped by the
// turn timeout.
std::chrono::milliseconds wait_limit(const RequestTurn& request, std::chrono::milliseconds turn_timeout) {
    // A deadline of 0 counts as 35000 ms, which leaves 34500 after the margin and 30000 after the
    // cap of the default turn timeout. A deadline of 2000 leaves 1500.
    const std::uint64_t budget = request.client_deadline_ms == 0 ? 35'000 : request.client_deadline_ms;
    // The subtraction is unsigned, so a budget of 500 or less becomes 0 instead of wrapping. Such
    // a request can still get a free turn but does not wait for a busy one.
    const std::uint64_t limit = budget > 500 ? budget - 500 : 0;
    const auto cap = static_cast<std::uint64_t>(turn_timeout.count());
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(limit, cap)));
}

// Waits for the single pending slot, then returns what try_grant decides. The slot frees up when
// its holder reports a commit, or when a request finds the turn older than the turn timeout and
// reclaims it here. Waiters are woken together, so each pass checks clock and slot afresh: one
// takes the turn, the others wait on until their deadline and return Busy.
ServerMsg handle_request_turn(CoordinatorShared& shared, const RequestTurn& request) {
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point deadline = t0 + wait_limit(request, shared.turn_timeout);
    std::unique_lock lock(shared.turns_mutex);
    TurnState& turns = shared.turns;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!turns.pending) return turns.try_grant(request, now);
        if (now - turns.pending->granted_at > turns.turn_timeout) {
            log::warn(fmt::format("coordinator: reclaiming timed-out turn {} (>{:.1f}s)", turns.pending->turn_id,
                                  std::chrono::duration<double>(turns.turn_timeout).count()));
            // A late report for the dropped turn no longer matches pending and gets an Error from
            // handle_committed.
            turns.pending.reset();
            return turns.try_grant(request, now);
        }
        if (now >= deadline) return Busy{};
        if (shared.turn_changed.wait_until(lock, deadline) == std::cv_status::timeout) return Busy{};
    }
}


// Holds log_mutex from before the slot is cleared until the changes are recorded. The next writer
// may be granted its turn meanwhile, but its commit queues behind this one, so the feed keeps turn
// order.
ServerMsg handle_committed(CoordinatorShared& shared, const Committed& commit) {
    std::unique_lock log_lock(shared.log_mutex);
    std::unique_lock turns_lock(shared.turns_mutex);
    LogState& log_state = shared.log;
    TurnState& turns = shared.turns;

    if (!turns.pending || turns.pending->turn_id != commit.turn_id) {
        // A writer whose Ack was lost repeats its report: the commit is
        // recorded, so it gets the same Ack again.
        const auto& last = log_state.last_commit;
        // The digest must match as well as the id, so a report that reuses the id with other
        // contents gets no Ack.
        if (last && last->turn_id == commit.turn_id && last->digest == commit_digest(commit)) return Ack{last->lsn};
        if (!turns.pending) return Error{fmt::format("turn {} was not granted (no pending turn)", commit.turn_id)};
        return Error{fmt::format("turn {} is not current (current is {})", commit.turn_id, turns.pending->turn_id)};
    }

    const std::uint64_t lsn = turns.pending->reserved_lsn;
    turns.pending.reset();
    turns_lock.unlock();
    shared.turn_changed.notify_all();

    auto recorded = log_state.record_commit(commit);
    if (!recorded) {
        report_on_stderr(fmt::format("turn {} (lsn {}) was refused: {}", commit.turn_id, lsn, recorded.error()));
        return Error{fmt::format("turn {} was not recorded: {}", commit.turn_id, recorded.error())};
    }
    // Set only after the feed took the changes, so repeating a refused commit does not earn an
    // Ack.
    log_state.last_commit = LastCommit{commit.turn_id, lsn, commit_digest(commit)};
    return Ack{lsn};
}

}  // namespace

void report_on_stderr(const std::string& line) {
    std::string text = "brintdb-coordinator: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::uint64_t commit_digest(const Committed& commit) {
    // FNV-1a over the lists with their lengths, so different splits differ.
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix_byte = [&](std::uint8_t b) {
        h ^= b;
        h *= 0x100000001b3ull;
    };
    auto mix_u64 = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) mix_byte(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // Tags "ab", "c" mix in as 2 a b 1 c, but "a", "bc" as 1 a 2 b c.
    auto mix_bytes = [&](const Bytes& b) {
        mix_u64(b.size());
        for (std::uint8_t x : b) mix_byte(x);
    };
    mix_u64(commit.turn_id);
    mix_u64(commit.model_tags.size());
    for (const Bytes& tag : commit.model_tags) mix_bytes(tag);
    mix_u64(commit.row_indices.size());
    for (std::uint64_t index : commit.row_indices) mix_u64(index);
    mix_bytes(commit.change_kinds);
    mix_u64(commit.opaque_row_bytes.size());
    for (const Bytes& row : commit.opaque_row_bytes) mix_bytes(row);
    return h;
}

// Needs turns_mutex held and pending empty, because a grant overwrites it. A conflict returns
// before the turn id or the slot is touched, so the turn stays free for the next request.
ServerMsg TurnState::try_grant(const RequestTurn& request, Clock::time_point now) {
    txn::WriteSet write_set{request.write_set_keys, request.snapshot_lsn};
    txn::CommitOutcome outcome = sequencer.try_commit(write_set);
    if (auto* conflict = std::get_if<txn::Conflict>(&outcome)) return Nack{std::move(conflict->key)};
    const std::uint64_t lsn = std::get<txn::Committed>(outcome).lsn;
    const std::uint64_t turn_id = next_turn_id++;
    pending = PendingTurn{turn_id, lsn, now};
    return Grant{turn_id, lsn};
}

// Records a commit whole or, on error, rolls the feed back to the mark. The caller must hold
// log_mutex: another commit recorded after the mark would be rolled back too.
std::expected<void, std::string> LogState::record_commit(const Committed& commit) {
    // The shortest list sets the count: 3 tags, 2 indices and 3 rows give 2 changes.
    const std::size_t count =
        std::min({commit.model_tags.size(), commit.row_indices.size(), commit.opaque_row_bytes.size()});
    const changefeed::DurableBroker::Mark start = broker.mark();
    auto give_back = [&](const std::string& why) {
        // The writer is told the commit failed, so none of it may stay.
        if (auto undone = broker.rollback(start); !undone) {
            report_on_stderr(fmt::format("could not take a refused commit back out of {}: {}", broker.path().string(),
                                         undone.error().text()));
        }
        return std::unexpected(why);
    };

    for (std::size_t i = 0; i < count; ++i) {
        // A missing kind, or one above 3, becomes 0: kinds 2, 9 for three changes are recorded as
        // 2, 0, 0.
        const std::uint8_t kind_byte =
            i < commit.change_kinds.size() && commit.change_kinds[i] < 4 ? commit.change_kinds[i] : 0;
        auto recorded = broker.record(utf8_lossy(commit.model_tags[i]), commit.row_indices[i],
                                      static_cast<ChangeKind>(kind_byte), commit.opaque_row_bytes[i]);
        if (!recorded) {
            log::warn(fmt::format("coordinator: broker record error: {}", recorded.error().text()));
            return give_back(fmt::format("change {} could not be recorded in the change feed: {}", i,
                                         recorded.error().text()));
        }
    }

    bool flush_now = false;
    switch (fsync.kind) {
    case FsyncPolicy::Kind::Always: flush_now = true; break;
    case FsyncPolicy::Kind::Never: break;
    case FsyncPolicy::Kind::Periodic:
        // Interval 3 syncs on every third recorded commit, and 0 acts as 1. The counter restarts
        // before the flush, so after a failed sync the next attempt comes a full interval later.
        if (++commits_since_sync >= std::max<std::uint64_t>(fsync.interval, 1)) {
            commits_since_sync = 0;
            flush_now = true;
        }
        break;
    }
    if (!flush_now) return {};
    ++syncs;
    auto flushed = broker.flush();
    if (flushed) return {};
    log::warn(fmt::format("coordinator: broker flush error: {}", flushed.error().text()));
    if (fsync.kind == FsyncPolicy::Kind::Always) {
        // Under Always an Ack stands for synced data, so a failed flush undoes changes that were
        // already recorded.
        return give_back(fmt::format("the change feed could not be synced: {}", flushed.error().text()));
    }
    // Periodic syncing promised no per-commit durability; the commit stands.
    report_on_stderr(fmt::format("periodic sync of {} failed: {}", broker.path().string(), flushed.error().text()));
    return {};
}

std::expected<void, IoError> handle_connection(int fd, std::shared_ptr<CoordinatorShared> shared) {
    FdCloser closer{fd};
    if (auto set = set_read_timeout(fd, shared->turn_timeout); !set) return set;
    for (;;) {
        auto msg = read_frame(fd, shared->max_frame_bytes);
        if (!msg) {
            if (!is_hang_up(msg.error())) return std::unexpected(msg.error());
            ::shutdown(fd, SHUT_RDWR);
            return {};
        }
        ServerMsg reply;
        // A message of any other type ends the conversation without a reply, and that counts as
        // success.
        if (auto* request = std::get_if<RequestTurn>(&*msg)) {
            reply = handle_request_turn(*shared, *request);
        } else if (auto* commit = std::get_if<Committed>(&*msg)) {
            reply = handle_committed(*shared, *commit);
        } else {
            ::shutdown(fd, SHUT_RDWR);
            return {};
        }
        if (auto sent = send_reply(fd, reply); !sent) return sent;
    }
}

void serve_connection(int fd, std::shared_ptr<CoordinatorShared> shared) {
    auto served = handle_connection(fd, shared);
    if (!served && !is_hang_up(served.error())) {
        log::warn(fmt::format("coordinator: connection error: {}", served.error().text()));
    }
    // By now handle_connection has returned and closed the descriptor, so the slot is given up
    // after the socket.
    --shared->open_connections;
}

}  // namespace brintdb::coordinator
