/*
 * Writes the Rust text that decides whether a row answers the `?field=value` pairs of a query. A
 * field's kind, with nullable layers stripped, selects both the parse of the wanted text and the
 * comparison; `emit_param_filter` joins the two into a check that returns false on a mismatch.
 * `emit_scan_filter_sort` strings these checks together, so conditions combine with AND and an
 * absent parameter restricts nothing. The key list and the index equality go into the list plan
 * that the list handler builds.
 */
#include <codegen/api/filters.hpp>

#include <codegen/api/naming.hpp>
#include <codegen/api/sort.hpp>

#include <codegen/rust/scan_emitter.hpp>
#include <codegen/rust/sort_order.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::api {

using Kind = FieldType::Kind;
using rust::fill;
using rust::rust_string_literal;
using rust::strip_nullable;

// The kinds a list filters on are the kinds it sorts by.
bool filterable_kind(Kind kind) { return rust::sortable_kind(kind); }

namespace {

// The typed value of `want`, as an `Option`.
std::string parse_expr(const FieldType& inner) {
    // Text that does not parse becomes `None`, which the caller's match turns into a rejected row,
    // not an error reply. Bytes has no arm because `emit_param_filter` handles it before calling
    // this. A newly filterable kind needs an arm here: the empty default would leave the generated
    // `match` without an operand.
    switch (inner.kind()) {
        case Kind::U32: return "want.parse::<u32>().ok()";
        case Kind::U64: return "want.parse::<u64>().ok()";
        case Kind::I32: return "want.parse::<i32>().ok()";
        case Kind::I64: return "want.parse::<i64>().ok()";
        case Kind::F64: return "want.parse::<f64>().ok()";
        case Kind::Bool: return "want.parse::<bool>().ok()";
        case Kind::String:
        case Kind::StringN: return "Some(want.clone())";
        case Kind::Uuid: return "want.parse::<Uuid>().ok()";
        case Kind::Timestamp: {
            const auto unit = inner.get<FieldType::Timestamp>()->unit;
            if (unit == parser::ast::TimestampUnit::Micros) return "want.parse::<brintdb_types::Timestamp>().ok()";
            // The wanted time is floored to the field's unit, counted in microseconds: for a
            // seconds field 1750000 becomes 1000000, for a milliseconds field 1234567 becomes
            // 1234000.
            const char* step = unit == parser::ast::TimestampUnit::Seconds ? "1000000i64" : "1000i64";
            return fmt::format(
                "want.parse::<brintdb_types::Timestamp>().ok().map(|__ts| __ts.floor_to_micros({}))", step);
        }
        case Kind::Decimal: return "want.parse::<rust_decimal::Decimal>().ok()";
        case Kind::Enum:
            // Deserializing through serde makes the parameter use the variant's JSON spelling; an
            // unknown name gives `None`.
            return fmt::format(
                "serde_json::from_value::<super::{}>(serde_json::Value::String(want.clone())).ok()",
                inner.get<FieldType::Enum>()->name);
        default: return {};
    }
}

}  // namespace

// The pointers refer into `model.fields`, so they must not outlive the model or a change to that
// vector.
std::vector<const Field*> api_filterable_fields(const Model& model) {
    std::vector<const Field*> out;
    for (const auto& field : model.fields)
        if (filterable_kind(strip_nullable(field.field_type).kind())) out.push_back(&field);
    return out;
}

std::string emit_param_filter(const EmitContext&, const Field& field, bool borrowed) {
    const FieldType& inner = strip_nullable(field.field_type);
    if (!filterable_kind(inner.kind())) return {};
    // Read from the declared type, since `inner` has already lost its nullable layer. A null value
    // compares as `None` against `Some(..)`, so it fails any filter on its field.
    const bool optional = field.field_type.is<FieldType::Nullable>();
    const std::string key = rust_string_literal(field.name);
    // The query text is compared as raw bytes, zero-padded to the field's size: with size 4, `ab`
    // becomes [97, 98, 0, 0]. Longer text is refused before the copy, which would otherwise slice
    // past the buffer and panic.
    if (const auto* bytes = inner.get<FieldType::Bytes>()) {
        return fill(R"rs(
if let Some(want) = params.get($key$) {
    let __wb = want.as_bytes();
    let __ok = if __wb.len() > $n$usize {
        false
    } else {
        let mut __buf = [0u8; $n$usize];
        __buf[..__wb.len()].copy_from_slice(__wb);
        $compare$
    };
    if !__ok {
        return false;
    }
}
)rs",
                    {{"key", key},
                     {"n", std::to_string(bytes->size)},
                     {"compare", optional ? fmt::format("record.{} == Some(__buf)", field.name)
                                          : fmt::format("record.{} == __buf", field.name)}});
    }
    const bool text = inner.is<FieldType::String>() || inner.is<FieldType::StringN>();
    std::string compare;
    if (!optional) {
        // A bounded string (an inline key even in a scan view) compares with text through `&str`.
        compare = inner.is<FieldType::StringN>() ? fmt::format("record.{} == __w.as_str()", field.name)
                                                 : fmt::format("record.{} == __w", field.name);
    } else if (text && borrowed) {
        // A scan view holds optional text as a borrowed option, so the wanted value must be
        // borrowed too. This test comes before the bounded-string one because it covers both text
        // kinds.
        compare = fmt::format("record.{} == Some(__w.as_str())", field.name);
    } else if (inner.is<FieldType::StringN>()) {
        // An owned optional bounded string is dereferenced to `&str` first, as its own type
        // differs from the parsed `String`.
        compare = fmt::format("record.{}.as_deref() == Some(__w.as_str())", field.name);
    } else {
        compare = fmt::format("record.{} == Some(__w)", field.name);
    }
    // A present but unparsable value rejects the row: `?age=abc` on an integer field matches
    // nothing instead of being ignored.
    return fill(R"rs(
if let Some(want) = params.get($key$) {
    let __ok = match $parse$ {
        Some(__w) => $compare$,
        None => false,
    };
    if !__ok {
        return false;
    }
}
)rs",
                {{"key", key}, {"parse", parse_expr(inner)}, {"compare", compare}});
}

std::string filter_key_list(const std::vector<const Field*>& fields) {
    std::string out;
    for (const Field* field : fields) out += (out.empty() ? "" : ", ") + rust_string_literal(field->name);
    return out;
}

// Builds an if/else chain in which declaration order decides, not query order. With indexed
// `status` then `owner`, `?owner=7&status=open` yields `("status", "open")`; `owner` is left to
// the row filter. The value stays raw text.
std::string emit_list_equality(const Model& model) {
    const auto fields = rust::filterable_fields(model);
    if (fields.empty()) return "None";
    std::string out;
    for (const Field* field : fields) {
        const std::string key = rust_string_literal(field->name);
        out += fmt::format("if let Some(__v) = params.get({0}) {{ Some(({0}, __v.as_str())) }} else ", key);
    }
    // Closes the `else` that the last link left open.
    out += "{ None }";
    return out;
}

std::string emit_scan_filter_sort(const EmitContext& ctx, const Model& model) {
    // Without an identity field `emit_list_handler` reads whole records and never calls the scan
    // filter, so none is written.
    if (!model.identity_field()) return {};
    const auto fields = api_filterable_fields(model);
    std::string filters;
    for (const Field* field : fields) filters += emit_param_filter(ctx, *field, true);
    return fill(R"rs(
/// Is this request unfiltered — does NO query key name a filterable field
/// of `$Model$`?  A property of the query string, not of the row, so every
/// caller asks it once and hoists it out of the per-row loop.  A parameter
/// such as `?limit=50` defeats the empty-map shortcut of `_scan_matches`
/// while naming no filterable field, which cost one map lookup per
/// filterable field per scanned row (about 50 ns a row: 502 µs of an
/// 850 µs request over 10,000 rows).  The question is positive on purpose:
/// a list of excluded keys would need upkeep, and would be wrong for a
/// model that declares a field named `limit`.
fn __$model$_is_unfiltered(params: &HashMap<String, String>) -> bool {
    __no_key_of(params, &[$keys$])
}

/// Narrow closed-set filter over the borrowed scan view of `$Model$`: a row
/// is accepted or rejected before any of its strings is copied out of the
/// buffered column.  The same per-field checks as `$model$_event_matches`,
/// with a narrower operand type.
fn __$model$_scan_matches(record: &super::$Model$ScanRef<'_>, params: &HashMap<String, String>) -> bool {
    if params.is_empty() {
        return true;
    }
    $filters$
    true
}

)rs",
                {{"Model", model.name},
                 {"model", to_snake_case(model.name)},
                 {"keys", filter_key_list(fields)},
                 {"filters", filters}});
}

}  // namespace brintdb::codegen::api
