/*
 * Records the working directory and two environment variables on construction and puts them back
 * on destruction, so a test may change them in between. The constructor redirects the variables
 * but leaves the working directory alone until `cd` is called. All of this state belongs to the
 * whole process, so trees that overlap in time must be destroyed in reverse order of creation.
 */
#pragma once

// A project tree in a temporary directory, with the process's working
// directory, HOME and BRINTDB_HOME pointed into it for one test.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "temp_dir.hpp"

namespace brintdb::testing_tree {

class Tree {
public:
    // `canonical` resolves symbolic links, so paths built from the root compare equal to those the
    // system reports, even where the temporary directory is reached through a link.
    Tree() : root_(std::filesystem::canonical(dir_.path())) {
        saved_cwd_ = std::filesystem::current_path();
        save("HOME", saved_home_);
        save("BRINTDB_HOME", saved_cache_);
        // A .git at the top bounds every walk to this tree.
        std::filesystem::create_directories(root_ / ".git");
        // `home` is created here, but the cache directory is only named, so a test starts without
        // one.
        std::filesystem::create_directories(root_ / "home");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("BRINTDB_HOME", (root_ / "cache").c_str(), 1);
    }
    // The body runs before `dir_` is destroyed, so the process has left the tree by then. The
    // `error_code` overload keeps a failed change of directory from throwing out of the
    // destructor.
    ~Tree() {
        std::error_code ec;
        std::filesystem::current_path(saved_cwd_, ec);
        restore("HOME", saved_home_);
        restore("BRINTDB_HOME", saved_cache_);
    }
    // A copy would restore the saved state a second time, so copying is ruled out.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path cache() const { return root_ / "cache"; }
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const {
        return dir_.write(relative, text);
    }
    std::filesystem::path mkdir(const std::filesystem::path& relative) const {
        std::filesystem::create_directories(root_ / relative);
        return root_ / relative;
    }
    void cd(const std::filesystem::path& relative) const { std::filesystem::current_path(root_ / relative); }

private:
    // An unset variable leaves the slot empty, which `restore` turns back into unset. A variable
    // set to an empty string is kept apart from that.
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* value = std::getenv(name)) slot = value;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            ::setenv(name, slot->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    // Must stay declared before `root_`, whose initializer reads its path.
    brintdb::testkit::TempDir dir_;
    std::filesystem::path root_;
    std::filesystem::path saved_cwd_;
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_cache_;
};

}  // namespace brintdb::testing_tree
