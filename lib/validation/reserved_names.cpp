#include <validation/reserved_names.hpp>

#include <algorithm>
#include <array>

namespace brintdb::validation {

namespace {

constexpr std::array<std::string_view, 53> rust_keywords = {
    "_",      "Self",  "abstract", "as",     "async",  "await",   "become", "box",    "break",  "const",  "continue",
    "crate",  "do",    "dyn",      "else",   "enum",   "extern",  "false",  "final",  "fn",     "for",    "gen",
    "if",     "impl",  "in",       "let",    "loop",   "macro",   "match",  "mod",    "move",   "mut",    "override",
    "priv",   "pub",   "ref",      "return", "self",   "static",  "struct", "super",  "trait",  "true",   "try",
    "type",   "typeof", "unsafe",  "unsized", "use",   "virtual", "where",  "while",  "yield",
};

// Declared or imported at the top of the generated core, or named there
// unqualified from the standard prelude, so a schema type of the same name
// would shadow or clash with it.
constexpr std::string_view item_names[] = {
    // Its own types.
    "ApplyError", "ConcurrentTxHandle", "CoordinatedDatabase", "Database", "DatabaseReader", "DatabaseSnapshot", "OpenError",
    "SharedDatabase", "TxError", "TxHandle", "ValidationError",
    // Its imports.
    "Deserialize", "FixedColumn", "HashMap", "InlineStr", "Path", "PathBuf", "Serialize", "Timestamp", "ToSchema",
    "Tombstones", "Uuid", "Value", "VariableColumn",
    // Standard names it uses without a path.
    "Box", "Default", "Drop", "Fn", "FnMut", "FnOnce", "From", "Iterator", "Option", "Result", "Sized", "String",
    "Vec",
};

// `{Model}{suffix}` items the generated core declares for each model.
constexpr std::string_view model_suffixes[] = {
    "Deleted", "Inserted", "LiveDelta", "PageRef", "ScanColumns", "ScanRef", "Storage", "StorageReader", "Updated", "WithRelations",
};

// Members of the generated database handle that are not a model's.
constexpr std::string_view handle_members[] = {"changefeed", "broker", "_lock", "_txn_journal", "seq"};

}  // namespace

bool is_rust_keyword(std::string_view name) {
    return std::find(rust_keywords.begin(), rust_keywords.end(), name) != rust_keywords.end();
}

std::span<const std::string_view> generated_item_names() { return item_names; }

std::span<const std::string_view> generated_model_suffixes() { return model_suffixes; }

std::span<const std::string_view> generated_handle_members() { return handle_members; }

bool is_generated_item_name(std::string_view name) {
    return std::find(std::begin(item_names), std::end(item_names), name) != std::end(item_names);
}

}  // namespace brintdb::validation
