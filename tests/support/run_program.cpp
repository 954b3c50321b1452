/*
 * Runs a child process for a test and gathers its output, exit status or fatal signal. The
 * environment, argument list and working directory are prepared before the fork, so the child only
 * rewires its descriptors and executes the program. The parent then serves all the pipes from one
 * poll loop until both outputs close or the deadline passes, and reaps the child last.
 */
#include "run_program.hpp"

#include "temp_dir.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brintdb::testkit {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
        read = fds[0];
        write = fds[1];
    }
};

// Marks the descriptor as closed by setting it to -1, which makes a second call harmless and lets
// the poll loop use `>= 0` as its test for an open end.
void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

std::vector<std::string> child_environment(const RunOptions& options) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // Splits at the first '=' only, so "A=b=c" becomes the name A with the value "b=c".
        auto eq = text.find('=');
        if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        // An empty string still sets the variable, to an empty value; only std::nullopt removes
        // it.
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
    return out;
}

}  // namespace

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    // A child that exits before reading its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared at function scope so that the directory outlives the child and is removed on
    // return, after the wait.
    std::optional<TempDir> scratch;
    std::filesystem::path cwd = options.cwd;
    if (cwd.empty()) {
        scratch.emplace("brintdb-run");
        cwd = scratch->path();
    }

    // envp holds pointers into these strings, so the vector must stay unchanged until execve;
    // argv_strings and argv are tied in the same way.
    std::vector<std::string> env_strings = child_environment(options);
    std::vector<char*> envp;
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program_string = program.string();
    std::vector<std::string> argv_strings{program_string};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Every end is close-on-exec, while the copies dup2 makes on 0, 1 and 2 are not. The program
    // thus never holds the write end of its own stdin, which would keep it from seeing end of
    // file.
    Pipe in, out, err;
    pid_t pid = fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        if (options.stdin_text) {
            dup2(in.read, STDIN_FILENO);
        } else {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, STDIN_FILENO);
        }
        dup2(out.write, STDOUT_FILENO);
        dup2(err.write, STDERR_FILENO);
        // Status 127 stands for a failed chdir as well as a failed execve. _exit skips the
        // parent's destructors and stdio buffers, which the fork copied. A relative program path
        // is resolved after this chdir, and PATH is not searched.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        execve(program_string.c_str(), argv.data(), envp.data());
        _exit(127);
    }

    // The parent must drop its copies of the child's ends: while it held a write end of out or
    // err, reading them would never reach end of file.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (!options.stdin_text) close_fd(in.write);

    RunResult result;
    std::string pending = options.stdin_text.value_or("");
    size_t written = 0;
    // Empty input closes the pipe at once, so the child reads end of file instead of waiting.
    if (in.write >= 0 && pending.empty()) close_fd(in.write);
    // A blocking write of input larger than the pipe's capacity could hang both sides, with the
    // child stuck on output nobody reads.
    if (in.write >= 0) fcntl(in.write, F_SETFL, O_NONBLOCK);

    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    char buffer[65536];
    while (out.read >= 0 || err.read >= 0) {
        // Rebuilt on each pass because ends close along the way; a closed one must not be polled
        // again.
        std::vector<pollfd> fds;
        if (out.read >= 0) fds.push_back({out.read, POLLIN, 0});
        if (err.read >= 0) fds.push_back({err.read, POLLIN, 0});
        if (in.write >= 0) fds.push_back({in.write, POLLOUT, 0});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
        for (const auto& fd : fds) {
            // A hang-up counts as an event too, so a closed output reaches the read below, which
            // returns 0 and closes it.
            if (fd.revents == 0) continue;
            if (fd.fd == in.write) {
                ssize_t n = ::write(in.write, pending.data() + written, pending.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                // With SIGPIPE ignored, a child that has closed its stdin shows up as EPIPE; the
                // rest of the input is then given up and the run goes on.
                if (n < 0 && errno != EAGAIN) written = pending.size();
                if (written >= pending.size()) close_fd(in.write);
                continue;
            }
            ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            std::string& sink = fd.fd == out.read ? result.out : result.err;
            if (n > 0) {
                sink.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close_fd(fd.fd == out.read ? out.read : err.read);
            }
        }
    }
    close_fd(in.write);
    close_fd(out.read);
    close_fd(err.read);

    // Reaps the child on the timeout path too, where a killed child leaves status at -1 and signal
    // at SIGKILL.
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

}  // namespace brintdb::testkit
