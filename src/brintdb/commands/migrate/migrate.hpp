#pragma once

// The `migrate` subcommands. Each removed option is refused by name as the
// handler's first step, before anything is read or written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brintdb/error.hpp"
#include "brintdb/record.hpp"

namespace brintdb::commands::migrate {

// The app a migrate subcommand works on: its --schema path and a copy of
// the global --config value.
struct SchemaSelection {
    std::filesystem::path schema;
    std::optional<std::string> config;
};

CliResult<> create(SchemaSelection selection, MigrateCommands::Create options);
CliResult<> status(SchemaSelection selection);
CliResult<> build(SchemaSelection selection, MigrateCommands::Build options);
CliResult<> run(SchemaSelection selection, MigrateCommands::Run options);
CliResult<> engine(SchemaSelection selection, MigrateCommands::Engine options);
// Removed; always refuses with the two commands that replace it.
CliResult<> up();

// Fails with "`{option} {value}` was removed. {hint}" when the option was
// given (an empty value stands for a flag); succeeds when it was not.
CliResult<> refuse_removed_option(std::string_view long_name, const std::optional<std::string>& value,
                                  std::string_view hint);

// The opening sentence of the hint for options that chose a build location.
inline constexpr std::string_view kCacheOwnedHint =
    "BrintDB owns where this is built, and it is built as a member of the project's own cache workspace rather "
    "than into a directory of your choosing (#335). ";

}  // namespace brintdb::commands::migrate
