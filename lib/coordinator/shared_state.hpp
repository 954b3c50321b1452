#pragma once

// State shared by the accept loop, every connection thread and shutdown.
// Two locks, always taken log before turns; `turn_changed` pairs with the
// turns lock. No lock is held while a socket is read or written.

#include "changefeed/durable_broker.hpp"
#include "coordinator/config.hpp"
#include "coordinator/protocol.hpp"
#include "txn/commit_sequencer.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace brintdb::coordinator {

using Clock = std::chrono::steady_clock;

// The one turn that is granted and not yet committed. It names no
// connection: any connection of the same user may commit it by its id.
struct PendingTurn {
    std::uint64_t turn_id = 0;
    std::uint64_t reserved_lsn = 0;
    Clock::time_point granted_at;
};

// The last commit that was recorded, so that a writer whose Ack was lost can
// repeat its report and get the same Ack.
struct LastCommit {
    std::uint64_t turn_id = 0;
    std::uint64_t lsn = 0;
    std::uint64_t digest = 0;
};

struct LogState {
    FsyncPolicy fsync;
    changefeed::DurableBroker broker;
    std::uint64_t commits_since_sync = 0;
    std::optional<LastCommit> last_commit;
    // Syncs done after commits, for statistics.
    std::uint64_t syncs = 0;

    // Records every change of one commit and syncs as the policy says. On
    // failure nothing of the commit stays in the log and the error is the
    // text for the writer.
    std::expected<void, std::string> record_commit(const Committed& commit);
};

struct TurnState {
    std::chrono::milliseconds turn_timeout;
    std::optional<PendingTurn> pending;
    txn::CommitSequencer sequencer;
    std::uint64_t next_turn_id = 1;
    bool shutting_down = false;

    // The grant step: `Grant` with a reserved LSN, or `Nack` with the first
    // conflicting key.
    ServerMsg try_grant(const RequestTurn& request, Clock::time_point now);
};

struct CoordinatorShared {
    CoordinatorShared(LogState log_state, TurnState turn_state, std::uint64_t max_frame, std::size_t max_conns)
        : log(std::move(log_state)),
          turns(std::move(turn_state)),
          max_frame_bytes(max_frame),
          turn_timeout(turns.turn_timeout),
          max_connections(max_conns) {}

    std::mutex log_mutex;
    LogState log;
    std::mutex turns_mutex;
    TurnState turns;
    std::condition_variable turn_changed;
    const std::uint64_t max_frame_bytes;
    const std::chrono::milliseconds turn_timeout;
    const std::size_t max_connections;
    std::atomic<std::size_t> open_connections{0};
};

// A digest of everything a `Committed` reports, to recognise a repeat.
std::uint64_t commit_digest(const Committed& commit);

}  // namespace brintdb::coordinator
