/*
 * Decodes a model directory's layout manifest from JSON bytes. `load_from` reads the whole file
 * and hands it to `parse`, which binds each member name to a lambda writing straight into the
 * result and lets `json::read_struct` drive those lambdas over one shared `JsonReader`. The record
 * readers below do the same for nested objects, so the reader's position is the state they share,
 * and each must leave it just past its own value. Errors travel upward as `std::expected` values,
 * and `parse` turns a reader error into a `ManifestError`. The paths are checked last, once the
 * record is complete.
 */
#include <storage_native/manifest.hpp>

#include <json/json_writer.hpp>

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>

namespace brintdb::storage_native {
namespace {

using json::FieldSpec;
using json::JsonReader;
using json::ReadResult;

// The order must match `ColumnType::Kind`, because `read_column_type` casts the index found here
// to that enum: "String" is at index 8, as `Kind::String` is.
constexpr std::array<std::string_view, 10> kColumnTypeNames = {
    "U32", "U64", "I32", "I64", "F64", "Bool", "Uuid", "Timestamp", "String", "FixedBytes"};
// Same order as the enum `ColumnKind`, for the same cast in `read_column_kind`.
constexpr std::array<std::string_view, 2> kColumnKindNames = {"Fixed", "Variable"};
// The index of "FixedBytes" in `kColumnTypeNames`; it has to move with that entry.
constexpr std::size_t kFixedBytes = 9;

// Stores a value that was read, or passes its error on. On failure the target is left as it was.
template <typename T>
ReadResult<void> assign(ReadResult<T> value, T& target) {
    if (!value) return std::unexpected(value.error());
    target = std::move(*value);
    return {};
}

// One externally tagged variant: the bare name of a unit variant, or an
// object with one member whose key is the name (null for a unit variant,
// the width for FixedBytes). Returns the variant's index.
ReadResult<std::size_t> read_variant(JsonReader& r, std::span<const std::string_view> names,
                                     std::size_t newtype_index, std::uint64_t& payload) {
    auto c = r.peek_ws();
    if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
    auto lookup = [&](const std::string& name) -> ReadResult<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return i;
        }
        return std::unexpected(r.error_here(json::unknown_variant_message(name, names)));
    };
    if (*c == '"') {
        auto name = r.read_string();
        if (!name) return std::unexpected(name.error());
        auto index = lookup(*name);
        if (!index) return index;
        // A bare "FixedBytes" is refused, since a string has no place for the width.
        if (*index == newtype_index) {
            return std::unexpected(r.error_here("invalid type: unit variant, expected newtype variant"));
        }
        return index;
    }
    if (*c != '{') return std::unexpected(r.error_peek("expected value"));
    if (auto b = r.begin_nested(); !b) return std::unexpected(b.error());
    auto k = r.peek_ws();
    if (!k) return std::unexpected(r.error_peek("EOF while parsing a value"));
    if (*k != '"') return std::unexpected(r.error_peek("expected value"));
    auto name = r.read_string();
    if (!name) return std::unexpected(name.error());
    auto index = lookup(*name);
    if (!index) return index;
    if (auto colon = r.object_colon(); !colon) return std::unexpected(colon.error());
    // `{"FixedBytes": 32}` takes this branch and leaves 32 in `payload`. `{"U32": null}` takes the
    // other one, where any value but null is an error and `payload` stays untouched.
    if (*index == newtype_index) {
        auto width = r.read_u64("usize");
        if (!width) return std::unexpected(width.error());
        payload = *width;
    } else {
        auto null = r.read_null_if_present();
        if (!null) return std::unexpected(null.error());
        if (!*null) return std::unexpected(r.invalid_type("unit"));
    }
    r.end_nested();
    // Only one member is allowed, so a comma here is refused just like any other character that is
    // not the closing brace.
    auto end = r.peek_ws();
    if (!end) return std::unexpected(r.error_here("EOF while parsing an object"));
    if (*end != '}') return std::unexpected(r.error_here("expected value"));
    // `peek_ws` only looked at the brace. Left unread, it would be the next thing the caller
    // meets.
    r.eat();
    return index;
}

ReadResult<ColumnType> read_column_type(JsonReader& r) {
    std::uint64_t width = 0;
    auto index = read_variant(r, kColumnTypeNames, kFixedBytes, width);
    if (!index) return std::unexpected(index.error());
    ColumnType type;
    type.kind = static_cast<ColumnType::Kind>(*index);
    // For the other kinds the width stays 0, which keeps the defaulted `operator==` meaningful
    // between two types of the same kind.
    if (*index == kFixedBytes) type.fixed_bytes = width;
    return type;
}

ReadResult<ColumnKind> read_column_kind(JsonReader& r) {
    std::uint64_t unused = 0;
    // The table's size is an index no name can have, so neither kind is treated as carrying a
    // payload and `unused` is never written.
    auto index = read_variant(r, kColumnKindNames, kColumnKindNames.size(), unused);
    if (!index) return std::unexpected(index.error());
    return static_cast<ColumnKind>(*index);
}

// The lambda holds `target` by reference, so the returned spec must not outlive the variable it
// fills. The callers here keep both in one function body.
FieldSpec text_field(std::string_view name, std::string& target, bool optional) {
    return {name, optional, optional, [&target](JsonReader& r) { return assign(r.read_string(), target); }};
}

// `expecting` is the type word handed to `read_u64`. The lambda copies the view but not its
// characters, so pass a literal, as the callers here do.
FieldSpec u64_field(std::string_view name, std::uint64_t& target, bool optional,
                    std::string_view expecting = "u64") {
    return {name, optional, optional,
            [&target, expecting](JsonReader& r) { return assign(r.read_u64(expecting), target); }};
}

ReadResult<RowAnchor> read_anchor_record(JsonReader& r) {
    RowAnchor anchor;
    // In the positional form the array order is the member order: `["ids.bin", 8]` sets
    // `relative_path`, then `bytes_per_row`. Reordering the specs would change what such a file
    // means.
    std::array fields = {
        text_field("relative_path", anchor.relative_path, false),
        u64_field("bytes_per_row", anchor.bytes_per_row, false, "usize"),
    };
    if (auto res = json::read_struct(r, fields, {"struct RowAnchor", "struct RowAnchor with 2 elements"}); !res) {
        return std::unexpected(res.error());
    }
    return anchor;
}

// Optional members that are absent keep the struct's defaults: `value_size` 0, kind `Fixed` and an
// empty path. The specs refer to the local `column`, which is returned only after `read_struct`
// has finished with them.
ReadResult<ColumnMetadata> read_column_record(JsonReader& r) {
    ColumnMetadata column;
    std::array fields = {
        text_field("name", column.name, false),
        FieldSpec{"column_type", false, false,
                  [&column](JsonReader& in) { return assign(read_column_type(in), column.column_type); }},
        u64_field("column_index", column.column_index, false, "usize"),
        u64_field("value_size", column.value_size, true, "usize"),
        FieldSpec{"kind", true, true,
                  [&column](JsonReader& in) { return assign(read_column_kind(in), column.kind); }},
        text_field("relative_path", column.relative_path, true),
    };
    if (auto res = json::read_struct(r, fields, {"struct ColumnMetadata", "struct ColumnMetadata with 6 elements"});
        !res) {
        return std::unexpected(res.error());
    }
    return column;
}

// Marks the error as one of content rather than of reading the file; `path_escapes` stays false
// unless the caller sets it.
ManifestError invalid_data(std::string message) {
    return {std::move(message), std::make_error_code(std::errc::invalid_argument), true};
}

// Every reader joins these paths to the model's directory, so none of them
// may lead out of it: no absolute path and no `..` part.
std::optional<ManifestError> refuse_escaping(const Manifest& m) {
    auto check = [](std::string_view what, const std::string& path) -> std::optional<ManifestError> {
        if (stays_inside_model_dir(path)) return std::nullopt;
        ManifestError error = invalid_data(fmt::format("{} names {}, a path outside its model directory", what,
                                                       json::quote_string(path)));
        // Lets a caller tell this refusal from malformed JSON, as `invalid_data` is set for both.
        error.path_escapes = true;
        return error;
    };
    // The anchor is checked before the columns, and the columns in their stored order, so the
    // first offending path is the one reported.
    if (m.row_anchor) {
        if (auto refused = check("row_anchor", m.row_anchor->relative_path)) return refused;
    }
    for (const auto& column : m.columns) {
        if (auto refused = check(fmt::format("column `{}`", column.name), column.relative_path)) return refused;
    }
    return std::nullopt;
}

}  // namespace

ReadResult<std::optional<RowAnchor>> read_row_anchor(JsonReader& reader) {
    auto null = reader.read_null_if_present();
    if (!null) return std::unexpected(null.error());
    // Success with an empty optional: the outer layer says whether reading worked, the inner one
    // whether there is an anchor.
    if (*null) return std::optional<RowAnchor>{};
    auto anchor = read_anchor_record(reader);
    if (!anchor) return std::unexpected(anchor.error());
    return std::optional<RowAnchor>(std::move(*anchor));
}

// Columns are kept in the order of the array; `column_index` is stored as given and does not sort
// them.
ReadResult<std::vector<ColumnMetadata>> read_columns(JsonReader& reader) {
    std::vector<ColumnMetadata> columns;
    auto res = reader.read_seq("a sequence", [&columns](JsonReader& in) -> ReadResult<void> {
        auto column = read_column_record(in);
        if (!column) return std::unexpected(column.error());
        columns.push_back(std::move(*column));
        return {};
    });
    if (!res) return std::unexpected(res.error());
    return columns;
}

std::expected<Manifest, ManifestError> Manifest::parse(std::string_view bytes) {
    if (!json::is_utf8(bytes)) return std::unexpected(invalid_data("stream did not contain valid UTF-8"));
    Manifest m;
    // `m.format_version` starts at 1, so its value alone cannot show whether the member was
    // present. With `format_version` 1 and `schema_version` 3 the result is 1; with
    // `schema_version` 3 alone it is 3.
    bool format_given = false;
    std::optional<std::uint32_t> schema_version;
    std::array fields = {
        FieldSpec{"format_version", true, true,
                  [&m, &format_given](JsonReader& r) {
                      format_given = true;
                      return assign(r.read_u32(), m.format_version);
                  }},
        FieldSpec{"engine_version", true, true,
                  [&m](JsonReader& r) { return assign(r.read_u32(), m.engine_version); }},
        u64_field("row_count", m.row_count, false, "usize"),
        FieldSpec{"columns", false, false, [&m](JsonReader& r) { return assign(read_columns(r), m.columns); }},
        FieldSpec{"wal_enabled", true, true, [&m](JsonReader& r) { return assign(r.read_bool(), m.wal_enabled); }},
        u64_field("last_checkpoint", m.last_checkpoint, true),
        u64_field("compaction_epoch", m.compaction_epoch, true),
        FieldSpec{"row_anchor", true, true,
                  [&m](JsonReader& r) { return assign(read_row_anchor(r), m.row_anchor); }},
        FieldSpec{"auto_sequences", true, true,
                  [&m](JsonReader& r) {
                      m.auto_sequences.clear();
                      return r.read_map("a map", [&m](std::string key, JsonReader& in) -> ReadResult<void> {
                          auto value = in.read_u64();
                          if (!value) return std::unexpected(value.error());
                          m.auto_sequences[std::move(key)] = *value;  // a repeated key: the last wins
                          return {};
                      });
                  }},
        // The generated database names its version `schema_version`; it
        // counts only where `format_version` is absent, and only by name.
        FieldSpec{"schema_version", true, true,
                  [&schema_version](JsonReader& r) {
                      auto value = r.read_u32();
                      if (!value) return ReadResult<void>(std::unexpected(value.error()));
                      schema_version = *value;
                      return ReadResult<void>();
                  }},
    };
    JsonReader reader(bytes);
    // `peek_ws` does not consume the bracket, so `read_struct` still sees the start of the array.
    const bool positional = reader.peek_ws() == '[';
    // The positional form stops before the tenth spec, `schema_version`, which counts only by
    // name. That spec must stay last, and the 9 must follow if a member is added before it.
    auto res = json::read_struct(reader, positional ? std::span(fields).first(9) : std::span(fields),
                                 {"struct Manifest", "struct Manifest with 9 elements"});
    // Runs only after the record was read, so an earlier error is not replaced by one about what
    // follows.
    if (res) res = reader.end_of_input();
    if (!res) return std::unexpected(invalid_data(std::move(res.error().message)));
    // Must wait until the whole object is read, because the two version members may come in either
    // order.
    if (!format_given && schema_version) m.format_version = *schema_version;
    if (auto refused = refuse_escaping(m)) return std::unexpected(std::move(*refused));
    return m;
}

// Works on the text of the path and compares whole parts: `a/../b` is refused although it would
// end up inside, while `a..b` passes. An empty path passes too, which a column without
// `relative_path` relies on.
bool stays_inside_model_dir(std::string_view relative_path) {
    const std::filesystem::path path{std::string(relative_path)};
    if (path.is_absolute()) return false;
    for (const auto& part : path) {
        if (part == "..") return false;
    }
    return true;
}

std::expected<Manifest, ManifestError> Manifest::load_from(const std::filesystem::path& path) {
    std::error_code ec;
    // On Linux a directory can be opened as a stream and fail only when read, so it is caught
    // first. With `ec` given, a missing file makes this false instead of throwing, and the open
    // below reports it.
    if (std::filesystem::is_directory(path, ec)) {
        return std::unexpected(ManifestError{std::make_error_code(std::errc::is_a_directory).message(),
                                             std::make_error_code(std::errc::is_a_directory)});
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // `errno` is taken at once, before another library call can overwrite it.
        const std::error_code code(errno, std::generic_category());
        return std::unexpected(ManifestError{code.message(), code});
    }
    // Stream buffer iterators copy the bytes unformatted, whitespace included. The extra
    // parentheses keep the line from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        const std::error_code code(errno ? errno : EIO, std::generic_category());
        return std::unexpected(ManifestError{code.message(), code});
    }
    return parse(bytes);
}

}  // namespace brintdb::storage_native
