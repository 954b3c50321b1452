/*
 * Answers a hover request by cutting one word out of the requested line and trying it against
 * several sources in a fixed order, from the built-in types to the schema's own definitions. The
 * reference texts are constant Markdown tables searched by exact key, while the schema summaries
 * are put together on each call from the parsed definitions. Those summaries print their field
 * types through format_field_type, which calls itself for nested types. Nothing is kept between
 * calls, and a position without a word, or a word without a match, gives an empty optional.
 */
#include <lsp_server/hover.hpp>

#include <lsp_server/text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string_view>

namespace brintdb::lsp_server::hover {

namespace {

using parser::ast::FieldType;
using parser::ast::RelationType;

// Both views point at string literals, which live as long as the program, so the tables can be
// constexpr and own nothing.
struct Entry {
    std::string_view key;
    std::string_view text;
};

// Reference texts of the built-in types, keyed by the exact word.
constexpr Entry kTypeDocs[] = {
    {"u32",
     "**u32** — Unsigned 32-bit integer\n"
     "\n"
     "Range: 0 to 4,294,967,295. Auto-incrementable with `+`."},
    {"u64",
     "**u64** — Unsigned 64-bit integer\n"
     "\n"
     "Range: 0 to 18,446,744,073,709,551,615. Auto-incrementable with `+`."},
    {"i32",
     "**i32** — Signed 32-bit integer\n"
     "\n"
     "Range: -2,147,483,648 to 2,147,483,647."},
    {"i64",
     "**i64** — Signed 64-bit integer\n"
     "\n"
     "Range: -9.2e18 to 9.2e18."},
    {"f64",
     "**f64** — 64-bit floating point\n"
     "\n"
     "Double-precision IEEE 754. Indexable/filterable/sortable: the index key is a total-order encoding, so `-Inf`, `+Inf` and `NaN` are each distinct (and `NaN` sorts last), and `-0.0` shares a bucket with `0.0`. For exact money/quantity use `decimal` — binary floats do not represent `0.1`."},
    {"bool",
     "**bool** — Boolean\n"
     "\n"
     "True or false value (1 byte)."},
    {"json",
     "**json** — Arbitrary JSON value\n"
     "\n"
     "`serde_json::Value`, stored in a variable-length column. NOT indexable/filterable/sortable (no total order)."},
    {"uuid",
     "**uuid** — UUID v4\n"
     "\n"
     "128-bit identifier (16-byte column). Auto-generatable with `+`."},
    {"char",
     "**char(n)** — ⚠️ Deprecated spelling of `bytes(n)`\n"
     "\n"
     "Use `bytes(n)` instead. Identical storage and generated code; the name was a false friend, since SQL's `CHAR(N)` is fixed-length *text* while this type stores raw bytes. If the field holds text, use `string`."},
    {"bytes",
     "**bytes(n)** — Fixed-size byte array\n"
     "\n"
     "Exactly n raw bytes in a fixed column (`[u8; n]`), serialized as a JSON array of integers. No UTF-8 guarantee and no text semantics — for text use `string`. Example: `bytes(20)` for a git object id."},
    {"string",
     "**string** — Variable-length string\n"
     "\n"
     "UTF-8 encoded text, stored in a variable-length column."},
    {"decimal",
     "**decimal** — Exact fixed-point decimal\n"
     "\n"
     "`rust_decimal::Decimal` in a fixed 16-byte column, serialized as a string. Indexable/sortable (scale-invariant key). Money/quantity."},
    {"timestamp",
     "**timestamp** — Unix timestamp\n"
     "\n"
     "Stored as i64 (seconds since epoch). Auto-generatable with `+`."},
};

// "@regex" is another name of "@pattern".
constexpr std::string_view kPatternDoc =
    "**@pattern(\"…\")** — Regex validation (ENFORCED)\n"
    "\n"
    "Rejects non-matching values at runtime (422). `@regex` is an alias.\n"
    "\n"
    "```\n"
    "phone: string @pattern(\"^\\\\+?[1-9]\\\\d{1,14}$\")\n"
    "```";

// Reference texts of the directives, keyed by the name after "@".
constexpr Entry kDirectiveDocs[] = {
    {"url",
     "**@url** — URL validation\n"
     "\n"
     "```\n"
     "website: string? @url\n"
     "```"},
    {"min",
     "**@min(n)** — Minimum numeric value (ENFORCED)\n"
     "\n"
     "Rejects smaller values at runtime (422). Applies to `u32`/`u64`/`i32`/`i64`/`f64`/`decimal` — *not* a string length, use `@length`.\n"
     "\n"
     "- `@min(n)` — at least n (inclusive)\n"
     "- `@min(>n)` — strictly greater than n (`f64`/`decimal` only)\n"
     "\n"
     "Bounds may be negative and fractional. Each field type compares in its own domain, so a `decimal` bound stays exact.\n"
     "\n"
     "```\n"
     "age: u32 @min(13)\n"
     "price: decimal @min(0.01)\n"
     "rate: f64 @min(>0)\n"
     "```"},
    {"max",
     "**@max(n)** — Maximum numeric value (ENFORCED)\n"
     "\n"
     "Rejects larger values at runtime (422). Applies to `u32`/`u64`/`i32`/`i64`/`f64`/`decimal` — *not* a string length, use `@length`.\n"
     "\n"
     "- `@max(n)` — at most n (inclusive)\n"
     "- `@max(<n)` — strictly less than n (`f64`/`decimal` only)\n"
     "\n"
     "Bounds may be negative and fractional. Each field type compares in its own domain, so a `decimal` bound stays exact.\n"
     "\n"
     "```\n"
     "age: u32 @max(150)\n"
     "price: decimal @max(99999.99)\n"
     "rate: f64 @max(<1)\n"
     "```"},
    {"email",
     "**@email** — Email validation\n"
     "\n"
     "```\n"
     "email: &string @email\n"
     "```"},
    {"regex", kPatternDoc},
    {"pattern", kPatternDoc},
    {"index",
     "**@index(a, b, …)** — Composite index (model level)\n"
     "\n"
     "```\n"
     "@index(user, created_at)\n"
     "```"},
    {"length",
     "**@length(…)** — String length in characters (ENFORCED)\n"
     "\n"
     "Rejects out-of-range values at runtime (422).\n"
     "\n"
     "- `@length(min: n)` — at least n\n"
     "- `@length(max: n)` — at most n\n"
     "- `@length(min: a, max: b)` / `@length(a, b)` — between a and b\n"
     "- `@length(n)` — **exactly** n\n"
     "\n"
     "```\n"
     "slug: string @length(min: 3, max: 64)\n"
     "zipcode: string @length(5)\n"
     "```"},
    {"default",
     "**@default(value)** — Default-value marker (semantic-only)\n"
     "\n"
     "```\n"
     "role: string @default(\"user\")\n"
     "```"},
    {"fulltext",
     "**@fulltext** — Full-text marker (semantic-only)\n"
     "\n"
     "Recorded on the field; no full-text engine is generated today."},
    {"computed",
     "**@computed** — Computed marker (semantic-only)"},
    {"on_delete",
     "**@on_delete(action)** — Foreign-key on-delete behavior (ENFORCED)\n"
     "\n"
     "- `restrict` (default) — refuse deleting a referenced parent (409)\n"
     "- `cascade` — recursively delete children\n"
     "- `set_null` — null the FK (optional FKs only)\n"
     "\n"
     "```\n"
     "author: *User @on_delete(cascade)\n"
     "```"},
    {"relations",
     "**@relations(\\*|fields)** — Component relations\n"
     "\n"
     "Selects which relations a component field includes.\n"
     "\n"
     "```\n"
     "card: tsx://pages/user/card @relations(posts)\n"
     "```"},
    {"projection",
     "**@projection(name: a, b)** — Named column projection (model level)\n"
     "\n"
     "Generates a partial-read struct over PK + the named columns."},
    {"soft_delete",
     "**@soft_delete** — Soft delete (model level)\n"
     "\n"
     "Retains rows and filters them out of normal reads."},
    {"materialized",
     "**@materialized** — Materialized marker (semantic-only)"},
};

// Texts of the field markers, keyed by the one marker character.
constexpr Entry kMarkerDocs[] = {
    {"&",
     "**&** Unique\n"
     "\n"
     "Unique constraint — no two records share this value.\n"
     "\n"
     "```\n"
     "email: &string\n"
     "```"},
    {"^",
     "**^** Index\n"
     "\n"
     "Creates a database index on this field.\n"
     "\n"
     "```\n"
     "username: ^string\n"
     "```"},
    {"+",
     "**+** Auto-generate on create\n"
     "\n"
     "u32/u64 auto-increment, uuid, or timestamp.\n"
     "\n"
     "```\n"
     "id: +uuid\n"
     "```"},
    {"?",
     "**?** Optional (nullable)\n"
     "\n"
     "```\n"
     "bio: string?\n"
     "manager: ?User\n"
     "```"},
    {"*",
     "`*` Required foreign-key relation\n"
     "\n"
     "Required FK reference to another model.\n"
     "\n"
     "```\n"
     "author: *User\n"
     "```"},
};

// A linear search, exact in case and length: "u32" matches, "U32" and "u32?" do not. The text is
// copied so that the caller can move it into a Hover. Were a key listed twice, the first entry
// would win.
std::optional<std::string> look_up(std::span<const Entry> table, std::string_view key) {
    for (const auto& entry : table) {
        if (entry.key == key) return std::string(entry.text);
    }
    return std::nullopt;
}

// One Markdown list item per field, in the order of the vector, such as "- **author**: *User" for
// a required reference. An empty vector gives an empty string, which leaves the caller's heading
// without a list.
std::string field_lines(const std::vector<parser::ast::Field>& fields) {
    std::string out;
    for (const auto& field : fields) out += fmt::format("- **{}**: {}\n", field.name, format_field_type(field.field_type));
    return out;
}

std::string model_summary(const parser::ast::Model& model) {
    return fmt::format("## Model: {}\n\n### Fields:\n", model.name) + field_lines(model.fields);
}

std::string struct_summary(const parser::ast::StructDef& def) {
    return fmt::format("## Struct: {}\n\n", def.name) +
           "Inline, fixed-size struct type. Fields are stored inline in the parent model.\n\n### Fields:\n" +
           field_lines(def.fields);
}

std::string enum_summary(const parser::ast::EnumDef& def) {
    std::string out = fmt::format("## Enum: {}\n\n", def.name) +
                      "Stored as a 1-byte discriminant, serialized as the variant name.\n\n### Variants:\n";
    for (const auto& variant : def.variants) out += fmt::format("- {}\n", variant);
    return out;
}

// Returns a pointer into `items`, valid only while that vector is alive and unchanged, or null
// when no name matches. It fits element types with a `name`; among duplicates the earliest is the
// one shown.
template <class T>
const T* first_named(const std::vector<T>& items, std::string_view name) {
    for (const auto& item : items) {
        if (item.name == name) return &item;
    }
    return nullptr;
}

// The word under the cursor: "@" extends it to the left only, so a directive
// is found from anywhere inside its name but not from its "@".
std::optional<std::string> hover_word(std::string_view line, uint32_t character) {
    // The cursor counts characters, not bytes, so the line is decoded before it is indexed: in "é:
    // u32" the "u" is character 3 but byte 4.
    const std::vector<char32_t> chars = characters(line);
    // Equality is allowed, since a cursor may stand behind the last character: in "id: u32",
    // position 7 still gives "u32", and position 8 gives nothing.
    if (character > chars.size()) return std::nullopt;
    size_t start = character;
    while (start > 0 && (is_identifier_char(chars[start - 1]) || chars[start - 1] == U'@')) --start;
    size_t end = character;
    while (end < chars.size() && is_identifier_char(chars[end])) ++end;
    // In "age: u32 @min(13)", a cursor at 11 moves start back to 9 and end on to 13, giving
    // "@min". At 9 neither end moves, as a space stands before and "@" does not extend to the
    // right, so there is no word.
    if (start == end) return std::nullopt;
    // Back to UTF-8, because table keys and schema names are compared as byte strings.
    return to_utf8(chars.data() + start, chars.data() + end);
}

}  // namespace

// Spells the type from the alternative that `value` holds. A wrapper formats its inner type first
// and adds its own part around it: a Nullable holding a FixedArray of four U32 gives "[u32; 4]"
// and then "[u32; 4]?". The recursion goes as deep as the type is nested.
std::string format_field_type(const FieldType& type) {
    // std::visit needs one return type for all alternatives. Naming std::string here makes the
    // branches that return a literal agree with those that build a string.
    return std::visit(
        [](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            // Decided at compile time, so each payload type keeps only its own branch; an ordinary
            // `if` would not compile, as U32 and the like need not have the members other branches
            // read.
            if constexpr (std::is_same_v<T, FieldType::U32>) return "u32";
            else if constexpr (std::is_same_v<T, FieldType::U64>) return "u64";
            else if constexpr (std::is_same_v<T, FieldType::I32>) return "i32";
            else if constexpr (std::is_same_v<T, FieldType::I64>) return "i64";
            else if constexpr (std::is_same_v<T, FieldType::F64>) return "f64";
            else if constexpr (std::is_same_v<T, FieldType::Bool>) return "bool";
            else if constexpr (std::is_same_v<T, FieldType::String>) return "string";
            else if constexpr (std::is_same_v<T, FieldType::Uuid>) return "uuid";
            else if constexpr (std::is_same_v<T, FieldType::Json>) return "json";
            else if constexpr (std::is_same_v<T, FieldType::Decimal>) return "decimal";
            else if constexpr (std::is_same_v<T, FieldType::Timestamp>) return "timestamp";
            else if constexpr (std::is_same_v<T, FieldType::Enum>) return payload.name;
            else if constexpr (std::is_same_v<T, FieldType::Bytes>) return fmt::format("bytes({})", payload.size);
            else if constexpr (std::is_same_v<T, FieldType::StringN>)
                return fmt::format("string({}{})", payload.chars, payload.exact ? "!" : "");
            else if constexpr (std::is_same_v<T, FieldType::FixedArray>)
                return fmt::format("[{}; {}]", format_field_type(*payload.element), payload.count);
            else if constexpr (std::is_same_v<T, FieldType::StructType>) return payload.name;
            else if constexpr (std::is_same_v<T, FieldType::OptionalStructType>) return payload.name + "?";
            else if constexpr (std::is_same_v<T, FieldType::Nullable>) return format_field_type(*payload.inner) + "?";
            else if constexpr (std::is_same_v<T, FieldType::Relation>) {
                const auto& target = payload.relation.target;
                // The mark stands in front for references, so "?User" is an optional reference,
                // while a trailing "?" belongs to a nullable value or an optional struct.
                switch (payload.relation.kind) {
                    case RelationType::Kind::OneToMany: return "[" + target + "]";
                    case RelationType::Kind::RequiredReference: return "*" + target;
                    case RelationType::Kind::OptionalReference: return "?" + target;
                    // The brackets are the same as for one-to-many, so the suffix is what tells
                    // the two kinds apart.
                    case RelationType::Kind::ManyToMany: return "[" + target + "] (many-to-many)";
                }
                // Reached only if `kind` holds none of the enumerators above; it keeps a return
                // value on that path as well, with the bare target name.
                return target;
            } else {
                // The last branch names its type, so a new alternative of the variant stops the
                // build here instead of being printed as a component.
                static_assert(std::is_same_v<T, FieldType::Component>);
                return "component → " + payload.reference.path;
            }
        },
        type.value);
}

std::optional<std::string> marker_docs(std::string_view word) { return look_up(kMarkerDocs, word); }

std::optional<Hover> get_hover_info(std::string_view text, uint32_t line, uint32_t character,
                                    const parser::ast::Schema& schema) {
    const auto row = line_at(text, line);
    if (!row) return std::nullopt;
    const auto word = hover_word(*row, character);
    if (!word) return std::nullopt;
    auto answer = [](std::string contents) { return std::optional<Hover>(Hover{std::move(contents)}); };
    // Built-in types come first, so a model or enum called "json" would not be shown under that
    // word.
    if (auto doc = look_up(kTypeDocs, *word)) return answer(std::move(*doc));
    if (word->starts_with('@')) {
        // Skips all leading "@", so "@@index" is looked up as "index". A word of "@" alone has no
        // other character, and find_first_not_of gives npos; the minimum turns that into the
        // word's size, for which substr returns an empty name instead of throwing.
        const size_t name_start = std::min(word->find_first_not_of('@'), word->size());
        // An unknown directive does not end the search: the whole word, "@" included, goes on to
        // the lookups below.
        if (auto doc = look_up(kDirectiveDocs, std::string_view(*word).substr(name_start))) return answer(std::move(*doc));
    }
    // Models, then structs, then enums: if one name is used for several kinds, the first kind in
    // this order answers. The pointer is used up at once, while `schema` is still held by the
    // caller.
    if (const auto* model = first_named(schema.models, *word)) return answer(model_summary(*model));
    if (const auto* def = first_named(schema.structs, *word)) return answer(struct_summary(*def));
    if (const auto* def = first_named(schema.enums, *word)) return answer(enum_summary(*def));
    if (auto doc = marker_docs(*word)) return answer(std::move(*doc));
    return std::nullopt;
}

}  // namespace brintdb::lsp_server::hover
