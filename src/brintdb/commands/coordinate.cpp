/*
 * Starts a coordinator for one root directory and runs it in the foreground until it is shut down.
 * The fsync, timeout and frame settings are resolved from the option, then an environment
 * variable, then a default, and become the coordinator's configuration. Once the coordinator is
 * open, a separate thread waits for interrupts and calls shutdown() on the same shared object
 * whose run() occupies the calling thread. Failures to open or run are returned as CliError
 * values.
 */
#include "brintdb/commands/coordinate.hpp"

#include "brintdb/text.hpp"
#include "coordinator/server.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

#include <pthread.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

namespace brintdb::commands::coordinate {

namespace {

using coordinator::Coordinator;
using coordinator::CoordinatorConfig;
using coordinator::FsyncPolicy;
using coordinator::ServerError;

constexpr std::uint64_t kDefaultFsyncInterval = 64;
constexpr std::uint64_t kDefaultTurnTimeoutSecs = 30;
constexpr std::uint64_t kDefaultMaxFrameMib = 16;

// Progress lines go straight to standard error, whatever the verbosity.
void say(std::string_view line) {
    std::string text = std::string(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// A variable that is unset or not valid UTF-8 counts as absent.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// Decimal digits, optionally after one "+", fitting 64 bits; anything else is unusable.
std::optional<std::uint64_t> parse_strict_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, since unsigned overflow would wrap silently. With value
        // 1844674407370955161 a digit of 5 is accepted and gives the largest 64-bit number; a
        // digit of 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The option wins over the variable. A variable that does not parse counts as absent, so the
// caller's default applies and no error is raised.
std::optional<std::uint64_t> number_setting(const std::optional<std::uint64_t>& option, const char* variable) {
    if (option) return option;
    if (auto value = environment(variable)) return parse_strict_u64(*value);
    return std::nullopt;
}

std::string lower_case(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

CliError open_error(const ServerError& error, const std::filesystem::path& root) {
    switch (error.kind) {
    case ServerError::Kind::Io: return CliError::Io(error.io.text());
    case ServerError::Kind::Locked: return CliError::Message("another coordinator is already running on " + root.string());
    // Shares the general message after the switch, which also gives the function a return value on
    // every path.
    case ServerError::Kind::ShuttingDown: break;
    }
    return CliError::Message("coordinator shut down unexpectedly");
}

// Interrupts are taken by a thread of their own, so the coordinator is shut
// down outside signal context. SIGINT is blocked before any other thread
// exists, so every thread started later inherits the block.
void handle_interrupts(std::shared_ptr<Coordinator> coordinator) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    try {
        // The thread is detached and holds its own shared pointer, so the coordinator stays valid
        // for it even after run() has returned.
        std::thread([set, coordinator = std::move(coordinator)] {
            // Keeps waiting after the first interrupt, so a repeated one is consumed here and
            // calls shutdown() again.
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) != 0) continue;
                say("\nbrintdb-coordinator: shutting down…");
                coordinator->shutdown();
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread the default action stays: an interrupt ends the process.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

}  // namespace

CliResult<Settings> resolve_settings(const Commands::Coordinate& options) {
    Settings settings;
    settings.root = options.root;
    settings.socket = options.socket ? *options.socket : options.root / coordinator::kSocketFileName;

    const std::string fsync_text =
        lower_case(options.fsync ? *options.fsync : environment("BRINTDB_COORDINATOR_FSYNC").value_or("always"));
    const std::uint64_t interval =
        number_setting(options.fsync_interval, "BRINTDB_COORDINATOR_FSYNC_INTERVAL").value_or(kDefaultFsyncInterval);
    if (fsync_text == "always") {
        settings.fsync = FsyncPolicy::always();
    } else if (fsync_text == "never") {
        settings.fsync = FsyncPolicy::never();
    } else if (fsync_text == "periodic") {
        // An interval of 0 is raised to 1. The interval has no effect under the other two
        // policies.
        settings.fsync = FsyncPolicy::periodic(std::max<std::uint64_t>(interval, 1));
    } else {
        // An unknown policy is an error wherever it came from, unlike an unusable number in a
        // variable.
        return fail(CliError::Message("invalid --fsync '" + fsync_text + "' — expected always | never | periodic"));
    }

    settings.turn_timeout_secs = std::max<std::uint64_t>(
        number_setting(options.turn_timeout, "BRINTDB_COORDINATOR_TURN_TIMEOUT").value_or(kDefaultTurnTimeoutSecs), 1);

    const std::uint64_t mib = std::max<std::uint64_t>(
        number_setting(options.max_frame_mib, "BRINTDB_COORDINATOR_MAX_FRAME_MIB").value_or(kDefaultMaxFrameMib), 1);
    constexpr std::uint64_t kMib = 1u << 20;
    // Saturates instead of wrapping. 16 MiB gives 16777216 bytes; 17592186044415 is the largest
    // count that still fits, and one more would be exactly 2^64, so the 64-bit maximum is used.
    settings.max_frame_bytes =
        mib > std::numeric_limits<std::uint64_t>::max() / kMib ? std::numeric_limits<std::uint64_t>::max() : mib * kMib;
    return settings;
}

CliResult<> run(Commands::Coordinate options) {
    auto settings = resolve_settings(options);
    options = {};
    if (!settings) return fail(settings.error());

    say(fmt::format("brintdb-coordinator: starting on root={} socket={} fsync={} turn_timeout={}s max_frame={}MiB",
                    settings->root.string(), settings->socket.string(), settings->fsync.text(),
                    settings->turn_timeout_secs, settings->max_frame_bytes >> 20));

    CoordinatorConfig config;
    config.fsync = settings->fsync;
    const auto max_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(coordinator::kMaxTurnTimeout).count());
    // The cap is applied while the value is still unsigned, because a count above the signed
    // 64-bit range would turn negative in the cast.
    config.turn_timeout = std::chrono::seconds(static_cast<std::int64_t>(std::min(settings->turn_timeout_secs, max_secs)));
    config.max_frame_bytes = settings->max_frame_bytes;

    auto opened = Coordinator::open_with_config(settings->root, settings->socket, config);
    if (!opened) return fail(open_error(opened.error(), settings->root));
    say("brintdb-coordinator: ready — listening on " + settings->socket.string());

    std::shared_ptr<Coordinator> coordinator = *opened;
    // Must come before run(), which holds this thread until the coordinator stops.
    handle_interrupts(coordinator);
    auto ran = coordinator->run();
    if (!ran) return fail(CliError::Message("coordinator run error: " + ran.error().text()));
    say("brintdb-coordinator: stopped.");
    return {};
}

}  // namespace brintdb::commands::coordinate
