#pragma once

#include <filesystem>
#include <string_view>

namespace brintdb::testkit {

// A fresh directory under the system temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "brintdb-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `contents` to `relative` below the directory, creating parents.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents) const;

private:
    std::filesystem::path path_;
};

// The project's source tree, the build tree, the built programs and the
// shared cargo target directory, fixed when the tests were built.
inline std::filesystem::path source_dir() { return BRINTDB_TEST_SOURCE_DIR; }
inline std::filesystem::path build_dir() { return BRINTDB_TEST_BUILD_DIR; }
inline std::filesystem::path brintdb_bin() { return BRINTDB_TEST_BIN; }
inline std::filesystem::path brintdb_lsp_bin() { return BRINTDB_TEST_LSP_BIN; }
inline std::filesystem::path cargo_target_dir() { return BRINTDB_TEST_CARGO_TARGET_DIR; }

}  // namespace brintdb::testkit
