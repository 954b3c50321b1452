/*
 * Keeps generated code in step with a schema file for as long as the process runs. `run` checks
 * that the schema exists, prints the banner, moves what each regeneration needs into a callback
 * and then blocks in `watch_loop`. The loop calls the regenerator once at the start and again
 * after each event that concerns the schema, and hands the result to the callback, which runs
 * `generate::run` when the result is a success. The loop ends only when the watcher fails, so
 * `run` has no successful return.
 */
#include "brintdb/commands/dev.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <watcher/regenerator.hpp>
#include <watcher/schema_watcher.hpp>

#include "brintdb/ask.hpp"
#include "brintdb/commands/generate.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::dev {

namespace fs = std::filesystem;
using watcher::RegenerationResult;
using watcher::SchemaRegenerator;
using watcher::SchemaWatcher;
using watcher::WatchError;

namespace {

// The loop's own lines print whatever the verbosity.
void always(std::FILE* stream, std::string_view text) {
    // The length is passed because a string_view need not end in a null byte. The flush makes the
    // line appear at once even when the stream is buffered.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// What each regeneration needs, owned by the callback.
struct DevCallbackState {
    std::string schema;
    std::string output;
    targets::ResolvedTargets targets;
    fs::path member_dir;
    std::optional<fs::path> rust_package;
    config::GenConfig gen_config;
    // Runs only after a generation that succeeded, and its own failure then counts as the failure
    // of that round.
    std::optional<cache::PruneHook> after_generate;
    bool clear = false;
};

using Callback = std::function<void(const RegenerationResult&)>;

void regenerate_callback(const DevCallbackState& state, const RegenerationResult& result) {
    if (state.clear) always(stdout, "\x1b[2J\x1b[1;1H");
    // A failed result stops here without calling `generate::run`, so the output keeps what it held
    // before.
    if (!result.success) {
        ui::error(result.message);
    } else {
        // Built afresh from copies each time, because `generate::run` consumes its request while
        // the state must serve the next event. `mode` stays unset, since the target "all" is
        // refused when a mode is given.
        generate::GenerateRequest request;
        request.target = "all";
        request.output = state.output;
        request.schema = state.schema;
        request.targets = state.targets;
        request.member_dir = state.member_dir;
        request.rust_package = state.rust_package;
        request.gen_config = state.gen_config;
        request.check = false;
        request.force = true;
        CliResult<> outcome = generate::run(std::move(request));
        if (outcome && state.after_generate) outcome = (*state.after_generate)();
        if (outcome) {
            ui::success("Regenerated");
        } else {
            ui::error("Generation failed: " + outcome.error().display());
        }
    }
    ui::raw("\n");
    ui::info("Waiting for changes...");
    ui::raw("\n");
}

// Canonicalising fails for a path that does not exist, such as a file deleted a moment ago. The
// path as given is then used, so the comparison with the target can still be made.
fs::path canonical_or_given(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

// Returns only with an error.
WatchError watch_loop(const std::string& schema, const std::string& output, std::uint64_t debounce_ms,
                      const Callback& callback) {
    const SchemaRegenerator regenerator{fs::path(schema), fs::path(output)};
    const fs::path target = canonical_or_given(schema);
    const fs::path name = target.filename();
    // The directory is watched so that a schema saved by replacing the file is still noticed. For
    // example, /work/app.brint gives the name app.brint and the directory /work.
    const fs::path directory = target.has_parent_path() ? target.parent_path() : target;

    auto created = SchemaWatcher::create(debounce_ms);
    if (!created) return std::move(created.error());
    SchemaWatcher watcher = std::move(*created);
    std::error_code ec;
    const fs::path watched = fs::exists(directory, ec) ? directory : fs::path(schema);
    if (auto ok = watcher.watch(watched); !ok) return std::move(ok.error());

    always(stdout, "Watching " + schema + " for changes...\n");
    always(stdout, "   Press Ctrl+C to stop\n\n");

    // The first round runs before any event, so the output matches the schema from the start.
    if (callback) callback(regenerator.regenerate());

    while (true) {
        auto event = watcher.next_event();
        if (!event) {
            always(stderr, "Watcher error: " + event.error().display() + "\n");
            return std::move(event.error());
        }
        const fs::path changed = canonical_or_given(event->path);
        // The file name is compared as well, because an event path that cannot be canonicalised
        // may be spelt differently from the target.
        const bool concerns_schema =
            changed == target || (!name.empty() && event->path.filename().native() == name.native());
        if (!concerns_schema) continue;
        always(stdout, "\nSchema changed, regenerating...\n");
        const RegenerationResult result = regenerator.regenerate();
        if (callback) callback(result);
    }
}

void print_banner(const DevRequest& request) {
    if (!ui::is_quiet()) {
        ui::raw("\n\U0001F441\uFE0F " + ui::bold("BrintDB Dev Mode") + "\n\n");
        ui::raw("\n");
    }
    ui::info("Watching: " + request.schema);
    ui::info("Output:   " + request.output);
    ui::info("Debounce: " + std::to_string(request.debounce) + "ms");
    ui::raw("\n");
    ui::info("Press Ctrl+C to stop watching");
    ui::raw("\n");
    std::string rule;
    // The rule character takes several bytes in UTF-8, so it is appended as a string rather than
    // used as a fill character.
    for (int i = 0; i < 60; ++i) rule += "\u2500";
    ui::raw(rule + "\n\n");
}

}  // namespace

CliResult<> run(DevRequest request) {
    std::error_code ec;
    if (!fs::exists(request.schema, ec)) return fail(CliError::SchemaNotFound(request.schema));

    print_banner(request);

    // The values follow the order in which the struct declares its fields. Schema and output are
    // copied because `watch_loop` still needs them below, while the prune hook is moved and is no
    // longer usable through the request.
    DevCallbackState state{request.schema,     request.output,       request.targets,
                           request.member_dir, request.rust_package, request.gen_config,
                           std::move(request.prune), request.clear};
    // A regeneration must never stop to ask a question.
    ask::forbid();

    Callback callback = [state = std::move(state)](const RegenerationResult& result) {
        regenerate_callback(state, result);
    };
    const WatchError error = watch_loop(request.schema, request.output, request.debounce, callback);
    return fail(CliError::Message("Watcher error: " + error.display()));
}

}  // namespace brintdb::commands::dev
