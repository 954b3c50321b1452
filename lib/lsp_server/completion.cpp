/*
 * Decides from the text left of the cursor, on the cursor's line alone, which of two lists to
 * offer. An '@' just typed brings the directives; a colon with no '@' after or before it brings
 * the markers and built-in types, followed by the names the schema declares. Anything else gives
 * an empty list. The small builders at the top fill the records, and `get_completions` at the end
 * makes the choice.
 */
#include <lsp_server/completion.hpp>

#include <lsp_server/text.hpp>

#include <fmt/format.h>

#include <string>

namespace brintdb::lsp_server::completion {

namespace {

using Kind = CompletionItemKind;

// Leaves the insert text, the snippet flag and the documentation at their defaults; the other
// builders start from this record and fill in what they need.
CompletionItem item(std::string label, Kind kind, std::string detail) {
    CompletionItem out;
    out.label = std::move(label);
    out.kind = kind;
    out.detail = std::move(detail);
    return out;
}

CompletionItem marker(std::string label, std::string detail, std::string documentation) {
    CompletionItem out = item(std::move(label), Kind::Operator, std::move(detail));
    out.documentation = std::move(documentation);
    return out;
}

// `label` shows the '@' but `insert` leaves it out, because the list is offered when the '@' is
// already in the text. Choosing "@min(value)" after a typed '@' inserts "min($1)", which makes
// "@min()" with the cursor between the parentheses. `snippet` must be true for an insert text with
// placeholders such as "$1", or an editor takes them as literal text.
CompletionItem directive(std::string label, std::string detail, std::string insert, bool snippet,
                         std::optional<std::string> documentation = std::nullopt) {
    CompletionItem out = item(std::move(label), Kind::Property, std::move(detail));
    out.insert_text = std::move(insert);
    out.snippet = snippet;
    out.documentation = std::move(documentation);
    return out;
}

// The markers, the built-in types and the sized bytes type, in offer order.
std::vector<CompletionItem> fixed_type_items() {
    std::vector<CompletionItem> out{
        marker("+", "Auto-generate on create",
               "Value is generated when the record is created (u32/u64 auto-increment, uuid, or timestamp)"),
        marker("&", "Unique", "Adds a unique constraint — no two records can share this value"),
        marker("^", "Index", "Creates a database index on this field for faster lookups"),
        marker("*", "Required foreign-key relation",
               "Marks this field as a required foreign-key reference to another model"),
        marker("?", "Optional (nullable)", "Marks this field as optional (may be null)"),
        item("string", Kind::TypeParameter, "Variable-length UTF-8 string"),
        item("bool", Kind::TypeParameter, "Boolean (true/false)"),
        item("u32", Kind::TypeParameter, "Unsigned 32-bit integer"),
        item("u64", Kind::TypeParameter, "Unsigned 64-bit integer"),
        item("i32", Kind::TypeParameter, "Signed 32-bit integer"),
        item("i64", Kind::TypeParameter, "Signed 64-bit integer"),
        item("f64", Kind::TypeParameter, "64-bit floating point"),
        item("decimal", Kind::TypeParameter, "Exact fixed-point decimal (money/quantity)"),
        item("json", Kind::TypeParameter, "Arbitrary JSON value (not indexable/filterable)"),
        item("uuid", Kind::TypeParameter, "UUID v4"),
        item("timestamp", Kind::TypeParameter, "Unix timestamp (i64)"),
    };
    // The label shows a sample size, while the insert text leaves the size as a placeholder to
    // fill in. This is the one entry of this list that is a snippet, so it is built apart from the
    // others.
    CompletionItem bytes = item("bytes(100)", Kind::TypeParameter, "Fixed-size byte array");
    bytes.insert_text = "bytes($1)";
    bytes.snippet = true;
    out.push_back(std::move(bytes));
    return out;
}

std::vector<CompletionItem> directive_items() {
    // In the insert text of "@on_delete", the form "${1|a,b|}" is a snippet choice: the editor
    // offers the listed words at that place. A new action has to be added both there and in the
    // documentation string beside it.
    return {
        directive("@email", "Email validation", "email", false,
                  "Validates that the field contains a valid email address"),
        directive("@url", "URL validation", "url", false, "Validates that the field contains a valid URL"),
        directive("@min(value)", "Minimum value/length", "min($1)", true),
        directive("@max(value)", "Maximum value/length", "max($1)", true),
        directive("@pattern(regex)", "Regex validation (enforced)", "pattern($1)", true,
                  "Rejects values that do not match the regex at runtime (422). `@regex` is an alias."),
        directive("@length(n)", "String length", "length($1)", true),
        directive("@index(fields...)", "Composite index (model level)", "index($1)", true,
                  "Creates a composite index on multiple fields"),
        directive("@on_delete(action)", "Foreign-key on-delete behavior (enforced)",
                  "on_delete(${1|restrict,cascade,set_null|})", true, "restrict (default) | cascade | set_null"),
        directive("@fulltext", "Full-text search marker (semantic-only)", "fulltext", false),
        directive("@computed", "Computed field marker (semantic-only)", "computed", false),
        directive("@materialized", "Materialized marker (semantic-only)", "materialized", false),
        directive("@default(value)", "Default value marker (semantic-only)", "default($1)", true),
        directive("@soft_delete", "Soft-delete (model level)", "soft_delete", false),
        directive("@projection(name: fields)", "Named column projection (model level)", "projection($1)", true),
    };
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        // The separator depends on `out` having text, not on the index, so an empty first name
        // leaves no leading comma.
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

void append_schema_items(std::vector<CompletionItem>& out, const parser::ast::Schema& schema) {
    // Each model gives two entries, a plain reference and a list relation: a model named Post is
    // offered as "Post" and as "[Post]".
    for (const auto& model : schema.models) {
        out.push_back(item(model.name, Kind::Class, "Model reference"));
        out.push_back(item("[" + model.name + "]", Kind::Class, "One-to-many relation"));
    }
    for (const auto& def : schema.structs) {
        CompletionItem entry = item(def.name, Kind::Struct, fmt::format("Struct type ({} fields)", def.fields.size()));
        std::vector<std::string> names;
        for (const auto& field : def.fields) names.push_back(field.name);
        // A struct without fields is still offered, with "(0 fields)" in its detail, but gets no
        // documentation rather than a bare "Fields: ".
        if (std::string fields = joined(names); !fields.empty()) entry.documentation = "Fields: " + fields;
        out.push_back(std::move(entry));
    }
    for (const auto& def : schema.enums) {
        CompletionItem entry =
            item(def.name, Kind::Enum, fmt::format("Enum type ({} variants)", def.variants.size()));
        if (!def.variants.empty()) entry.documentation = "Variants: " + joined(def.variants);
        out.push_back(std::move(entry));
    }
}

// The last character of `prefix` once trailing white space is gone, or 0.
char32_t last_non_blank(std::string_view prefix) {
    // The prefix is decoded first so that the white space test sees whole characters and not
    // single UTF-8 bytes.
    const std::vector<char32_t> chars = characters(prefix);
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        if (!is_white_space(*it)) return *it;
    }
    // The 0 for an empty or blank prefix can't equal '@', so the caller needs no separate test for
    // it.
    return 0;
}

}  // namespace

std::vector<CompletionItem> get_completions(std::string_view text, uint32_t line, uint32_t character,
                                            const parser::ast::Schema& schema) {
    const auto row = line_at(text, line);
    // A line number past the end of the text gives an empty list, not an error.
    if (!row) return {};
    // `character` counts characters and `substr` takes bytes, so the offset is converted first;
    // the two differ as soon as the line holds a non-ASCII character.
    const std::string_view prefix = row->substr(0, byte_offset_of_character(*row, character));
    // This test has to come before the next one: "email: string @" holds both a colon and an '@',
    // and the type test would turn it away. Blanks after the '@' don't matter, but once a letter
    // follows it, as in "@mi", the last character is no longer '@' and no list is offered.
    if (last_non_blank(prefix) == U'@') return directive_items();
    // The '@' test keeps types out of directive arguments: "@projection(short: " has a colon but
    // is not a type position. What was typed after the colon does not narrow the list, so "id: u"
    // gets the same items as "id: ".
    if (prefix.find(':') != std::string_view::npos && prefix.find('@') == std::string_view::npos) {
        std::vector<CompletionItem> out = fixed_type_items();
        // The schema's names come after the fixed items, in the order models, structs, enums.
        append_schema_items(out, schema);
        return out;
    }
    return {};
}

}  // namespace brintdb::lsp_server::completion
