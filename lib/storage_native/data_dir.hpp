// Names in a data directory that the data-directory tools must recognise
// without reading anything (runtime/FORMATS.md, "Data directory").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brintdb::storage_native {

// `<model>.compacting`: a compaction builds the new model directory under
// this name, and a crash can leave one behind. It is never a model, and a
// stale one blocks nothing.
inline constexpr std::string_view kCompactingSuffix = ".compacting";

inline bool is_compaction_work_dir(std::string_view name) { return name.ends_with(kCompactingSuffix); }

// What shows `dir` to be a database's data directory, in words ("it holds
// .brintdb.lock", "its folder 'post' holds a model's manifest.json"): the
// lock, the transaction journal, the replication log, or a folder holding a
// model manifest. Nothing for any other directory, or one that cannot be
// read.
std::optional<std::string> data_directory_mark(const std::filesystem::path& dir);

}  // namespace brintdb::storage_native
