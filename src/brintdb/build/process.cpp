/*
 * Starts child processes with posix_spawnp and brings back their output and exit status. spawn
 * hands its caller a pid and two pipe read ends, which the caller must close and reap; capture
 * does the whole sequence of spawning, draining both pipes, closing them and waiting.
 */
#include "brintdb/build/process.hpp"

#include "brintdb/project/paths.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brintdb::driver::process {

namespace {

// Resetting to -1 makes a second call harmless; the old number may by then belong to another file.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// `out` is written only on success. On each failure path the pipe ends opened so far are closed
// before returning.
int spawn(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
          const std::vector<std::pair<std::string, std::string>>& env, bool null_stdin, Spawned& out) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // Close-on-exec keeps the original descriptors out of the child, while the dup2 copies at 1
    // and 2 lose the flag and survive the exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return errno;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return e;
    }

    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        const std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        // An inherited entry is dropped when `env` names the same variable, so the child does not
        // see two values for it.
        for (const auto& [n, v] : env) replaced = replaced || n == name;
        if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [n, v] : env) env_text.push_back(n + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once env_text is complete, since growing the vector would move its
    // strings.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (null_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    const std::string dir = cwd.string();
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed next, whether or not the spawn worked; while one stays
    // open, the reader never reaches end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return spawned;
    }
    out.pid = pid;
    out.out_fd = out_pipe[0];
    out.err_fd = err_pipe[0];
    return 0;
}

int read_all(int fd, std::string& into) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

int wait_for(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0) return status;
        if (errno != EINTR) return -errno;
    }
}

void kill_and_reap(pid_t pid) {
    // To kill, 0 means the caller's process group and -1 every process it may signal, so an unset
    // pid must stop here.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    wait_for(pid);
}

bool Captured::succeeded() const { return spawn_error == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

Captured capture(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    Captured result;
    Spawned child;
    result.spawn_error = spawn(program, args, cwd, {}, true, child);
    if (result.spawn_error != 0) return result;
    // Both streams at once, so a child that fills one pipe never blocks.
    std::thread err_reader([&] { read_all(child.err_fd, result.err); });
    read_all(child.out_fd, result.out);
    // The thread reads child.err_fd and fills result.err, so it must end before the descriptor is
    // closed or the result returned.
    err_reader.join();
    close_fd(child.out_fd);
    close_fd(child.err_fd);
    const int status = wait_for(child.pid);
    // A failed wait has no raw status, so it is recorded as exit code 1, which Linux stores in the
    // second byte; succeeded then returns false.
    result.status = status < 0 ? 1 << 8 : status;
    return result;
}

std::string lossy_text(const std::string& bytes) { return paths::lossy(std::filesystem::path(bytes)); }

}  // namespace brintdb::driver::process
