#include "brintdb/project/toolchain.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "brintdb/config/collection_steps.hpp"
#include "brintdb/config/report.hpp"
#include "brintdb/text.hpp"

extern char** environ;

namespace brintdb::toolchain {

namespace {

struct Candidate {
    std::string_view key;
    std::string_view program;
};

std::vector<Candidate> candidates(TransformLanguage language) {
    if (language == TransformLanguage::TypeScript) return {{"bun", "bun"}, {"node", "node"}};
    return {{"python", "python3"}};
}

std::string_view display_name(TransformLanguage language) {
    return language == TransformLanguage::TypeScript ? "TypeScript" : "Python";
}

const std::optional<config::InterpreterConfig>& entry(const config::ToolchainConfig& toolchain, std::string_view key) {
    if (key == "bun") return toolchain.bun;
    if (key == "node") return toolchain.node;
    return toolchain.python;
}

struct Outcome {
    std::optional<std::string> version;
    std::string reason;
};

std::string status_text(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
    return fmt::format("status: {}", status);
}

// Runs `program --version` with no standard input, collecting both outputs.
Outcome ask_version(const std::string& program) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return {std::nullopt, std::system_category().message(errno)};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int error_number = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return {std::nullopt, std::system_category().message(error_number)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::string arg0 = program;
    std::string arg1 = "--version";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp looks a bare name up on PATH and runs a path with a slash as it is.
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return {std::nullopt, std::system_category().message(spawned)};
    }

    std::string out;
    std::string err;
    std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(count));
        }
    }
    for (const auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {std::nullopt, fmt::format("`--version` exited {}", status_text(status))};
    }
    std::string version = text::trim_unicode_whitespace(config::lossy_utf8(out));
    if (version.empty()) version = text::trim_unicode_whitespace(config::lossy_utf8(err));
    if (version.empty()) return {std::nullopt, "`--version` printed nothing"};
    return {std::move(version), {}};
}

}  // namespace

CliResult<Interpreter> resolve(const config::ToolchainConfig& toolchain, const std::filesystem::path& base_dir,
                               TransformLanguage language) {
    const auto tried_candidates = candidates(language);
    std::vector<std::string> tried;
    for (const Candidate& candidate : tried_candidates) {
        const auto& configured = entry(toolchain, candidate.key);
        std::string program(candidate.program);
        if (configured && configured->path) {
            const std::filesystem::path path(*configured->path);
            program = path.is_absolute() ? path.native() : (base_dir / path).native();
        }
        Outcome outcome = ask_version(program);
        if (!outcome.version) {
            tried.push_back(fmt::format("  • {}: {} — {}", candidate.key, program, outcome.reason));
            continue;
        }
        if (configured && configured->min_version && !version_at_least(*outcome.version, *configured->min_version)) {
            return fail(CliError::Config(fmt::format(
                "`[toolchain].{}` requires version {} or newer, but {} reports {}.\nThis migration's transform is "
                "written in {}, and BrintDB runs it on the interpreter you already have — it embeds none.",
                candidate.key, *configured->min_version, program, *outcome.version, display_name(language))));
        }
        return Interpreter{std::move(program), std::move(*outcome.version), std::string(candidate.key)};
    }
    std::string lines;
    for (const auto& line : tried) {
        if (!lines.empty()) lines += '\n';
        lines += line;
    }
    const Candidate& first = tried_candidates.front();
    return fail(CliError::Config(fmt::format(
        "no {} interpreter could be found, and this migration's transform is written in {}.\n\nTried:\n{}\n\nBrintDB "
        "does not embed a {} runtime — it runs the one you already have. Point at it explicitly:\n\n  [toolchain]\n  "
        "{} = {{ path = \"/path/to/{}\" }}\n",
        display_name(language), display_name(language), lines, display_name(language), first.key, first.program)));
}

bool version_at_least(std::string_view reported, std::string_view minimum) {
    const auto have = collect_version_parts(reported);
    const auto want = collect_version_parts(minimum);
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::uint64_t part = i < have.size() ? have[i] : 0;
        if (part != want[i]) return part > want[i];
    }
    return true;
}

}  // namespace brintdb::toolchain
