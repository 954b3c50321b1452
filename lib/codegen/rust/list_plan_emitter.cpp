/*
 * Generates the Rust text behind paged lists of a model: an `impl ListModel` that answers equality
 * lookups and sort orders per field, and a `__list` method that passes the store itself to
 * `lists::page`. `emit_list_model` collects match arms from two helpers, one for equality and one
 * for order, and wraps them in the trait's methods. The order arms name an ordered index just for
 * fields that `list_walk_fields` admits, so the page code may walk that index in place of a sort.
 * A model without an identity gets empty text from both emitters.
 */
#include <codegen/rust/list_plan_emitter.hpp>

#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/rehydration_emitter.hpp>
#include <codegen/rust/scan_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/sort_order.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

using Kind = FieldType::Kind;

// The kind is taken from the declared type, without resolving it or stripping a nullable, so a
// field of another declared kind falls to the default even if it has an ordered index. The result
// keeps the order of `ordered_indexed_fields`.
std::vector<const Field*> list_walk_fields(const Model& model) {
    std::vector<const Field*> out;
    for (const Field* field : ordered_indexed_fields(model)) {
        switch (field->field_type.kind()) {
            case Kind::U32:
            case Kind::U64:
            case Kind::I32:
            case Kind::I64:
            case Kind::Timestamp:
            case Kind::Decimal: out.push_back(field); break;
            default: break;
        }
    }
    return out;
}

namespace {

// Fields are compared by address, so `field` must be the model's own object; a copy with the same
// name would not be found.
bool walks(const Model& model, const Field& field) {
    for (const Field* walked : list_walk_fields(model))
        if (walked == &field) return true;
    return false;
}

// One arm per field an index answers an equality on: the ids its index holds
// for the value the text names, none where the text names no value.
std::string matches_arms(const Schema& schema, const Model& model) {
    std::string arms;
    for (const Field* field : filterable_fields(model)) {
        // The last argument is the statement that the parse runs when it refuses the text. It ends
        // the labelled block with `Matches::None`, meaning that the index can answer and nothing
        // matches. A field without an arm makes `matches` return a plain `None`, meaning that no
        // index answers for it.
        const auto parse = emit_index_key_parse(schema, model, *field, "break 'key brintdb_storage::lists::Matches::None");
        if (!parse) continue;
        // A field with an ordered index is probed there, by the name that `storage_fields`
        // declares; the hash index serves the others.
        const std::string probe = has_ordered_index(model, *field) ? "self." + field->name + "_ordered.get(&__k)"
                                                                   : hash_index_probe(*field, "self", "&__k");
        // A text key needs no parse that could refuse it, nor the label.
        const bool refuses = parse->find("break 'key") != std::string::npos;
        arms += fill(R"rs($name$ => $label$ {
    $parse$
    brintdb_storage::lists::Matches::from($probe$)
}
)rs",
                     {{"name", rust_string_literal(field->name)},
                      {"label", refuses ? "'key:" : ""},
                      {"parse", *parse},
                      {"probe", probe}});
    }
    return arms;
}

// One arm per sortable field: its order over scan views, the scan column it
// reads, and the ordered index that keeps that order, if one does.
std::string order_arms(const Model& model) {
    const Field* identity = model.identity_field();
    std::string arms;
    for (const auto& [field, compare] : sort_comparators(model.fields)) {
        // The closure switches on the scan column that the comparison reads. The identity gets one
        // that sets nothing, while a field `age` gets `|__c| __c.age = true`.
        const std::string column =
            field == identity ? std::string("|_| {}") : fmt::format("|__c| __c.{} = true", field->name);
        // An indexed u32 field `age` gives `Some(&*self.age_ordered)`, where `&*` reaches through
        // the `Arc` to the map. An f64 field gives `None` even when it is indexed.
        const std::string index =
            walks(model, *field) ? fmt::format("Some(&*self.{}_ordered)", field->name) : std::string("None");
        arms += fill(R"rs($name$ => brintdb_storage::lists::Order {
    compare: |a, b| $compare$,
    column: $column$,
    index: $index$,
},
)rs",
                     {{"name", rust_string_literal(field->name)},
                      {"compare", compare},
                      {"column", column},
                      {"index", index}});
    }
    return arms;
}

}  // namespace

std::string emit_list_model(const EmitContext& ctx, const Model& model) {
    if (!model.identity_field()) return {};
    const std::string matches = matches_arms(ctx.schema, model);
    const std::string orders = order_arms(model);
    // With no arms, the body is a bare `None`, and `let _` uses up the parameters so that rustc
    // does not warn about them.
    return fill(R"rs(
impl brintdb_storage::lists::ListModel for $Model$Storage {
    fn matches(&self, field: &str, value: &str) -> Option<brintdb_storage::lists::Matches<'_, $Id$>> {
        $matches$
    }

    fn order(&self, field: &str) -> Option<brintdb_storage::lists::Order<'_, Self>> {
        $orders$
    }

    fn live_ids(&self) -> brintdb_storage::views::LiveIds<'_, $Id$> {
        brintdb_storage::views::LiveIds(&self.id_to_row, &self.tombstones, $ids$)
    }
}
)rs",
                {{"Model", model.name},
                 {"Id", identity_type(ctx.schema, model)},
                 {"ids", row_id_reader(model, "self", true)},
                 {"matches", matches.empty() ? "let _ = (field, value);\nNone"
                                             : "Some(match field {\n" + matches + "_ => return None,\n})"},
                 {"orders", orders.empty() ? "let _ = field;\nNone"
                                           : "Some(match field {\n" + orders + "_ => return None,\n})"}});
}

std::string emit_list_read(const Model& model) {
    if (!model.identity_field()) return {};
    return fill(R"rs(
/// One page of a list of `$Model$` (`brintdb_storage::lists::page`).
pub fn __list<R>(&self, list: &brintdb_storage::lists::List<'_>, filter: &$Model$ScanColumns, keep: impl Fn(&$Model$ScanRef<'_>) -> bool, f: impl FnOnce(usize, &[$Model$PageRef<'_>]) -> R) -> R {
    brintdb_storage::lists::page(self, list, filter, keep, f)
}
)rs",
                {{"Model", model.name}});
}

}  // namespace brintdb::codegen::rust
