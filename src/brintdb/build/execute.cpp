/*
 * Runs the planned cargo invocations one after another and turns their JSON messages into a sorted
 * list of files without duplicates. While cargo runs, its standard error is drained on a second
 * thread and its standard output on the calling one, so that neither pipe fills up and stalls it.
 * The exit status is judged first, then the standard error text is searched for a collision
 * warning, and only then are the messages parsed. require_targets checks the same invocations
 * against the toolchain's sysroot, and host_triple asks rustc for its host.
 */
#include "brintdb/build/execute.hpp"

#include <algorithm>
#include <cstdio>
#include <future>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "brintdb/build/process.hpp"
#include "brintdb/build/std_patch_notes.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/text.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::driver {

namespace fs = std::filesystem;

namespace {

// Expects a positive errno value; a negated one must have its sign turned first.
std::string sys_message(int err) { return std::error_code(err, std::generic_category()).message(); }

// Lines split at "\n" with a "\r" before it removed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // With `<=` the text after a final newline still counts as a line: "a\n" gives "a" and "", and
    // empty text gives one empty line.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

// Unlike std::isspace, this ignores the locale and takes negative char values, which bytes above
// 0x7F may be.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the argument's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The lead byte gives the sequence length, and each further byte must have 10 as its top bits. For
// 0xC3 0xA9, 0xC3 >> 5 is 6, so n is 2, and 0xA9 >> 6 is 2, so it passes. A lone 0x80 fits no lead
// pattern, which leaves n at 0 and fails, as does a sequence cut off by the end.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        }
        i += n;
    }
    return true;
}

// Takes the extension without its dot, in lower case. A wasm module counts as a cdylib; other
// extensions, such as rmeta, give nothing and are dropped by parse_artifacts.
std::optional<TargetKind> kind_of_extension(std::string_view ext) {
    if (ext == "a" || ext == "lib") return TargetKind::Staticlib;
    if (ext == "so" || ext == "dll" || ext == "dylib" || ext == "wasm") return TargetKind::Cdylib;
    if (ext == "rlib") return TargetKind::Rlib;
    return std::nullopt;
}

// Resetting the variable to -1 makes a second call on it do nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string_view target_kind_text(TargetKind kind) {
    switch (kind) {
        case TargetKind::Bin: return "bin";
        case TargetKind::Cdylib: return "cdylib";
        case TargetKind::Staticlib: return "staticlib";
        case TargetKind::Rlib: return "rlib";
    }
    return "bin";
}

// Orders by package, then kind, then path. std::unique removes only neighbours, so equal artifacts
// have to sort next to each other.
bool operator<(const BuiltArtifact& a, const BuiltArtifact& b) {
    if (a.package != b.package) return a.package < b.package;
    if (a.target_kind != b.target_kind) return a.target_kind < b.target_kind;
    return paths::less(a.path, b.path);
}

std::optional<std::string> package_name_of_id(std::string_view id) {
    const auto hash = id.rfind('#');
    if (hash != std::string_view::npos) {
        const auto fragment = id.substr(hash + 1);
        const auto at = fragment.rfind('@');
        if (at != std::string_view::npos) {
            if (at == 0) return std::nullopt;
            return std::string(fragment.substr(0, at));
        }
        if (fragment.empty()) return std::nullopt;
        // A fragment that starts with a digit is a version, so the name has to come from the path
        // before the `#`.
        if (!(fragment[0] >= '0' && fragment[0] <= '9')) return std::string(fragment);
        auto before = id.substr(0, hash);
        // Empty segments are passed over, so "/work/core/" still gives "core".
        while (!before.empty()) {
            const auto sep = before.find_last_of("/\\");
            const auto segment = sep == std::string_view::npos ? before : before.substr(sep + 1);
            if (!segment.empty()) return std::string(segment);
            if (sep == std::string_view::npos) break;
            before = before.substr(0, sep);
        }
        return std::nullopt;
    }
    const auto t = trim(id);
    if (t.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < t.size() && !is_space(t[end])) ++end;
    return std::string(t.substr(0, end));
}

// Reads one JSON object per line. Lines and messages that do not fit are skipped without an error,
// so other text on standard output does no harm.
std::vector<BuiltArtifact> parse_artifacts(std::string_view stdout_text) {
    std::vector<BuiltArtifact> found;
    for (auto raw : split_lines(stdout_text)) {
        const auto line = trim(raw);
        if (line.empty() || line.front() != '{') continue;
        // The `false` turns exceptions off; malformed JSON comes back as a discarded value, which
        // the next line tests.
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (message.is_discarded() || !message.is_object()) continue;
        auto reason = message.find("reason");
        if (reason == message.end() || *reason != "compiler-artifact") continue;
        auto id = message.find("package_id");
        if (id == message.end() || !id->is_string()) continue;
        auto package = package_name_of_id(id->get_ref<const std::string&>());
        if (!package) continue;
        const auto kinds_ptr = nlohmann::json::json_pointer("/target/kind");
        if (message.contains(kinds_ptr) && message.at(kinds_ptr).is_array()) {
            bool skip = false;
            for (const auto& k : message.at(kinds_ptr)) {
                // One such kind is enough to skip the whole message: tests, benches, examples and
                // build scripts are not deliverables.
                skip = skip || k == "test" || k == "bench" || k == "example" || k == "custom-build";
            }
            if (skip) continue;
        }
        auto exe = message.find("executable");
        // Cargo reports null here for a target that is not executable, which the string test
        // filters out.
        if (exe != message.end() && exe->is_string() && !exe->get_ref<const std::string&>().empty()) {
            found.push_back({*package, TargetKind::Bin, fs::path(exe->get<std::string>())});
        }
        auto files = message.find("filenames");
        if (files != message.end() && files->is_array()) {
            for (const auto& f : *files) {
                if (!f.is_string()) continue;
                const fs::path p(f.get<std::string>());
                auto ext = paths::extension(p);
                // A Unix binary has no extension and is dropped here, having been recorded from
                // `executable` above.
                if (!ext || !valid_utf8(*ext)) continue;
                // One message can add several entries: a library listing both a .so and a .rlib
                // gives a Cdylib and an Rlib.
                if (auto kind = kind_of_extension(*ext)) found.push_back({*package, *kind, p});
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Cargo's progress goes to the user's terminal as it comes, unless output is
// quiet; the whole text is kept for the checks after the run, but for the
// notes a standard library built from source adds.
std::string pump_cargo_stderr(int fd, bool echo, bool builds_std) {
    std::string gathered;
    StdPatchNotes std_notes;
    // The stream takes over the descriptor, so the fclose at the end closes it too.
    FILE* in = ::fdopen(fd, "r");
    if (!in) {
        ::close(fd);
        return gathered;
    }
    // getline allocates this buffer and grows it as needed; it is reused for each line and freed
    // once after the loop.
    char* buffer = nullptr;
    std::size_t capacity = 0;
    for (;;) {
        const ssize_t n = ::getline(&buffer, &capacity, in);
        if (n <= 0) break;
        const std::string_view line(buffer, static_cast<std::size_t>(n));
        if (!valid_utf8(line)) break;
        // A dropped line is neither shown nor kept, so the checks in execute do not see it.
        if (builds_std && std_notes.drops(line)) continue;
        if (echo) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
        // Kept even without echo, because execute prints the text when a quiet build fails.
        gathered.append(line);
    }
    std::free(buffer);
    std::fclose(in);
    return gathered;
}

// The first failure returns at once: later invocations are not started, and artifacts found so far
// are discarded.
CliResult<std::vector<BuiltArtifact>> execute(const std::vector<Invocation>& invocations) {
    std::vector<BuiltArtifact> result;
    for (const auto& inv : invocations) {
        const auto names = inv.packages();
        const std::set<std::string> wanted(names.begin(), names.end());

        process::Spawned child;
        // Standard input stays inherited, so cargo can still ask for a password or a token prompt.
        if (int err = process::spawn("cargo", inv.args, inv.cwd, inv.env, false, child); err != 0) {
            return fail(CliError::Build("failed to run cargo: " + sys_message(err)));
        }
        if (child.err_fd < 0) {
            close_fd(child.out_fd);
            process::kill_and_reap(child.pid);
            return fail(CliError::Build("cargo stderr was not captured"));
        }
        const int err_fd = child.err_fd;
        // The descriptor now belongs to the reader thread, which closes it; -1 marks it as given
        // away.
        child.err_fd = -1;
        std::future<std::string> err_text;
        try {
            // Captures plain values only, so the thread holds no reference to the loop's
            // variables.
            err_text = std::async(std::launch::async, [err_fd, echo = !ui::is_quiet(), builds_std = inv.builds_std] {
                return pump_cargo_stderr(err_fd, echo, builds_std);
            });
        } catch (const std::system_error&) {
            ::close(err_fd);
            close_fd(child.out_fd);
            process::kill_and_reap(child.pid);
            return fail(CliError::Build("failed to spawn thread"));
        }

        std::string out_bytes;
        if (int err = process::read_all(child.out_fd, out_bytes); err != 0) {
            close_fd(child.out_fd);
            // Never leave cargo running behind an error.
            process::kill_and_reap(child.pid);
            // Has to follow the kill: the thread finishes when standard error ends, which a
            // running cargo would hold open.
            err_text.wait();
            return fail(CliError::Build("failed to read cargo output: " + sys_message(err)));
        }
        close_fd(child.out_fd);
        const int status = process::wait_for(child.pid);
        std::string stderr_text;
        try {
            // Joins the reader thread, so the text is complete before the checks below look at it.
            stderr_text = err_text.get();
        } catch (...) {
            stderr_text.clear();
        }
        // A negative status is a negated errno from the wait itself, not an exit status of cargo.
        if (status < 0) return fail(CliError::Build("failed to wait for cargo: " + sys_message(-status)));
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            // Quiet hides progress, never the reason a build failed.
            if (ui::is_quiet()) std::fwrite(stderr_text.data(), 1, stderr_text.size(), stderr);
            return fail(CliError::Build("the build failed (see the cargo output above)"));
        }
        // Checked even though cargo succeeded, since it reports a collision as a warning only.
        if (stderr_text.find("output filename collision") != std::string::npos) {
            std::string quoted;
            for (auto line : split_lines(stderr_text)) {
                if (line.find("output filename collision") == std::string_view::npos) continue;
                if (!quoted.empty()) quoted += "\n";
                quoted += line;
            }
            return fail(CliError::Build(fmt::format(
                "cargo reported an output filename collision and exited 0, so one of the colliding files has been "
                "silently overwritten. The build cache at {} is not trustworthy — this is a BrintDB bug; please report "
                "it.\n\nCargo said:\n{}",
                paths::lossy(inv.cwd), process::lossy_text(quoted))));
        }
        for (auto& artifact : parse_artifacts(process::lossy_text(out_bytes))) {
            // Cargo also reports the dependencies it compiled; only packages this invocation names
            // are kept.
            if (!wanted.contains(artifact.package)) continue;
            if (!paths::is_regular_file(artifact.path)) {
                return fail(CliError::Build(fmt::format("cargo reported `{}` at {} but nothing is there",
                                                        artifact.package, paths::lossy(artifact.path))));
            }
            result.push_back(std::move(artifact));
        }
    }
    // parse_artifacts removes duplicates within one run; this removes those that several
    // invocations share.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

// Finds the first line that starts with "host: " and skips those six characters, so "host:
// x86_64-unknown-linux-gnu" gives "x86_64-unknown-linux-gnu".
std::optional<std::string> parse_host_triple(std::string_view rustc_output) {
    for (auto line : split_lines(rustc_output)) {
        if (line.starts_with("host: ")) return std::string(trim(line.substr(6)));
    }
    return std::nullopt;
}

CliResult<std::string> host_triple() {
    auto run = process::capture("rustc", {"-vV"}, {});
    if (run.spawn_error != 0) return fail(CliError::Build("failed to run `rustc -vV`: " + sys_message(run.spawn_error)));
    if (!run.succeeded()) return fail(CliError::Build("`rustc -vV` failed; cannot determine the host triple"));
    auto triple = parse_host_triple(process::lossy_text(run.out));
    if (!triple) return fail(CliError::Build("`rustc -vV` printed no `host:` line"));
    return *triple;
}

CliResult<> require_targets(const std::vector<Invocation>& invocations, const fs::path& sysroot) {
    for (const auto& inv : invocations) {
        // A run with its own compiler builds the standard library itself.
        const bool own_rustc =
            std::any_of(inv.env.begin(), inv.env.end(), [](const auto& kv) { return kv.first == "RUSTC"; });
        if (own_rustc) continue;
        // Stopping one short of the end keeps args[i + 1] valid and copes with an empty list. For
        // {"build", "--target", "wasm32-unknown-unknown"} the match is at i = 1 and the triple is
        // args[2].
        for (std::size_t i = 0; i + 1 < inv.args.size(); ++i) {
            if (inv.args[i] != "--target") continue;
            const std::string& triple = inv.args[i + 1];
            std::error_code ec;
            // rustup and distributions place a target's standard library in this directory; a
            // lookup that fails counts as missing.
            if (fs::is_directory(sysroot / "lib" / "rustlib" / triple, ec)) continue;
            return fail(CliError::Build(fmt::format(
                "this build compiles for `{0}`, and the Rust toolchain at {1} has no standard library for that "
                "target.\nInstall it with `rustup target add {0}`, or install Debian's rustc-web, cargo-web and "
                "rust-web-src (scripts/setup does), with which the standard library is built from its sources; or "
                "remove what needs it from `[generate].targets`.",
                triple, paths::lossy(sysroot))));
        }
    }
    return {};
}

// Asks rustc for its sysroot only when some invocation passes `--target`, so a plain host build
// starts no extra process.
CliResult<> require_targets(const std::vector<Invocation>& invocations) {
    bool any = false;
    for (const auto& inv : invocations) any = any || std::find(inv.args.begin(), inv.args.end(), "--target") != inv.args.end();
    if (!any) return {};
    auto run = process::capture("rustc", {"--print", "sysroot"}, {});
    // Without an answer cargo reports the problem in its own words.
    if (!run.succeeded()) return {};
    // rustc ends its answer with a newline, which would otherwise become part of the path and make
    // each target look missing.
    std::string sysroot = process::lossy_text(run.out);
    while (!sysroot.empty() && is_space(sysroot.back())) sysroot.pop_back();
    return require_targets(invocations, fs::path(sysroot));
}

}  // namespace brintdb::driver
