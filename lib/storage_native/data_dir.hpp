// Names in a data directory that the data-directory tools must recognise
// without reading anything (runtime/FORMATS.md, "Data directory").
#pragma once

#include <string_view>

namespace brintdb::storage_native {

// `<model>.compacting`: a compaction builds the new model directory under
// this name, and a crash can leave one behind. It is never a model, and a
// stale one blocks nothing.
inline constexpr std::string_view kCompactingSuffix = ".compacting";

inline bool is_compaction_work_dir(std::string_view name) { return name.ends_with(kCompactingSuffix); }

}  // namespace brintdb::storage_native
