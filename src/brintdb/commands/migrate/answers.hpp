#pragma once

// The questions `migrate create` puts to the developer: whether each rename
// candidate of the diff is a rename, and what the changes the transformer
// cannot fill by itself should give the rows already stored.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <migrations/schema_change.hpp>
#include <migrations/schema_differ.hpp>
#include <parser/ast.hpp>

#include "brintdb/ask.hpp"
#include "brintdb/error.hpp"

namespace brintdb::commands::migrate {

// Asks each proposal as a yes/no question (no when there is no prompt) and
// replaces the removal and addition of every accepted one by a rename,
// appended after all other changes in proposal order.
CliResult<> resolve_rename_proposals(const std::vector<migrations::RenameProposal>& proposals,
                                     std::vector<migrations::SchemaChange>& changes, ask::Prompt* prompt);

// The scaffold's path and the checksum of its freshly rendered text.
struct Scaffold {
    std::filesystem::path path;
    std::string checksum;
};

// Renders and writes (when absent) the migration's authored transform.
using ScaffoldWriter = std::function<CliResult<Scaffold>(
    const std::filesystem::path& migrations_dir, std::string_view migration_id, migrations::EscapeLanguage language,
    const std::vector<migrations::SchemaChange>& changes, std::uint32_t from, std::uint32_t to)>;

// Records an answer on every authored change that lacks one. Without a
// prompt the first such change is an error naming `no_prompt_reason`. The
// result is the scaffold path when some change chose a hand-written
// transform.
CliResult<std::optional<std::filesystem::path>> resolve_answers(
    std::vector<migrations::SchemaChange>& changes, const parser::ast::Schema& schema,
    migrations::EscapeLanguage language, const std::filesystem::path& migrations_dir, std::string_view migration_id,
    ask::Prompt* prompt, std::string_view no_prompt_reason, std::uint32_t from, std::uint32_t to,
    const ScaffoldWriter& write_scaffold);

// Names of the model's other fields whose migration type equals the field's.
std::vector<std::string> collect_copy_candidates(const parser::ast::Model& model, const parser::ast::Field& field);

// The JSON text of a typed constant, or none when the field cannot hold it.
std::optional<std::string> constant_json(const parser::ast::Schema& schema, const parser::ast::Field& field,
                                         std::string_view typed);

}  // namespace brintdb::commands::migrate
