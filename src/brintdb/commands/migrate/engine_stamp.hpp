#pragma once

// The engine generation a data directory is stamped with, read from the
// first model manifest that decides it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "brintdb/error.hpp"

namespace brintdb::commands::migrate {

struct EngineStamp {
    std::uint32_t format_version = 0;  // the app's schema version
    std::uint32_t engine_version = 1;  // 1 when the manifest names none
    bool operator==(const EngineStamp&) const = default;
};

// None when `src` is no directory or no manifest carries a schema version
// ("format_version", else the engine's own "schema_version").
CliResult<std::optional<EngineStamp>> read_engine_stamp(const std::filesystem::path& src);

}  // namespace brintdb::commands::migrate
