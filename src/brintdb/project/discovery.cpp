#include "brintdb/project/discovery.hpp"

#include <array>
#include <system_error>

namespace brintdb::project {

CliResult<std::filesystem::path> find_schema(const std::optional<std::string>& schema) {
    if (schema) return std::filesystem::path(*schema);
    static constexpr std::array<const char*, 3> kNames{"schema.brint", "schema.lang", "schema.brintdb"};
    for (const char* name : kNames) {
        std::error_code ec;
        // Any entry whose target exists counts, following symbolic links.
        if (std::filesystem::exists(name, ec)) return std::filesystem::path(name);
    }
    return fail(CliError::SchemaNotFound(
        "No schema file found. Expected one of: schema.brint, schema.lang, schema.brintdb (or pass --schema)"));
}

}  // namespace brintdb::project
