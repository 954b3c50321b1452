#pragma once

// Running a toolchain program with an argument vector, never through a shell.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace brintdb::driver::process {

struct Spawned {
    pid_t pid = -1;
    int out_fd = -1;  // read end of the child's standard output
    int err_fd = -1;  // read end of the child's standard error
};

// Starts `program` (looked up on PATH) with `args`, in `cwd` when not empty,
// with `env` set on top of the inherited environment. Standard input is
// /dev/null when `null_stdin`, else inherited. Returns an errno value on failure.
int spawn(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
          const std::vector<std::pair<std::string, std::string>>& env, bool null_stdin, Spawned& out);

// Reads the descriptor to its end; an errno value on failure.
int read_all(int fd, std::string& into);

// Waits for the child; the raw wait status, or -errno.
int wait_for(pid_t pid);

// Stops a child that must not outlive an error, and reaps it.
void kill_and_reap(pid_t pid);

struct Captured {
    int spawn_error = 0;  // errno when the program could not be started
    int status = 0;       // raw wait status
    std::string out;
    std::string err;
    bool succeeded() const;
};

// Runs to completion with an empty standard input, both streams collected in full.
Captured capture(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd);

// A child's output bytes as text, bytes that are not UTF-8 replaced as a
// path's are.
std::string lossy_text(const std::string& bytes);

}  // namespace brintdb::driver::process
