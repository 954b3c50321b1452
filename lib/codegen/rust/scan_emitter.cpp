// The scan side of a model store. For now: the index push-down row sets that
// a list query's equality filter on an indexed field starts from.

#include <codegen/rust/scan_emitter.hpp>

#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/neighbour_emitters.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

using Kind = FieldType::Kind;

std::vector<const Field*> filterable_fields(const Model& model) {
    std::vector<const Field*> out;
    const Field* identity = model.identity_field();
    if (!identity) return out;
    for (const auto& field : model.fields) {
        if (!(field.unique || field.indexed) || field.name == identity->name) continue;
        switch (field.field_type.kind()) {
            case Kind::U32:
            case Kind::U64:
            case Kind::I32:
            case Kind::I64:
            case Kind::Bool:
            case Kind::String:
            case Kind::Uuid:
            case Kind::Timestamp:
            case Kind::Decimal:
            case Kind::Enum: out.push_back(&field); break;
            default: break;
        }
    }
    return out;
}

std::string emit_index_pushdown(const Schema& schema, const Field& field) {
    const FieldType& type = field.field_type;
    std::string parse;
    std::string value = "__typed";
    switch (type.kind()) {
        case Kind::U32: parse = "let __typed = value.parse::<u32>().ok()?;"; break;
        case Kind::U64: parse = "let __typed = value.parse::<u64>().ok()?;"; break;
        case Kind::I32: parse = "let __typed = value.parse::<i32>().ok()?;"; break;
        case Kind::I64: parse = "let __typed = value.parse::<i64>().ok()?;"; break;
        case Kind::Bool: parse = "let __typed = value.parse::<bool>().ok()?;"; break;
        case Kind::Uuid: parse = "let __typed = value.parse::<Uuid>().ok()?;"; break;
        case Kind::Timestamp: parse = "let __typed = value.parse::<Timestamp>().ok()?;"; break;
        case Kind::Decimal: parse = "let __typed = value.parse::<rust_decimal::Decimal>().ok()?;"; break;
        case Kind::Enum:
            parse = fmt::format(
                "let __typed = serde_json::from_value::<{}>(serde_json::Value::String(value.to_string())).ok()?;",
                *type.enum_name());
            break;
        case Kind::String: value = "value"; break;
        default: return {};
    }
    return fill(R"rs(
/// #160 (C): resolve list candidate ROWS for this indexed field from the
/// secondary index (O(matches)) rather than a full scan.  Feed the result
/// to `__with_scan` as its selection.  `None` ⇒ the param did not parse;
/// the caller falls back to a full scan, so a match is never missed.
pub fn __rows_by_$field$(&self, value: &str) -> Option<Vec<usize>> {
    $parse$
    let __k: String = { $key$ };
    let __ids = match self.$field$_index.get(&__k) {
        Some(__s) => __s,
        None => return Some(Vec::new()),
    };
    let mut __out = Vec::with_capacity(__ids.len());
    for __id in __ids {
        if let Some(&__row) = self.id_to_row.get(__id) {
            __out.push(__row);
        }
    }
    Some(__out)
}
)rs",
                {{"field", field.name},
                 {"parse", parse},
                 {"key", index_key_expr(schema, type, normalized_key_expr(type, value))}});
}

// The scan and page view types are not emitted yet; the store's part is the
// push-down of every filterable field.
std::pair<std::string, std::string> emit_scan_views(const Schema& schema, const Model& model) {
    std::string methods;
    for (const Field* field : filterable_fields(model)) methods += emit_index_pushdown(schema, *field);
    return {std::string{}, methods};
}

}  // namespace brintdb::codegen::rust
