/*
 * Chooses which fields of a model get an index map and builds, as strings of Rust source, the key
 * expressions, argument types and map types for those maps. The single-field selections start from
 * `indexed_fields`, which `ordered_key_type` splits into ordered and hash-indexed fields, so a
 * field falls in one group and not both. A hash key takes two steps, `normalized_key_expr` and
 * then `index_key_expr`. Code that stores a key and code that probes for it must apply the same
 * steps, or a stored value is not found. No function keeps state between calls.
 */
#include <codegen/rust/index_keys.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace brintdb::codegen::rust {

using Kind = FieldType::Kind;

// Nullability is stripped first, so an optional string qualifies just as a string does. A type
// that reaches the default arm gets no index from a marker on its field, though a reference still
// qualifies through `indexable`.
static bool is_key_type(const FieldType& type) {
    switch (strip_nullable(type).kind()) {
        case Kind::U32:
        case Kind::U64:
        case Kind::I32:
        case Kind::I64:
        case Kind::F64:
        case Kind::Bool:
        case Kind::String:
        case Kind::Uuid:
        case Kind::Timestamp:
        case Kind::Decimal:
        case Kind::Enum:
        case Kind::Bytes:
        case Kind::StringN: return true;
        default: return false;
    }
}

// The test for a member of a composite index. Unlike `indexed_fields` it asks for no `unique` or
// `indexed` marker, so a plain field can take part, and so can the identity.
static bool indexable(const Field& field) { return is_reference(field.field_type) || is_key_type(field.field_type); }

std::vector<const Field*> indexed_fields(const Model& model) {
    std::vector<const Field*> out;
    const Field* identity = model.identity_field();
    if (!identity) return out;
    for (const auto& field : model.fields) {
        if (is_reference(field.field_type)) {
            // Relation accessors and cascades probe every reference, the
            // identity included when it is one.
            out.push_back(&field);
            continue;
        }
        // An identity that is no reference is left out even when marked, and a marked field of any
        // other type is passed over silently rather than reported.
        if ((field.unique || field.indexed) && field.name != identity->name && is_key_type(field.field_type))
            out.push_back(&field);
    }
    return out;
}

static const Field* find_field(const Model& model, const std::string& name) {
    for (const auto& field : model.fields)
        if (field.name == name) return &field;
    return nullptr;
}

// Works through each list of names in the model and drops a list as a whole when it has fewer than
// two names, or when one name is unknown or not indexable. A partly resolved index is never
// returned: `ok` turns false and the half-built value is discarded. The fields are pointers into
// `model`, which must outlive the result.
std::vector<CompositeIndex> composite_indexes(const Model& model) {
    std::vector<CompositeIndex> out;
    if (!model.identity_field()) return out;
    for (const auto& names : model.composite_indexes) {
        if (names.size() < 2) continue;
        CompositeIndex index;
        bool ok = true;
        for (const auto& name : names) {
            const Field* field = find_field(model, name);
            if (!field || !indexable(*field)) {
                ok = false;
                break;
            }
            index.fields.push_back(field);
            // The separator goes in only once the identifier has text: `a` then `b` gives `a`,
            // then `a_b`, and the suffix below makes it `a_b_index`.
            index.ident += (index.ident.empty() ? "" : "_") + name;
        }
        if (!ok) continue;
        index.ident += "_index";
        out.push_back(std::move(index));
    }
    return out;
}

std::vector<const Field*> ordered_indexed_fields(const Model& model) {
    std::vector<const Field*> out;
    for (const Field* field : indexed_fields(model))
        if (ordered_key_type(field->field_type)) out.push_back(field);
    return out;
}

bool has_ordered_index(const Model& model, const Field& field) {
    const auto ordered = ordered_indexed_fields(model);
    // Compares addresses, not names, so `field` must be the element of `model.fields` itself. A
    // copy of the field would be reported as having no ordered index.
    return std::find(ordered.begin(), ordered.end(), &field) != ordered.end();
}

std::vector<const Field*> hash_indexed_fields(const Model& model) {
    std::vector<const Field*> out;
    for (const Field* field : indexed_fields(model))
        if (!ordered_key_type(field->field_type)) out.push_back(field);
    return out;
}

std::vector<const Field*> unique_map_fields(const Model& model) {
    std::vector<const Field*> out;
    for (const Field* field : hash_indexed_fields(model))
        if (field->unique) out.push_back(field);
    return out;
}

// Unique fields go through a method of the owner, the others straight to the map. With owner
// `self`, field `email` and key `&k` this gives `self.__email_ids(&k)` or
// `self.email_index.get(&k)`.
std::string hash_index_probe(const Field& field, const std::string& owner, const std::string& key) {
    if (field.unique) return fmt::format("{}.__{}_ids({})", owner, field.name, key);
    return fmt::format("{}.{}_index.get({})", owner, field.name, key);
}

// The composite pass is needed because a composite can hold an F64 field that carries no index
// marker of its own. Both the ordered and the hash key of an F64 call `__brintdb_f64_key`, so
// either kind of use counts.
bool has_f64_key_field(const Model& model) {
    for (const Field* field : indexed_fields(model))
        if (strip_nullable(field->field_type).is<FieldType::F64>()) return true;
    for (const auto& index : composite_indexes(model))
        for (const Field* field : index.fields)
            if (strip_nullable(field->field_type).is<FieldType::F64>()) return true;
    return false;
}

// The number of microseconds in one unit of the declared precision. Microseconds yield no step
// because there is nothing to round away.
static std::optional<std::int64_t> timestamp_step(const FieldType& type) {
    const auto* ts = type.get<FieldType::Timestamp>();
    if (!ts) return std::nullopt;
    switch (ts->unit) {
        case parser::ast::TimestampUnit::Seconds: return 1000000;
        case parser::ast::TimestampUnit::Millis: return 1000;
        case parser::ast::TimestampUnit::Micros: return std::nullopt;
    }
    return std::nullopt;
}

// Rounds a timestamp down to its declared precision, so that two values in the same unit share a
// key. A field in milliseconds turns `v` into `(v).floor_to_micros(1000i64)`, and an optional one
// does so inside `map`, which leaves `None` alone. Any other type gets `value` back unchanged,
// which `index_key_fn` relies on to detect that no conversion is needed.
std::string emit_timestamp_floor_or(const FieldType& type, const std::string& value) {
    if (auto step = timestamp_step(type)) return fmt::format("({}).floor_to_micros({}i64)", value, *step);
    if (const auto* n = type.get<FieldType::Nullable>()) {
        if (auto step = timestamp_step(*n->inner))
            return fmt::format("({}).map(|__ts| __ts.floor_to_micros({}i64))", value, *step);
    }
    return value;
}

// Runs before the value becomes key text. A decimal is keyed by how it displays, so its
// representation has to be normalized first for equal numbers to give equal text.
std::string normalized_key_expr(const FieldType& type, const std::string& value) {
    if (type.is<FieldType::Decimal>()) return fmt::format("({}).normalize()", value);
    if (type.is<FieldType::Nullable>() && strip_nullable(type).is<FieldType::Decimal>())
        return fmt::format("({}).map(|__d| __d.normalize())", value);
    return emit_timestamp_floor_or(type, value);
}

namespace {

// A value handed to a key function in the forms a key may need: a reference
// to it, the value itself (a copy type), a receiver of a method, the text of
// a text value as a `&str` and a value to display.
struct KeyOperand {
    std::string ref;
    std::string value;
    std::string recv;
    std::string text;
    std::string display;
};

// Tells a finder's bare parameter from a larger expression: `name` passes, while `rec.name` fails
// on the dot. The empty string is no identifier.
bool is_identifier(const std::string& value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// `value` is a postfix expression (a record's field, a call) or a finder's
// parameter, which holds a text value as `&str`; or, for a text field read
// from a record, a reference to one.
KeyOperand operand_of(const std::string& value) {
    // A leading `&` means the text is already a reference, so it is used as it stands and
    // dereferenced for the value form. Otherwise a bare identifier is taken for a `&str` parameter
    // and its text form gets no `&`, while `rec.name` becomes `&rec.name`.
    if (value.starts_with("&")) return {value, "*" + value, value, value, value};
    return {"&" + value, value, value, is_identifier(value) ? value : "&" + value, value};
}

// The value inside an optional one, bound by reference.
const KeyOperand kInnerOperand{"__v", "*__v", "__v", "__v", "__v"};

// The key of a value that is not null, as one expression over the runtime's
// key functions: one tag character, then the value's text.
std::string value_key(const FieldType& resolved, const KeyOperand& v) {
    switch (resolved.kind()) {
        case Kind::U32:
        case Kind::U64:
        case Kind::I32:
        case Kind::I64:
        case Kind::Bool: return fmt::format("brintdb_storage::display_key('\\u{{2}}', {})", v.display);
        case Kind::F64: return fmt::format("brintdb_storage::display_key('\\u{{2}}', __brintdb_f64_key({}))", v.value);
        case Kind::String:
        case Kind::StringN: return fmt::format("brintdb_storage::text_key({})", v.text);
        // The runtime's uuid displays as the lower-case hyphenated form.
        case Kind::Uuid:
        case Kind::Decimal: return fmt::format("brintdb_storage::display_key('\\u{{1}}', {})", v.display);
        case Kind::Timestamp: return fmt::format("brintdb_storage::display_key('\\u{{2}}', {}.as_micros())", v.recv);
        case Kind::Enum: return fmt::format("brintdb_storage::text_key({}.__as_str())", v.recv);
        case Kind::Bytes: return fmt::format("brintdb_storage::bytes_key({})", v.ref);
        default:
            // Types without a case of their own are keyed through their JSON form: tag 0 for null,
            // 1 for a string, 2 for other JSON and 3 alone when serializing fails, so all failing
            // values share one key. This text is concatenated rather than formatted, hence the
            // single braces.
            return "{ let __v = " + v.ref +
                   "; match serde_json::to_value(__v) { "
                   "Ok(serde_json::Value::Null) => brintdb_storage::IndexKey::from('\\u{0}'), "
                   "Ok(serde_json::Value::String(__s)) => { let mut __k = brintdb_storage::IndexKey::from('\\u{1}'); "
                   "__k.push_str(&__s); __k } "
                   "Ok(__other) => { let mut __k = brintdb_storage::IndexKey::from('\\u{2}'); __k.push_str(&__other.to_string()); __k } "
                   "Err(_) => brintdb_storage::IndexKey::from('\\u{3}'), } }";
    }
}

}  // namespace

std::string index_key_expr(const Schema& schema, const FieldType& type, const std::string& value) {
    const FieldType resolved = resolve_field_type(schema, type);
    if (const auto* n = resolved.get<FieldType::Nullable>()) {
        // A null is the null tag alone; a value is keyed as its type is.
        const FieldType inner = resolve_field_type(schema, *n->inner);
        return fmt::format("brintdb_storage::optional_key({}, |__v| {})", operand_of(value).ref,
                           value_key(inner, kInnerOperand));
    }
    return value_key(resolved, operand_of(value));
}

// Unlike the hash key this stays a typed value, not tagged text, so the map can order by it.
std::string ordered_key_expr(const FieldType& type, const std::string& value) {
    if (type.is<FieldType::F64>()) return fmt::format("__brintdb_f64_key({})", value);
    if (type.is<FieldType::Decimal>()) return fmt::format("({}).normalize()", value);
    return emit_timestamp_floor_or(type, value);
}

std::string index_key_fn(const Model& model, const Field& field, const std::string& owner) {
    if (!has_ordered_index(model, field)) return fmt::format("{}::__{}_index_key", owner, field.name);
    // Passing the literal word `value` through the conversion shows whether it changes anything.
    // If it comes back untouched, the identity function serves as the key function.
    if (ordered_key_expr(field.field_type, "value") == "value") return "std::convert::identity";
    return fmt::format("{}::__{}_ordered_key", owner, field.name);
}

// Text is borrowed, as `&str` or `Option<&str>`, so a caller need not allocate a `String` to
// search. Other types are taken as their Rust field type.
std::string finder_arg_type(const Schema& schema, const Field& field) {
    const FieldType resolved = resolve_field_type(schema, field.field_type);
    const FieldType& inner = strip_nullable(resolved);
    const bool text = inner.is<FieldType::String>() || inner.is<FieldType::StringN>();
    if (resolved.is<FieldType::Nullable>()) {
        if (text) return "Option<&str>";
        return "Option<" + field_rust_type(schema, *resolved.get<FieldType::Nullable>()->inner) + ">";
    }
    if (text) return "&str";
    return field_rust_type(schema, resolved);
}

KeyBindings emit_index_key_bindings(const Schema& schema, const Model& model, const std::string& record,
                                    const std::string& label) {
    KeyBindings out;
    if (!model.identity_field()) return out;
    const auto indexed = hash_indexed_fields(model);
    const auto composites = composite_indexes(model);
    for (const auto& field : model.fields) {
        // A key that one index alone takes is built where it is used and
        // moved into its map; only a key several indexes share is bound once
        // and cloned into each.
        const auto uses = std::count(indexed.begin(), indexed.end(), &field) +
                          std::count_if(composites.begin(), composites.end(), [&](const CompositeIndex& c) {
                              return std::find(c.fields.begin(), c.fields.end(), &field) != c.fields.end();
                          });
        // A field with its own hash index that is also in one composite counts two uses and gets a
        // binding. An ordered field's own index is not counted, so it needs two composites.
        if (uses < 2) continue;
        const std::string ident = fmt::format("__ik_{}_{}", label, field.name);
        const std::string value = normalized_key_expr(field.field_type, record + "." + field.name);
        out.statements += fmt::format("let {}: brintdb_storage::IndexKey = {};\n", ident,
                                      index_key_expr(schema, field.field_type, value));
        out.by_field.emplace(field.name, ident);
    }
    return out;
}

std::string record_field_key(const Schema& schema, const Field& field, const std::string& record,
                             const KeyBindings& bindings) {
    // The bound name is cloned because several maps each need to own the key. Without a binding
    // the same normalized expression is written inline, so both ways give equal keys.
    if (auto it = bindings.by_field.find(field.name); it != bindings.by_field.end()) return it->second + ".clone()";
    return index_key_expr(schema, field.field_type, normalized_key_expr(field.field_type, record + "." + field.name));
}

// The order of `parts` is part of the key, so writers and finders must pass them in the order of
// the index's fields. Parts `x` and `y` give `brintdb_storage::composite_key(&[x, y])`.
std::string emit_composite_key(const std::vector<std::string>& parts) {
    std::string out = "brintdb_storage::composite_key(&[";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out + "])";
}

std::string hash_index_type(const std::string& id, bool unique) {
    return fmt::format("brintdb_storage::{}<{}>", unique ? "UniqueIndex" : "HashIndex", id);
}

std::string ordered_index_type(const std::string& key, const std::string& id) {
    return fmt::format("brintdb_storage::OrderedIndex<{}, {}>", key, id);
}

// Each id maps to a single row number here, whereas `id_versions_type` maps it to a `Versions`
// value.
std::string id_to_row_type(const std::string& id) {
    return fmt::format("std::sync::Arc<brintdb_storage::IdMap<{}, usize>>", id);
}

std::string id_versions_type(const std::string& id) {
    return fmt::format("std::sync::Arc<brintdb_storage::IdMap<{}, brintdb_storage::Versions>>", id);
}

}  // namespace brintdb::codegen::rust
