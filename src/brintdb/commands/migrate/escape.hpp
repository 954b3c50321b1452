#pragma once

// Authored transform scaffolds: the header comment at the top of every
// scaffold, and the grouping of a migration's authored changes by model
// that it lists.

#include <migrations/schema_change.hpp>
#include <parser/ast.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brintdb/commands/migrate/answers.hpp"
#include "brintdb/error.hpp"

namespace brintdb::commands::migrate::escape {

// Model name → descriptions of its changes that need an authored body, in
// change order; model names in byte order.
std::map<std::string, std::vector<std::string>> authored_changes_by_model(
    const std::vector<migrations::SchemaChange>& changes);

// The same function under the name the scaffold writer uses.
inline constexpr auto& group_authored_changes = authored_changes_by_model;

// The header comment block: every line ends in a line feed; the caller adds
// one empty line before the body. Byte-identical for the same inputs.
std::string scaffold_header(std::string_view comment_prefix, const std::vector<migrations::SchemaChange>& changes,
                            migrations::EscapeLanguage language);

// The language of hand-written transforms from the resolved generation
// targets: TypeScript for a Node or Bun SDK or binding, else Python for a
// Python binding or SDK, else Rust.
migrations::EscapeLanguage language_for(const std::vector<std::string>& targets);

// The scaffold text: the header, one empty line, the language's body.
std::string render_scaffold(migrations::EscapeLanguage language, const std::vector<migrations::SchemaChange>& changes,
                            std::uint32_t from, std::uint32_t to);

// Writes the scaffold into the migration's body directory unless something
// is already there (a developer's file is never overwritten); the checksum
// is always that of the freshly rendered text.
CliResult<Scaffold> write_scaffold(const std::filesystem::path& migrations_dir, std::string_view migration_id,
                                   migrations::EscapeLanguage language,
                                   const std::vector<migrations::SchemaChange>& changes, std::uint32_t from,
                                   std::uint32_t to);

// (version, schema) of each typed model module wanted.
using VersionList = std::vector<std::pair<std::uint32_t, const parser::ast::Schema*>>;

// Rewrites the bridge and the typed model modules of a TypeScript or
// Python transform; nothing for Rust. Returns the paths written.
CliResult<std::vector<std::filesystem::path>> write_support_files(const std::filesystem::path& migrations_dir,
                                                                  std::string_view migration_id,
                                                                  migrations::EscapeLanguage language,
                                                                  const VersionList& versions);

}  // namespace brintdb::commands::migrate::escape
