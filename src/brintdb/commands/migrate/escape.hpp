#pragma once

// Authored transform scaffolds: the header comment at the top of every
// scaffold, and the grouping of a migration's authored changes by model
// that it lists.

#include <migrations/schema_change.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace brintdb::commands::migrate::escape
