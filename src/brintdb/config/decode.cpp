/*
 * Decodes a parsed TOML document into a BrintConfig, refusing unknown keys, duplicate keys and
 * values of the wrong kind. Each record has a shape: a list of named fields whose decoders are
 * bound by reference to the members of one record object. Decoder walks a table or array against
 * such a shape and calls those decoders, which may walk a nested record in turn. The first failure
 * stops everything; on the way back up it gains a source range, if it has none, and the keys that
 * lead to it.
 */
#include "brintdb/config/decode.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

namespace brintdb::config {

namespace {

using toml_reader::Document;
using toml_reader::Kind;
using toml_reader::describe_found;
using toml_reader::kind_of;

template <class T>
using Decoded = std::expected<T, ConfigDecodeError>;

// Leaves the location empty on purpose: a leaf decoder says only what is wrong, and the enclosing
// table_form or positional_form fills in the range of the value it was decoding.
std::unexpected<ConfigDecodeError> refuse(std::string message) {
    return std::unexpected(ConfigDecodeError{std::move(message), std::nullopt, {}});
}

// For a place the caller could not work out itself, such as a key or a single list element. A
// location set here is kept by the outer levels.
std::unexpected<ConfigDecodeError> refuse_at(std::string message, ByteRange location) {
    return std::unexpected(ConfigDecodeError{std::move(message), location, {}});
}

std::string invalid_type(const toml::node& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_found(found), expected);
}

// A value met while decoding, with where its text stands.
struct Value {
    // Refers into the parsed tree, so a Value must not outlive the document it was made from.
    const toml::node& node;
    ByteRange range;
    bool array_of_tables = false;
};

// Declared ahead because Field's callback takes a Decoder, while Decoder's own methods need the
// full Field and Shape.
class Decoder;

// One declared key of a record: its name, whether its absence (also in the
// positional form) decodes to a fixed value, and how to decode it into the
// record under construction.
struct Field {
    std::string_view name;
    // Read only by the positional form. In a table an absent key is never visited, so its member
    // simply keeps the value it was constructed with.
    bool has_default;
    std::function<Decoded<void>(const Decoder&, const Value&)> decode;
};

struct Shape {
    std::string_view record;  // "ProjectConfig"
    // The order matters twice: positional elements are matched to fields by index, and the
    // messages list the keys in this order. Moving an entry changes what an array-form record
    // means.
    std::vector<Field> fields;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_keys(const std::vector<std::string_view>& names) {
    if (names.empty()) return "";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string list = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += ", ";
        list += fmt::format("`{}`", names[i]);
    }
    return list;
}

// An unknown key "x" in the interpreter record gives "unknown field `x`, expected `path` or
// `min_version`"; from three keys on, the list starts with "one of".
std::string unknown_field(std::string_view key, const Shape& shape) {
    std::vector<std::string_view> names;
    for (const Field& field : shape.fields) names.push_back(field.name);
    if (names.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
    return fmt::format("unknown field `{}`, expected {}", key, expected_keys(names));
}

// Holds nothing but a reference to the document, which must therefore outlive it. All methods are
// const, so one instance serves every nested record.
class Decoder {
public:
    explicit Decoder(const Document& document) : document_(document) {}

    Value value_of(const toml::node& node, bool array_of_tables = false) const {
        return Value{node, document_.range_of(node), array_of_tables};
    }

    std::vector<toml_reader::Entry> entries(const toml::table& table) const { return document_.entries(table); }

    std::string source_text(ByteRange range) const {
        // The range is half-open, so start 2 and end 5 give the three bytes 2, 3 and 4.
        return std::string(document_.text().substr(range.start, range.end - range.start));
    }

    // A record from a table, an array (the positional form) or a date-time
    // (which reads as a table with one private key).
    Decoded<void> record(const Shape& shape, const Value& value) const {
        // The kind is settled here, so the two form methods can dereference as_table and as_array
        // without a null test.
        switch (kind_of(value.node)) {
            case Kind::Table: return table_form(shape, *value.node.as_table());
            case Kind::Array: return positional_form(shape, value);
            case Kind::Datetime: return refuse_at(unknown_field("$__toml_private_datetime", shape), value.range);
            default: return refuse_at(invalid_type(value.node, fmt::format("struct {}", shape.record)), value.range);
        }
    }

private:
    Decoded<void> table_form(const Shape& shape, const toml::table& table) const {
        // Holds views of the field names, which come from string literals in the shape functions
        // and so remain valid.
        std::set<std::string_view> seen;
        for (const toml_reader::Entry& entry : entries(table)) {
            const Field* field = nullptr;
            for (const Field& candidate : shape.fields) {
                if (candidate.name == entry.key) field = &candidate;
            }
            // Points at the key rather than its value, since it is the key that is refused.
            if (field == nullptr) return refuse_at(unknown_field(entry.key, shape), entry.key_range);
            if (!seen.insert(field->name).second) {
                return refuse_at(fmt::format("duplicate field `{}`", field->name), entry.key_range);
            }
            const Value value = value_of(*entry.value, entry.array_of_tables);
            // The value is written straight into the record under construction, so a later failure
            // leaves that record half filled; callers return the error and drop the record.
            if (auto decoded = field->decode(*this, value); !decoded) {
                ConfigDecodeError error = std::move(decoded.error());
                // The innermost level sets the range first, and outer levels must not widen it to
                // their whole table.
                if (!error.location) error.location = value.range;
                // Keys go in at the front because the error travels outwards. For path = 3 under
                // [toolchain.bun] the path grows from "path" to "bun", "path" and finally
                // "toolchain", "bun", "path".
                error.key_path.insert(error.key_path.begin(), std::string(entry.key));
                return std::unexpected(std::move(error));
            }
        }
        return {};
    }

    // Matches array elements to fields by index. With the four project fields, two elements are
    // enough, because isolated and symbol_naming have defaults; a single element fails with
    // "invalid length 1, expected struct ProjectConfig with 4 elements".
    Decoded<void> positional_form(const Shape& shape, const Value& value) const {
        const toml::array& elements = *value.node.as_array();
        const std::size_t count = shape.fields.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Field& field = shape.fields[i];
            if (i >= elements.size()) {
                // Skips rather than stops, because a later field without a default must still be
                // reported as missing.
                if (field.has_default) continue;
                return refuse_at(fmt::format("invalid length {}, expected struct {} with {} element{}", i, shape.record,
                                             count, count == 1 ? "" : "s"),
                                 value.range);
            }
            const Value element = value_of(elements[i]);
            if (auto decoded = field.decode(*this, element); !decoded) {
                ConfigDecodeError error = std::move(decoded.error());
                // The element's own range is used, but no key is added: an index is not part of
                // key_path.
                if (!error.location) error.location = element.range;
                return std::unexpected(std::move(error));
            }
        }
        return {};
    }

    const Document& document_;
};

// --- Values by type -------------------------------------------------------

Decoded<std::string> decode_string(const Decoder&, const Value& value) {
    if (const auto* text = value.node.as_string()) return text->get();
    return refuse(invalid_type(value.node, "a string"));
}

Decoded<bool> decode_boolean(const Decoder&, const Value& value) {
    if (const auto* flag = value.node.as_boolean()) return flag->get();
    return refuse(invalid_type(value.node, "a boolean"));
}

// Builds a decoder for one unsigned type; type_name appears in both messages. TOML integers are
// signed 64-bit, so a u64 field can receive at most 9223372036854775807.
template <class T>
auto unsigned_decoder(std::string_view type_name) {
    return [type_name](const Decoder&, const Value& value) -> Decoded<T> {
        const auto* integer = value.node.as_integer();
        if (integer == nullptr) return refuse(invalid_type(value.node, type_name));
        const std::int64_t number = integer->get();
        // The sign is tested before the cast, which would turn -1 into a huge positive number. For
        // u32, 4294967295 passes and 4294967296 is refused.
        if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()) {
            return refuse(fmt::format("invalid value: integer `{}`, expected {}", number, type_name));
        }
        return static_cast<T>(number);
    };
}

const auto decode_u32 = unsigned_decoder<std::uint32_t>("u32");
const auto decode_u64 = unsigned_decoder<std::uint64_t>("u64");
// Decoded as 64 bits whatever the platform's size type is; only the name in messages differs from
// decode_u64.
const auto decode_usize = unsigned_decoder<std::uint64_t>("usize");

Decoded<std::vector<std::string>> decode_string_list(const Decoder& decoder, const Value& value) {
    const auto* array = value.node.as_array();
    if (array == nullptr) return refuse(invalid_type(value.node, "a sequence"));
    std::vector<std::string> texts;
    for (const toml::node& element : *array) {
        const Value item = decoder.value_of(element);
        auto text = decode_string(decoder, item);
        // Reports the range of the offending element. Plain refuse would leave the location to the
        // caller, which would mark the whole list.
        if (!text) return refuse_at(std::move(text.error().message), item.range);
        texts.push_back(std::move(*text));
    }
    return texts;
}

Decoded<Located<std::string>> decode_located_string(const Decoder& decoder, const Value& value) {
    auto text = decode_string(decoder, value);
    if (!text) return std::unexpected(std::move(text.error()));
    // Keeps the range beside the text, so a check made after decoding can still point at the place
    // in the file.
    return Located<std::string>{std::move(*text), value.range};
}

Decoded<Located<AnyTomlValue>> decode_any_located(const Decoder& decoder, const Value& value) {
    // Kept only to be refused later by position, so its source text is enough.
    return Located<AnyTomlValue>{
        AnyTomlValue{std::string(toml_reader::kind_word(kind_of(value.node))), decoder.source_text(value.range)},
        value.range,
    };
}

// The naming mode: a string spelling a variant, or the table form in which
// one key spells it and holds nothing.
Decoded<SymbolNaming> decode_symbol_naming(const Decoder& decoder, const Value& value) {
    constexpr std::string_view expected = "`minimal` or `uniform`";
    // Shared by both spellings, so a string and a table key accept the same names and fail with
    // the same message.
    auto variant = [&](std::string_view text) -> Decoded<SymbolNaming> {
        if (text == "minimal") return SymbolNaming::Minimal;
        if (text == "uniform") return SymbolNaming::Uniform;
        return refuse(fmt::format("unknown variant `{}`, expected {}", text, expected));
    };

    // symbol_naming = "uniform" and symbol_naming = { uniform = {} } both give
    // SymbolNaming::Uniform.
    if (const auto* text = value.node.as_string()) return variant(text->get());
    const auto* table = value.node.as_table();
    if (table == nullptr) return refuse("wanted string or table");

    const auto entries = decoder.entries(*table);
    // Inline tables and tables written under a header are told apart because their wording
    // differs.
    if (table->is_inline()) {
        if (entries.empty()) return refuse("wanted exactly 1 element, found 0 elements");
        if (entries.size() > 1) return refuse("wanted exactly 1 element, more than 1 element");
    } else if (entries.empty()) {
        return refuse("expected table with exactly 1 entry, found empty table");
    }
    // Both branches above have refused an empty table, so there is a front entry.
    const toml_reader::Entry& chosen = entries.front();
    // The name is checked before its payload, so an unknown variant is reported even if what it
    // holds is wrong too.
    auto naming = variant(chosen.key);
    if (!naming) return naming;

    const toml::node& payload = *chosen.value;
    switch (kind_of(payload)) {
        case Kind::Table:
            if (!payload.as_table()->empty()) return refuse("expected empty table");
            break;
        case Kind::Array:
            // An empty array is accepted like an empty table, as both hold nothing. The message
            // for a filled one depends on whether it was written as an array of tables.
            if (!payload.as_array()->empty()) {
                return refuse(chosen.array_of_tables ? "expected empty array" : "expected empty table");
            }
            break;
        default:
            return refuse(fmt::format("expected table, found {}", toml_reader::kind_word(kind_of(payload))));
    }
    return naming;
}

// --- Fields ---------------------------------------------------------------

// A field whose decoded value is stored into `target` (a plain member or an
// optional one).
template <class Target, class Decode>
Field field(std::string_view name, Target& target, Decode decode, bool has_default = false) {
    // The target is captured by reference and the decoder by copy. The record must therefore stay
    // at its address for as long as the field is used.
    return Field{name, has_default, [&target, decode](const Decoder& decoder, const Value& value) -> Decoded<void> {
                     auto decoded = decode(decoder, value);
                     if (!decoded) return std::unexpected(std::move(decoded.error()));
                     // Reached only on success, so a refused value leaves the member as it was.
                     // Assigning to an optional member also marks it as set.
                     target = std::move(*decoded);
                     return {};
                 }};
}

// --- Records --------------------------------------------------------------

Shape interpreter_shape(InterpreterConfig& config) {
    return Shape{"InterpreterConfig",
                 {
                     field("path", config.path, decode_string),
                     field("min_version", config.min_version, decode_string),
                 }};
}

// A nested record stored into an optional member.
template <class Record, class ShapeOf>
auto record_decoder(ShapeOf shape_of) {
    // Adapts a shape function into a decoder that returns a whole record, so nested records go
    // through the same field function as plain values.
    return [shape_of](const Decoder& decoder, const Value& value) -> Decoded<Record> {
        // Starts from the record's own member defaults on each call. The shape below binds to this
        // local object and is used only while the object exists.
        Record record;
        const Shape shape = shape_of(record);
        if (auto decoded = decoder.record(shape, value); !decoded) return std::unexpected(std::move(decoded.error()));
        return record;
    };
}

// The two fields marked true may be missing from the positional form. The id is stored with its
// range, so a later check can point at it.
Shape project_shape(ProjectConfig& config) {
    return Shape{"ProjectConfig",
                 {
                     field("id", config.id, decode_located_string),
                     field("version", config.version, decode_string),
                     field("isolated", config.isolated, decode_boolean, true),
                     field("symbol_naming", config.symbol_naming, decode_symbol_naming, true),
                 }};
}

// The schema key takes a value of whatever kind and never fails here; its kind word, source text
// and range are kept with it. The other two keys are type-checked as usual.
Shape generate_shape(GenerateConfig& config) {
    return Shape{"GenerateConfig",
                 {
                     field("schema", config.schema, decode_any_located),
                     field("output", config.output, decode_string),
                     field("targets", config.targets, decode_string_list),
                 }};
}

Shape tenant_shape(TenantConfig& config) {
    return Shape{"TenantConfig", {field("root", config.root, decode_string)}};
}

// Only enabled has a default, so the positional form needs the other eight as well: auth = [true]
// fails with "invalid length 1, expected struct AuthConfig with 9 elements". In table form the
// keys may be left out freely.
Shape auth_shape(AuthConfig& config) {
    return Shape{"AuthConfig",
                 {
                     field("enabled", config.enabled, decode_boolean, true),
                     field("issuer", config.issuer, decode_string),
                     field("audience", config.audience, decode_string),
                     field("tenant_claim", config.tenant_claim, decode_string),
                     field("jwks_url", config.jwks_url, decode_string),
                     field("jwks_refresh_secs", config.jwks_refresh_secs, decode_u64),
                     field("public_key_path", config.public_key_path, decode_string),
                     field("algorithms", config.algorithms, decode_string_list),
                     field("leeway_secs", config.leeway_secs, decode_u64),
                 }};
}

Shape runtime_shape(RuntimeConfig& config) {
    return Shape{"RuntimeConfig",
                 {
                     field("replication", config.replication, decode_boolean, true),
                     field("changefeed_capacity", config.changefeed_capacity, decode_usize),
                     field("max_cascade_depth", config.max_cascade_depth, decode_u32),
                     field("replication_log_retention", config.replication_log_retention, decode_u64),
                 }};
}

Shape storage_shape(StorageConfig& config) {
    return Shape{"StorageConfig",
                 {
                     field("fsync", config.fsync, decode_string),
                     field("wal_checkpoint_interval", config.wal_checkpoint_interval, decode_u64),
                     field("compaction", config.compaction, decode_boolean),
                     field("compaction_threshold", config.compaction_threshold, decode_u64),
                 }};
}

Shape transaction_shape(TransactionConfig& config) {
    return Shape{"TransactionConfig", {field("max_retries", config.max_retries, decode_u32)}};
}

Shape server_shape(ServerConfig& config) {
    return Shape{"ServerConfig",
                 {
                     field("page_default_limit", config.page_default_limit, decode_usize),
                     field("page_max_limit", config.page_max_limit, decode_usize),
                     field("metrics", config.metrics, decode_boolean),
                 }};
}

Shape wasm_shape(WasmConfig& config) {
    return Shape{"WasmConfig",
                 {
                     field("commit_debounce_ms", config.commit_debounce_ms, decode_u64),
                     field("commit_max_frames", config.commit_max_frames, decode_u64),
                 }};
}

Shape placement_shape(PlacementConfig& config) {
    return Shape{"PlacementConfig", {field("rust_package", config.rust_package, decode_string)}};
}

Shape toolchain_shape(ToolchainConfig& config) {
    // One decoder serves all three keys. Every call builds its own record, so the interpreters
    // share no values.
    const auto interpreter = record_decoder<InterpreterConfig>(interpreter_shape);
    return Shape{"ToolchainConfig",
                 {
                     field("bun", config.bun, interpreter),
                     field("node", config.node, interpreter),
                     field("python", config.python, interpreter),
                 }};
}

// A section present in the file replaces its absent-section record whole.
template <class Record, class ShapeOf>
Field section(std::string_view name, Record& target, ShapeOf shape_of) {
    // Whatever the target held before is overwritten, not merged: keys left out of a present
    // section take the defaults of a new Record, not those BrintConfig set for the absent section.
    return field(name, target, record_decoder<Record>(shape_of));
}

// The top-level tables the file may contain; another key here is refused by name. The sections
// carry no default mark because a TOML document's root is a table, where absence needs none.
Shape root_shape(BrintConfig& config) {
    return Shape{"BrintConfig",
                 {
                     section("project", config.project, project_shape),
                     section("generate", config.generate, generate_shape),
                     section("tenant", config.tenant, tenant_shape),
                     section("auth", config.auth, auth_shape),
                     section("runtime", config.runtime, runtime_shape),
                     section("storage", config.storage, storage_shape),
                     section("transaction", config.transaction, transaction_shape),
                     section("server", config.server, server_shape),
                     section("wasm", config.wasm, wasm_shape),
                     section("placement", config.placement, placement_shape),
                     section("toolchain", config.toolchain, toolchain_shape),
                 }};
}

}  // namespace

std::expected<BrintConfig, ConfigDecodeError> decode_brint_config(const toml_reader::Document& document) {
    // Must be declared before the shape and stay in place while it is used, since the shape's
    // decoders write into its members. Sections absent from the file keep the values set here.
    BrintConfig config;
    const Decoder decoder(document);
    const Shape shape = root_shape(config);
    // The root goes through the same path as a nested record, so key paths in errors begin at the
    // section name.
    if (auto decoded = decoder.record(shape, decoder.value_of(document.root())); !decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    return config;
}

}  // namespace brintdb::config
