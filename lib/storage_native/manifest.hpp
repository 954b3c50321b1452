// The layout manifest (`manifest.json`) of a model or link directory, as the
// data-directory tools read it: which column files exist, which file's length
// counts the committed rows, and the compaction epoch. The generated database
// writes the file (replacing it whole by rename); nothing here writes it.
//
// The reader is strict in the serde manner: unknown keys are skipped, a
// repeated key or an absent required one is refused, and every record may
// also be given positionally as an array of its fields in declared order.
// The version is `format_version`, else the generated database's own
// `schema_version`, else 1. A column or anchor path that leads out of the
// model's directory is refused, so no reader follows one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/json_reader.hpp>

namespace brintdb::storage_native {

struct ColumnType {
    enum class Kind { U32, U64, I32, I64, F64, Bool, Uuid, Timestamp, String, FixedBytes };
    Kind kind = Kind::U32;
    std::uint64_t fixed_bytes = 0;  // the width, for FixedBytes only

    friend bool operator==(const ColumnType&, const ColumnType&) = default;
};

enum class ColumnKind { Fixed, Variable };

struct ColumnMetadata {
    std::string name;
    ColumnType column_type;
    std::uint64_t column_index = 0;
    std::uint64_t value_size = 0;
    ColumnKind kind = ColumnKind::Fixed;
    std::string relative_path;

    friend bool operator==(const ColumnMetadata&, const ColumnMetadata&) = default;
};

struct RowAnchor {
    std::string relative_path;
    std::uint64_t bytes_per_row = 0;

    friend bool operator==(const RowAnchor&, const RowAnchor&) = default;
};

// A failure to load: either reading the file failed (`code` holds the
// system's error) or the text is not a manifest (`invalid_data`, with the
// reader's message and position, or a path that leaves the model's
// directory: `path_escapes`).
struct ManifestError {
    std::string message;
    std::error_code code;
    bool invalid_data = false;
    bool path_escapes = false;
};

struct Manifest {
    std::uint32_t format_version = 1;
    std::uint32_t engine_version = 1;
    std::uint64_t row_count = 0;
    std::vector<ColumnMetadata> columns;
    bool wal_enabled = false;
    std::uint64_t last_checkpoint = 0;
    std::uint64_t compaction_epoch = 0;
    std::optional<RowAnchor> row_anchor;
    std::map<std::string, std::uint64_t> auto_sequences;

    static std::expected<Manifest, ManifestError> load_from(const std::filesystem::path& path);
    // Decodes manifest bytes already in memory, with the same rules.
    static std::expected<Manifest, ManifestError> parse(std::string_view bytes);
};

// Whether a manifest's `relative_path` stays inside the model's directory:
// relative, with no `..` part. A manifest naming any other path is refused.
bool stays_inside_model_dir(std::string_view relative_path);

// The `row_anchor` member: null gives none.
json::ReadResult<std::optional<RowAnchor>> read_row_anchor(json::JsonReader& reader);
// The `columns` member: an array of column records.
json::ReadResult<std::vector<ColumnMetadata>> read_columns(json::JsonReader& reader);

}  // namespace brintdb::storage_native
