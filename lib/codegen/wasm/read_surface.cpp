// The generated reads of `Replica`: counts, collections, records by id,
// foreign keys, reverse and many-to-many traversals and projections, each a
// method item with its JavaScript name.

#include <codegen/wasm/read_surface.hpp>

#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/support/generation_support.hpp>
#include <codegen/support/name_table.hpp>

#include <fmt/format.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace brintdb::codegen::wasm {

namespace {

using parser::ast::Field;
using parser::ast::FieldType;
using rust::fill;

// The first code point of `text` under the full Unicode upper- or lower-case
// mapping, in UTF-8; `consumed` is its length in `text`.
std::string map_first(std::string_view text, bool upper, std::size_t& consumed) {
    // `text` must not be empty: `U8_NEXT` reads a byte before it compares the position with the
    // length. It moves `at` past the sequence and sets `c` negative when the bytes are ill-formed.
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), c);
    consumed = static_cast<std::size_t>(at);
    // The result for ill-formed bytes and for a failed conversion, so that the caller can still
    // skip `consumed` bytes and lose no input.
    const std::string unchanged(text.substr(0, consumed));
    if (c < 0) return unchanged;
    // One code point takes at most two UTF-16 units, so the unchecked append fits.
    UChar source[2];
    std::int32_t source_len = 0;
    U16_APPEND_UNSAFE(source, source_len, c);
    // A full case mapping can be longer than its source, for example `ß` becomes `SS`, hence room
    // for more than two units.
    UChar mapped[16];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t mapped_len = upper ? u_strToUpper(mapped, 16, source, source_len, "", &status)
                                          : u_strToLower(mapped, 16, source, source_len, "", &status);
    if (U_FAILURE(status) || mapped_len > 16) return unchanged;
    // 16 UTF-16 units need at most 48 bytes in UTF-8, so 64 are enough.
    char utf8[64];
    std::int32_t utf8_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8, sizeof utf8, &utf8_len, mapped, mapped_len, &status);
    if (U_FAILURE(status)) return unchanged;
    return std::string(utf8, static_cast<std::size_t>(utf8_len));
}

std::string lower_first(std::string_view name) {
    // `map_first` needs at least one byte, so an empty name returns here. Otherwise the first code
    // point alone changes: `User` gives `user`, and `HTTPLog` gives `hTTPLog`.
    if (name.empty()) return {};
    std::size_t consumed = 0;
    std::string out = map_first(name, false, consumed);
    out += name.substr(consumed);
    return out;
}

// Builds the string literal for the `js_name` attribute. Quotes and backslashes get a backslash in
// front, so `a"b` becomes `"a\"b"`; other characters pass unchanged.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The item every read shares: doc, export name, signature, body.
std::string method_item(std::string_view doc, std::string_view rust_name, std::string_view js_name, bool takes_id,
                        std::string_view result, std::string_view body) {
    // `$param$` follows `&self` directly, so its value brings its own leading comma or is empty.
    // `body` has to fit `result`: a body that uses `?` needs the `Option<String>` form.
    return fill(R"rs(
/// $doc$
#[wasm_bindgen(js_name = $js$)]
pub fn $name$(&self$param$) -> $result$ {
    $body$
}
)rs",
                {{"doc", std::string(doc)},
                 {"js", quoted(js_name)},
                 {"name", std::string(rust_name)},
                 {"param", takes_id ? ", id: String" : ""},
                 {"result", std::string(result)},
                 {"body", std::string(body)}});
}

// List reads return a plain `String`, so a failed serialization has to become a value too: the
// empty JSON array.
constexpr std::string_view kEmptyList = R"rs(.unwrap_or_else(|_| "[]".to_string()))rs";

std::string list_body(const std::string& call) {
    return fmt::format("serde_json::to_string(&{}){}", call, kEmptyList);
}

std::string keyed_list_body(const std::string& key, const std::string& call) {
    // `key` is a Rust expression of type `Option`. The generated method returns `String`, where
    // `?` is not possible, so the `match` turns an id that does not parse into an empty array.
    return fill(R"rs(let __pk = match $key$ {
    Some(__k) => __k,
    None => return "[]".to_string(),
};
$list$)rs",
                {{"key", key}, {"list", list_body(call)}});
}

std::string keyed_record_body(const std::string& key, const std::string& call) {
    // Each `?` leaves the generated method with `None`, so an id that does not parse and a record
    // that is not found look the same to the caller. This body needs a method that returns
    // `Option<String>`.
    return fill(R"rs(let __pk = $key$?;
let __rec = $call$?;
serde_json::to_string(&__rec).ok())rs",
                {{"key", key}, {"call", call}});
}

// The core names its relation methods from one registry, first come first
// served. Replaying it tells which method a name really is, so a read only
// calls a method that exists with the signature it expects.
std::map<std::string, std::string> core_relation_methods(const Schema& schema) {
    // Maps a method name to a tag for the relation that owns it, such as "resolve Post.author".
    // `build_read_surface` compares these tags as whole strings, so both places must spell them
    // alike.
    std::map<std::string, std::string> names;
    const auto take = [&](const std::string& name, const std::string& source) {
        // `emplace` leaves an existing entry alone and reports false, so the first claim on a name
        // stands. The order of the three passes below therefore decides who owns a contested name.
        return names.emplace(name, source).second;
    };
    for (const auto& model : schema.models) {
        for (const auto& field : model.fields) {
            const auto* rel = field.field_type.as_relation();
            if (!rel || !rust::is_reference(field.field_type) || !schema.find_model(rel->target)) continue;
            take(rust::to_snake_case(model.name) + "_" + field.name, "resolve " + model.name + "." + field.name);
        }
    }
    const auto relations = schema.detect_relations();
    // Counts how many relations lead back to the same parent field. If `Post.author` and
    // `Post.editor` both belong to `User.posts`, the names are `user_posts_by_author` and
    // `user_posts_by_editor`; with one of them it is plain `user_posts`.
    std::map<std::pair<std::string, std::string>, int> counts;
    for (const auto& r : relations) ++counts[{r.parent_model, r.parent_field}];
    for (const auto& r : relations) {
        if (!schema.find_model(r.parent_model)) continue;
        const std::string base = rust::to_snake_case(r.parent_model) + "_" + r.parent_field;
        take(counts[{r.parent_model, r.parent_field}] >= 2 ? base + "_by_" + r.child_field : base,
             "reverse " + r.parent_model + "." + r.parent_field + "." + r.child_model + "." + r.child_field);
    }
    for (const auto& relation : rust::collect_relation_targets(schema)) {
        const std::string a = rust::to_snake_case(relation.left_model);
        const std::string b = rust::to_snake_case(relation.right_model);
        const std::string forward = a + "_" + relation.left_field;
        const std::string backward = b + "_" + relation.right_field;
        // Names tagged "junction" are reserved and no more: no read asks for that tag, so a read
        // whose name lands on one of them is left out.
        for (const auto* verb : {"link_", "try_link_", "try_unlink_", "unlink_"}) take(verb + a + "_" + b, "junction");
        // The `_at` name is claimed only when the forward name was won. The backward `_at` name
        // below depends on the relation being a directed self relation instead.
        if (take(forward, "linked " + relation.left_model + "." + relation.left_field)) take(forward + "_at", "junction");
        take(backward, "linked " + relation.right_model + "." + relation.right_field);
        if (rust::is_directed_self_relation(relation)) take(backward + "_at", "junction");
    }
    return names;
}

bool core_method_is(const std::map<std::string, std::string>& core, const std::string& name,
                    const std::string& source) {
    auto it = core.find(name);
    // The name alone is not enough: it may exist but belong to another relation, whose method
    // could take or return something else.
    return it != core.end() && it->second == source;
}

}  // namespace

std::string to_camel_case(std::string_view text) {
    std::string out;
    bool mark = false;
    std::size_t i = 0;
    while (i < text.size()) {
        // Underscores are dropped and the next code point is upper-cased, so `user_posts` gives
        // `userPosts`. Runs collapse, `a__b` to `aB`, and a leading underscore counts as well,
        // `_a` to `A`. Different Rust names can thus share one JavaScript name, which
        // `push_read_method` settles.
        if (text[i] == '_') {
            mark = true;
            ++i;
            continue;
        }
        if (mark && i > 0) {
            std::size_t consumed = 0;
            out += map_first(text.substr(i), true, consumed);
            i += consumed;
        } else {
            std::int32_t at = 0;
            UChar32 c = 0;
            // Copies a whole code point, so a multi-byte character is not split. The byte test for
            // `_` above cannot match inside such a character, because its UTF-8 bytes are all
            // outside ASCII.
            U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data() + i), at,
                    static_cast<std::int32_t>(text.size() - i), c);
            out += text.substr(i, static_cast<std::size_t>(at));
            i += static_cast<std::size_t>(at);
        }
        mark = false;
    }
    return out;
}

// Returns Rust source, not a parsed value: an expression that turns the generated method's `id:
// String` into an `Option` of the model's key type. The keyed bodies unwrap it with `match` or
// `?`.
std::string parse_id_expr(const Schema& schema, const Model& model) {
    const Field* identity = model.identity_field();
    constexpr std::string_view fallback = "Uuid::parse_str(&id).ok()";
    if (!identity) return std::string(fallback);
    std::optional<FieldType> key = identity->field_type;
    // An identity may itself be a foreign key. The id then has the type of the key it finally
    // refers to, so that type chooses the parser.
    if (identity->field_type.as_relation()) key = rust::resolve_fk_key_type(schema, identity->field_type, rust::kForeignKeyDepth);
    if (!key) return std::string(fallback);
    switch (key->kind()) {
        case FieldType::Kind::U32: return "id.parse::<u32>().ok()";
        case FieldType::Kind::U64: return "id.parse::<u64>().ok()";
        case FieldType::Kind::I32: return "id.parse::<i32>().ok()";
        case FieldType::Kind::I64: return "id.parse::<i64>().ok()";
        // Moves `id` instead of copying it, so a generated body can use this expression once.
        case FieldType::Kind::String: return "Some(id)";
        case FieldType::Kind::StringN:
            // The angle brackets let a type with generic arguments stand in front of `::try_from`.
            return fmt::format("<{}>::try_from(id.as_str()).ok()", rust::column_type_tokens(schema, *key));
        // Kinds without a case above are parsed as a `Uuid`, like a model without an identity or a
        // key that does not resolve.
        default: return std::string(fallback);
    }
}

void push_read_method(ReadNames& names, std::vector<ReadMethod>& out, std::string rust_name, std::string js_name,
                      bool takes_id, ReadReturn returns, std::string tokens) {
    // The first read to take a name keeps it, and a later one is dropped without an error. A read
    // refused for its JavaScript name has already entered its Rust name, which stays taken.
    if (!names.rust.insert(rust_name).second) return;
    if (!names.js.insert(js_name).second) return;
    out.push_back(ReadMethod{std::move(js_name), std::move(tokens), takes_id, returns});
    // Appended together with `out`, so that starting from empty lists `accepted_rust[i]` is the
    // Rust name of `out[i]`. `check_lifecycle_names` depends on this pairing.
    names.accepted_rust.push_back(std::move(rust_name));
}

// The order of the offers is a ranking, because the first taker of a name wins: counts, lists and
// records by id, then foreign keys, reverse relations, many-to-many links and projections. Moving
// a block can change which read survives a clash.
std::vector<ReadMethod> build_read_surface(const Schema& schema, ReadNames& names) {
    std::vector<ReadMethod> out;
    const auto offer = [&](std::string rust_name, std::string js_name, std::string_view doc, bool takes_id,
                           ReadReturn returns, const std::string& body) {
        const std::string_view result = returns == ReadReturn::Count    ? "u32"
                                        : returns == ReadReturn::Record ? "Option<String>"
                                                                        : "String";
        // The source text has to be built before the next line moves the two names away.
        std::string tokens = method_item(doc, rust_name, js_name, takes_id, result, body);
        push_read_method(names, out, std::move(rust_name), std::move(js_name), takes_id, returns, std::move(tokens));
    };
    const auto core = core_relation_methods(schema);

    // A model `User` gives `user_count`/`userCount`, `all_user`/`allUsers` and, with an identity,
    // `get_user`/`getUser`. The loop covers all models before any relation is offered, so a
    // foreign key `count` on `User`, which also wants `user_count`, gives way to the count.
    for (const auto& model : schema.models) {
        const std::string snake = rust::to_snake_case(model.name);
        offer(snake + "_count", lower_first(model.name) + "Count", "Number of live records (a generated read).", false,
              ReadReturn::Count, fmt::format("self.db.borrow().{}.all().len() as u32", snake));
        offer("all_" + snake, "all" + model.name + "s", "All live records as a JSON array (a generated read).", false,
              ReadReturn::Records, list_body(fmt::format("self.db.borrow().{}.all()", snake)));
        if (model.has_identity())
            offer("get_" + snake, "get" + model.name,
                  "A record by id as JSON, or `null` (a generated read; 404-equivalent).", true, ReadReturn::Record,
                  keyed_record_body(parse_id_expr(schema, model), fmt::format("self.db.borrow().{}.get(__pk)", snake)));
    }

    for (const auto& model : schema.models) {
        if (!model.has_identity()) continue;
        const std::string snake = rust::to_snake_case(model.name);
        const std::string key = parse_id_expr(schema, model);
        for (const auto& field : model.fields) {
            const auto* rel = field.field_type.as_relation();
            if (!rel || !rust::is_reference(field.field_type) || !schema.find_model(rel->target)) continue;
            std::string name = snake + "_" + field.name;
            // Leaves the read out when the core's method of this name belongs to another relation,
            // since the generated call would reach the wrong method.
            if (!core_method_is(core, name, "resolve " + model.name + "." + field.name)) continue;
            // One borrow, `__db`, serves both lookups: the record by its id, then the record its
            // foreign key refers to. If either finds nothing, the method returns `None`.
            const std::string body = fill(R"rs(let __pk = $key$?;
let __db = self.db.borrow();
let __rec = __db.$snake$.get(__pk)?;
let __res = __db.$name$(&__rec)?;
serde_json::to_string(&__res).ok())rs",
                                          {{"key", key}, {"snake", snake}, {"name", name}});
            // Derived before the call below, which moves `name`.
            std::string js = to_camel_case(name);
            offer(std::move(name), std::move(js),
                  "Resolve the foreign key to its record as JSON, or `null` (a generated read).", true,
                  ReadReturn::Record, body);
        }
    }

    const auto relations = schema.detect_relations();
    // Repeats the naming rule of `core_relation_methods`. If the two drift apart, `core_method_is`
    // finds no match and the reverse reads disappear without an error.
    std::map<std::pair<std::string, std::string>, int> reverse_counts;
    for (const auto& r : relations) ++reverse_counts[{r.parent_model, r.parent_field}];
    for (const auto& r : relations) {
        const Model* owner = schema.find_model(r.parent_model);
        if (!owner) continue;
        const std::string base = rust::to_snake_case(r.parent_model) + "_" + r.parent_field;
        std::string name = reverse_counts[{r.parent_model, r.parent_field}] >= 2 ? base + "_by_" + r.child_field : base;
        if (!core_method_is(core, name,
                            "reverse " + r.parent_model + "." + r.parent_field + "." + r.child_model + "." +
                                r.child_field))
            continue;
        // The id belongs to the parent, so the parent's key type chooses the parser, although the
        // records returned are of the child model.
        const std::string body = keyed_list_body(parse_id_expr(schema, *owner), fmt::format("self.db.borrow().{}(__pk)", name));
        std::string js = to_camel_case(name);
        offer(std::move(name), std::move(js), fmt::format("All {} referencing the given id, as a JSON array.", r.child_model),
              true, ReadReturn::Records, body);
    }

    for (const auto& relation : collect_relation_targets(schema, schema.detect_many_to_many_relations())) {
        // Offers the traversal from both ends, each with the key type of its own model. If both
        // ends are the same model and field, the second offer repeats the first name and is
        // dropped.
        for (const auto& [end_model, end_field] :
             {std::pair{relation.left_model, relation.left_field}, std::pair{relation.right_model, relation.right_field}}) {
            const Model* end = schema.find_model(end_model);
            if (!end) continue;
            std::string name = rust::to_snake_case(end_model) + "_" + end_field;
            if (!core_method_is(core, name, "linked " + end_model + "." + end_field)) continue;
            const std::string body =
                keyed_list_body(parse_id_expr(schema, *end), fmt::format("self.db.borrow().{}(__pk)", name));
            std::string js = to_camel_case(name);
            offer(std::move(name), std::move(js),
                  fmt::format("All records linked to the given {} id, as a JSON array.", end_model), true,
                  ReadReturn::Records, body);
        }
    }

    for (const auto& model : schema.models) {
        const std::string snake = rust::to_snake_case(model.name);
        // A projection `card` on `User` gives `all_user_card`/`allUserCard` and, with an identity,
        // `get_user_card`/`getUserCard`. Being offered last, projections yield to every read above
        // that has the same name.
        for (const auto& projection : model.projections) {
            const std::string pascal = to_pascal_case(projection.name);
            offer(fmt::format("all_{}_{}", snake, projection.name), fmt::format("all{}{}", model.name, pascal),
                  "All live records as this projection (a generated narrow read; unselected columns stay lazy).",
                  false, ReadReturn::Records,
                  list_body(fmt::format("self.db.borrow().{}.all_{}()", snake, projection.name)));
            if (model.has_identity())
                offer(fmt::format("get_{}_{}", snake, projection.name), fmt::format("get{}{}", model.name, pascal),
                      "The projection for an id as JSON, or `null` (a generated narrow read; unselected columns stay "
                      "lazy).",
                      true, ReadReturn::Record,
                      keyed_record_body(parse_id_expr(schema, model),
                                        fmt::format("self.db.borrow().{}.get_{}(__pk)", snake, projection.name)));
        }
    }
    return out;
}

std::vector<ReadMethod> emit_read_surface(const Schema& schema) {
    // A fresh `ReadNames` for each call, so names taken for one schema do not affect the next.
    ReadNames names;
    return build_read_surface(schema, names);
}

std::expected<void, CodegenError> check_lifecycle_names(const Schema& schema) {
    ReadNames names;
    // Builds the same reads as `emit_read_surface` in order to see which names were accepted. They
    // are already distinct within each language, so what remains to be checked is a clash with the
    // lifecycle methods: a model `Apply` with a foreign key `wire` would yield `apply_wire` and
    // `applyWire`.
    const auto reads = build_read_surface(schema, names);
    support::NameTable rust_names("in the browser replica's Rust methods");
    support::NameTable js_names("in the browser replica's JavaScript methods");
    // The lifecycle names go in first, so the reads are the later entries in both tables.
    for (const auto* name : {"open", "apply_wire", "commit", "watermark"})
        rust_names.add(name, "the replica's lifecycle method");
    for (const auto* name : {"open", "applyWire", "commit", "watermark"})
        js_names.add(name, "the replica's lifecycle method");
    for (std::size_t i = 0; i < reads.size(); ++i) {
        rust_names.add(names.accepted_rust[i], "the generated read '" + reads[i].js_name + "'");
        js_names.add(reads[i].js_name, "the generated read '" + reads[i].js_name + "'");
    }
    // A problem among the Rust names is returned first; the JavaScript result is looked at when
    // there is none.
    if (auto ok = rust_names.result(); !ok) return ok;
    return js_names.result();
}

}  // namespace brintdb::codegen::wasm
