/*
 * Writes the Rust code that lists a model's rows: a narrow view to filter and sort by, a full view
 * for the page that is returned, and the store methods that run closures over both.
 * `emit_scan_views` drives it, and the columns chosen by `scan_fields` shape the view types, the
 * bulk gather and the decodes, which must agree. In the generated code `gather` loads the columns,
 * `scan_view` decodes one row from them, and `page_view` builds on a scan view and adds the other
 * columns. Beside that path, `emit_index_key_parse` turns filter text into an index key and
 * `emit_index_pushdown` turns the key into candidate rows.
 */
#include <codegen/rust/scan_emitter.hpp>

// The scan side of a model store: borrowed scan and page views decoded from
// column buffers loaded in bulk, the scan, page and fast-page reads over
// them, the index push-down row sets that an equality filter on an indexed
// field starts from, and the list read (`list_plan_emitter`).

#include <codegen/rust/field_decode.hpp>
#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/list_plan_emitter.hpp>
#include <codegen/rust/record_attributes.hpp>
#include <codegen/rust/rehydration_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/sort_order.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

using Kind = FieldType::Kind;

// The fields that get a `__rows_by_` method. The switch looks at the declared kind without
// stripping a nullable wrapper, so an indexed optional field is left out here, though
// `scan_fields` can still take it. The kinds must match those that `emit_index_key_parse` handles:
// one listed here alone would yield no method.
std::vector<const Field*> filterable_fields(const Model& model) {
    std::vector<const Field*> out;
    const Field* identity = model.identity_field();
    if (!identity) return out;
    for (const auto& field : model.fields) {
        // An index or a unique mark is required, because the method starts from an index probe.
        // The identity is skipped even if it is marked unique.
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

// Writes Rust statements that turn a local `value` of type `&str` into the index key `__k`.
// `refuse` is the body of a `let … else`, so it must leave the enclosing scope, as `return None`
// does. A kind with no key form gives `nullopt`, and the caller then has to do without the index.
std::optional<std::string> emit_index_key_parse(const Schema& schema, const Model& model, const Field& field,
                                                std::string_view refuse) {
    const FieldType& type = field.field_type;
    std::string typed;
    // The expression the key is built from: the parsed local, or for a string the raw text itself.
    std::string value = "__typed";
    switch (type.kind()) {
        // Rust parses the whole text and checks the range, so for a `u32` both `-1` and
        // `4294967296` take the `refuse` branch instead of wrapping to some other key.
        case Kind::U32: typed = "value.parse::<u32>().ok()"; break;
        case Kind::U64: typed = "value.parse::<u64>().ok()"; break;
        case Kind::I32: typed = "value.parse::<i32>().ok()"; break;
        case Kind::I64: typed = "value.parse::<i64>().ok()"; break;
        // Rust accepts exactly `true` and `false` here; `1` is refused.
        case Kind::Bool: typed = "value.parse::<bool>().ok()"; break;
        case Kind::Uuid: typed = "value.parse::<Uuid>().ok()"; break;
        case Kind::Timestamp: typed = "value.parse::<Timestamp>().ok()"; break;
        case Kind::Decimal: typed = "value.parse::<rust_decimal::Decimal>().ok()"; break;
        // Going through serde makes the filter accept the same variant names as the JSON form of
        // the enum, including any renames declared for serde.
        case Kind::Enum:
            typed = fmt::format("serde_json::from_value::<{}>(serde_json::Value::String(value.to_string())).ok()",
                                *type.enum_name());
            break;
        // Text needs no parse and cannot be refused, so `typed` stays empty and `refuse` goes
        // unused.
        case Kind::String: value = "value"; break;
        default: return std::nullopt;
    }
    const bool ordered = has_ordered_index(model, field);
    // The dereference relies on `ordered_key_type` having an answer for the type of any field with
    // an ordered index.
    const std::string key_type = ordered ? *ordered_key_type(type) : "brintdb_storage::IndexKey";
    const std::string key = ordered ? ordered_key_expr(type, value)
                                    : index_key_expr(schema, type, normalized_key_expr(type, value));
    // The block around the key lets its expression bring statements of its own.
    const std::string let_key = fmt::format("let __k: {} = {{ {} }};", key_type, key);
    if (typed.empty()) return let_key;
    // A parsed value that is the index's key already is the key.
    if (key == "__typed") return fmt::format("let Some(__k) = {} else {{ {} }};", typed, refuse);
    // A `u64` field whose key needs converting becomes two statements: `let Some(__typed) =
    // value.parse::<u64>().ok() else { return None };` and then the `let __k` line built from
    // `__typed`.
    return fmt::format("let Some(__typed) = {} else {{ {} }};\n{}", typed, refuse, let_key);
}

// Writes the `__rows_by_` method of one field, or nothing when its kind has no key parse. The
// method wraps the result of the probe in `Some`, so a value that matches no row stays distinct
// from one that did not parse.
std::string emit_index_pushdown(const Schema& schema, const Model& model, const Field& field) {
    const auto parse = emit_index_key_parse(schema, model, field, "return None");
    if (!parse) return {};
    // This must be the same test that `emit_index_key_parse` makes: `__k` has the ordered key type
    // or `IndexKey` depending on it, and the probe below has to go to the index that takes that
    // type.
    const bool ordered = has_ordered_index(model, field);
    return fill(R"rs(
/// The candidate rows of a list filter on this indexed field; `None`: the value did not parse.
pub fn __rows_by_$field$(&self, value: &str) -> Option<Vec<usize>> {
    $parse$
    Some(brintdb_storage::views::index_rows($probe$, &self.id_to_row, $ids$))
}
)rs",
                {{"field", field.name},
                 {"ids", row_id_reader(model, "self", true)},
                 {"parse", *parse},
                 {"probe", ordered ? "self." + field.name + "_ordered.get(&__k)" : hash_index_probe(field, "self", "&__k")}});
}

// The columns of the narrow view: the identity first, then the sortable fields in declaration
// order. Nullable wrappers are stripped before the test and no index is needed, so this set can be
// wider than `filterable_fields`.
std::vector<const Field*> scan_fields(const Model& model) {
    std::vector<const Field*> out;
    const Field* identity = model.identity_field();
    // The identity goes in whatever its kind. The loop then skips it by name, since a second copy
    // would declare the same struct field twice.
    if (identity) out.push_back(identity);
    // The columns a list sorts and filters by.
    for (const auto& field : model.fields)
        if ((!identity || field.name != identity->name) && sortable_kind(strip_nullable(field.field_type).kind()))
            out.push_back(&field);
    return out;
}

namespace {

// Whether a view holds the field as borrowed text. Both the field types and the anchor test rely
// on it: if they disagreed, a view could declare `'a` without using it, which Rust rejects.
bool is_text(const Field& field) {
    const FieldType& inner = strip_nullable(field.field_type);
    return inner.is<FieldType::String>() || inner.is<FieldType::StringN>();
}

// Finds a name that `taken_by` does not claim by adding underscores: `__borrow`, then `__borrow_`,
// and so on. It ends because a model has finitely many names.
template <typename Names>
std::string fresh_ident(const Names& taken_by) {
    std::string name = "__borrow";
    while (taken_by(name)) name += "_";
    return name;
}

}  // namespace

// The name of the marker field a view needs when none of its fields borrows, or `nullopt` when a
// text field already uses `'a`. `except` names the identity, which a view owns even when it is
// text. So a view of a text id and a `u32` needs the marker, and one with a further text column
// does not.
std::optional<std::string> text_borrow_ident(const std::vector<const Field*>& selected,
                                             const std::optional<std::string>& except) {
    for (const Field* field : selected)
        if (is_text(*field) && (!except || field->name != *except)) return std::nullopt;
    return fresh_ident([&](const std::string& name) {
        for (const Field* field : selected)
            if (field->name == name) return true;
        return false;
    });
}

// Makes the same decision as `text_borrow_ident` from the selected fields, but picks a name that
// is free among `all`. The page view declares all fields of the model, so a name that is free only
// among the scan fields could clash there.
std::optional<std::string> scan_borrow_idents(const std::vector<Field>& all, const std::vector<const Field*>& selected,
                                              const std::optional<std::string>& except) {
    if (!text_borrow_ident(selected, except)) return std::nullopt;
    return fresh_ident([&](const std::string& name) {
        for (const auto& field : all)
            if (field.name == name) return true;
        return false;
    });
}

// The initializer of the slot field. The local is called `__slot` in either case, so a renamed
// field spells it out, as in `__slot_: __slot,`, while the usual name uses the shorthand.
std::string slot_field_init(const std::string& slot) { return slot == "__slot" ? "__slot," : slot + ": __slot,"; }

// Stands in for a field that `emit_field_decode` returns no expression for. A relation field gets
// the unit value; other types must implement `Default`.
std::string emit_default_value(const FieldType& type) {
    return type.is<FieldType::Relation>() ? "()" : "Default::default()";
}

namespace {

bool contains_field(const std::vector<const Field*>& fields, const std::string& name) {
    for (const Field* f : fields)
        if (f->name == name) return true;
    return false;
}

// The model's side of the shared scan and page reads: which columns a read
// gathers and how a row's views decode from them.
const char* kModelViews = R"rs(
impl brintdb_storage::views::ModelViews for $Model$Storage {
    type Columns = $Columns$;
    type Buffers = __$Model$Columns<brintdb_storage::BufferedFixedColumn, brintdb_storage::BufferedVariableColumn>;
    type ScanRef<'a> = $Scan$<'a>;
    type PageRef<'a> = $Page$<'a>;
    type Identity = $Id$;

    fn live_rows(&self) -> &brintdb_storage::LiveRows {
        &self.live_rows
    }

    // The model's columns gathered in bulk for the rows of one scan or page
    // read, in the holder the record decode reads too.
    fn gather(&self, rows: &[usize], columns: Option<&Self::Columns>, msg: &str) -> Self::Buffers {
        $gather_flags$
        __$Model$Columns { $inits$ }
    }

    // Called once per scanned row from the shared loop: inlined there, as
    // the loop's own body was (a plain hint leaves it a call).
    #[inline(always)]
    fn scan_view<'a>(
        __bufs: &'a Self::Buffers,
        __spos: usize,
        __slot: usize,
        __rows: &[usize],
        columns: &$Columns$,
    ) -> $Scan$<'a> {
        $scan_unused$
        $Scan$ { $slot_init$ $scan_field_inits$ $anchor$ }
    }

    // The scan view of every scan column, and the page's other columns.
    #[inline(always)]
    fn page_view<'a>(__bufs: &'a Self::Buffers, __pslot: usize, __rows: &[usize]) -> $Page$<'a> {
        let __s = Self::scan_view(__bufs, __pslot, 0, __rows, &$Columns$::ALL);
        $Page$ { $page_field_inits$ $page_anchor$ }
    }

    #[inline]
    fn scan_slot(view: &$Scan$<'_>) -> usize {
        view.$slot$
    }

    #[inline]
    fn view_identity<'v>(view: &'v $Scan$<'_>) -> &'v $Id$ {
        &view.$idf$
    }
}
)rs";

// What the gather reads its column choices from: `__c` for a scan column,
// `__all` for any other, `__rows` turning a choice into the rows to gather.
std::string gather_flags(const std::string& inits, const std::string& columns_type) {
    // Searches the generated initializers for the locals they mention and declares just those, so
    // the Rust code carries no unused bindings. If the identity is the sole column, neither is
    // mentioned and `columns` itself is discarded explicitly.
    const bool scan = inits.find("__c.") != std::string::npos, other = inits.find("__all") != std::string::npos;
    if (!scan && !other) return "let _ = columns;";
    std::string out = "let __rows = |__on| brintdb_storage::views::rows_if(rows, __on);\n";
    // `None` for `columns` means a full page read: the scan flags fall back to `ALL` and `__all`
    // turns true. With `Some`, the flags decide and the page-only columns stay unread.
    if (scan) out += "let __c = columns.copied().unwrap_or(" + columns_type + "::ALL);\n";
    if (other) out += "let __all = columns.is_none();\n";
    return out;
}

// One bulk gather per stored column of the model: the identity always, a
// scan column when `columns` names it or asks for every column, any other
// column only for a full page read.
std::string emit_view_gather(const Schema& schema, const Model& model, const std::vector<const Field*>& scans) {
    // Used without a null check: `emit_scan_views` returns early for a model without an identity.
    const Field* identity = model.identity_field();
    const auto columns = stored_columns(schema, model);
    std::string inits;
    // These record which kinds of column occur, since the holder's type has a parameter for each
    // kind and a kind without columns needs its marker.
    bool fixed = false, variable = false;
    for (const auto& column : columns) {
        const Field& field = *column.field;
        (column.fixed ? fixed : variable) = true;
        std::string rows = "rows";
        // For a scan field `age` this gives `__rows(__c.age)`, and for a page-only field
        // `__rows(__all)`. The identity keeps the plain `rows`, so no flag can switch it off.
        if (identity->name != field.name)
            rows = contains_field(scans, field.name) ? "__rows(__c." + field.name + ")" : std::string("__rows(__all)");
        inits += fmt::format("{0}: self.{0}.gather_buffered({1}).expect(msg),\n", column.ident(), rows);
    }
    // A model without columns of one kind keeps the holder's marker field.
    if (!fixed) inits += "__fixed: std::marker::PhantomData,\n";
    if (!variable) inits += "__variable: std::marker::PhantomData,\n";
    return inits;
}

// The type of a field in a view: the identity owned, other text borrowed.
std::string scan_view_field_type(const Schema& schema, const Field& field, bool is_identity) {
    // The identity stays owned because `view_identity` lends it as a reference to the identity
    // type, not as a borrowed `str`.
    if (is_identity) return column_type_tokens(schema, field.field_type);
    const bool optional = is_optional_type(field.field_type);
    if (is_text(field)) return optional ? "Option<&'a str>" : "&'a str";
    return emit_optional_type(schema, field.field_type, optional);
}

// The type of a field that is in the page but not in the scan. An inline string key takes its
// column type, as that is what is stored; other fields take the type of the model struct.
std::string page_only_field_type(const Schema& schema, const Model& model, const Field& field) {
    const bool optional = is_optional_type(field.field_type);
    std::string type = is_inline_str_key(schema, model, field) ? column_type_tokens(schema, field.field_type)
                                                               : field_rust_type(schema, field.field_type);
    return optional ? "Option<" + type + ">" : type;
}

// Gives nothing when a view has no anchor, so the templates can hold the placeholder in either
// case.
std::string anchor_init(const std::optional<std::string>& anchor) {
    return anchor ? *anchor + ": ::std::marker::PhantomData,\n" : std::string{};
}


// `{Model}ScanColumns`: which scan columns a page read loads.
std::string emit_scan_columns(const Model& model, const std::vector<const Field*>& scans) {
    // Both lists are built in one loop, so the struct and its `ALL` constant cannot drift apart.
    // For scan fields `id`, `age` and `name` the flags are `age` and `name`. The derived `Default`
    // sets each flag to false, which reads the identity alone.
    const Field* identity = model.identity_field();
    std::string decls, all;
    for (const Field* field : scans) {
        if (field == identity) continue;
        decls += fmt::format("pub {}: bool,\n", field->name);
        all += fmt::format("{}: true,\n", field->name);
    }
    return fill(R"rs(
/// The scan columns a `__with_page` call reads for its filter and order,
/// one flag per non-identity field of `$Scan$`; the identity is always
/// read.  Internal, like the views it selects for.
#[derive(Debug, Clone, Copy, Default)]
pub struct $Columns$ {
    $decls$
}

impl $Columns$ {
    /// Every scan column.
    pub const ALL: Self = Self { $all$ };
}
)rs",
                {{"Scan", model.name + "ScanRef"}, {"Columns", model.name + "ScanColumns"}, {"decls", decls}, {"all", all}});
}

// The views borrow from buffers that live only during the call, so they are passed to `f` and just
// its result `R` comes out. `R` cannot name the lifetime of the views, so the compiler stops a
// closure from returning one. `__with_scan` is the column form with `ALL`.
const char* kWithScan = R"rs(
/// `f` over the scan views of the selected rows that `keep` accepts.
pub fn __with_scan<R>(&self, sel: Option<Vec<usize>>, keep: impl Fn(&$Scan$<'_>) -> bool, f: impl FnOnce(&mut Vec<$Scan$<'_>>) -> R) -> R {
    self.__with_scan_columns(sel, &$Columns$::ALL, keep, f)
}

/// `__with_scan` reading only the scan columns named in `columns`.
pub fn __with_scan_columns<R>(&self, sel: Option<Vec<usize>>, columns: &$Columns$, keep: impl Fn(&$Scan$<'_>) -> bool, f: impl FnOnce(&mut Vec<$Scan$<'_>>) -> R) -> R {
    brintdb_storage::views::with_scan(self, sel, columns, keep, f)
}

/// `f` over one fully decoded page of the rows `keep` accepts, ranked by `order`.
#[allow(clippy::too_many_arguments)]
pub fn __with_page<R>(&self, sel: Option<Vec<usize>>, columns: &$Columns$, keep: impl Fn(&$Scan$<'_>) -> bool, order: impl Fn(&$Scan$<'_>, &$Scan$<'_>) -> std::cmp::Ordering, descending: bool, offset: usize, limit: usize, f: impl FnOnce(usize, &[$Page$<'_>]) -> R) -> R {
    brintdb_storage::with_page(self, sel, columns, keep, order, descending, offset, limit, f)
}

/// `f` over one fully decoded page of every live row, with no scan.
pub fn __with_fast_page<R>(&self, offset: usize, limit: usize, f: impl FnOnce(usize, &[$Page$<'_>]) -> R) -> R {
    brintdb_storage::views::with_fast_page(self, offset, limit, f)
}
)rs";

}  // namespace

// Returns two texts for different places: first the items that stand on their own (column flags,
// view types, trait impl, list model), then the methods, which take `&self` and belong inside the
// store's `impl`. Both are empty for a model without an identity.
std::pair<std::string, std::string> emit_scan_views(const EmitContext& ctx, const Model& model) {
    const Schema& schema = ctx.schema;
    const Field* identity = model.identity_field();
    if (!identity) return {};
    const std::optional<std::string> except = identity->name;
    const auto scans = scan_fields(model);
    // Underscores are added until no scan field has this name. The chosen name must then reach the
    // declaration, the initializer and `scan_slot` alike.
    std::string slot = "__slot";
    while (contains_field(scans, slot)) slot += "_";
    // The two anchors are separate because the structs hold different fields: each name must be
    // free in its own struct.
    const auto scan_anchor = text_borrow_ident(scans, except);
    const auto page_anchor = scan_borrow_idents(model.fields, scans, except);
    const std::string scan_type = model.name + "ScanRef", page_type = model.name + "PageRef";

    std::string scan_decls = fmt::format(
        "/// The scan buffer slot this view was decoded at — the only\n"
        "/// thing that survives the sort's reordering to say which physical\n"
        "/// row it came from.  Internal; this view is not `Serialize`.\n"
        "pub {}: usize,\n",
        slot);
    for (const Field* field : scans)
        scan_decls += fmt::format("pub {}: {},\n", field->name,
                                  scan_view_field_type(schema, *field, field->name == identity->name));
    if (scan_anchor)
        scan_decls += "/// Anchors `'a` for a view whose every field is fixed-size.\n"
                      "/// Zero-sized — the struct's layout is unchanged.\npub " +
                      *scan_anchor + ": ::std::marker::PhantomData<&'a ()>,\n";

    std::string page_decls;
    // Serde writes struct fields in the order they are declared, so this loop follows the model's
    // order. Putting the scan fields first would change the JSON of each row.
    for (const auto& field : model.fields) {
        const bool in_scan = contains_field(scans, field.name);
        // A field that is also in the scan must have the very type it has there, because
        // `page_view` moves it out of the scan view without a conversion.
        const std::string type = in_scan ? scan_view_field_type(schema, field, field.name == identity->name)
                                         : page_only_field_type(schema, model, field);
        // The serialization is told whether the field is an inline string key by the same test
        // that picks its type in `page_only_field_type`.
        const auto attrs = field_serialization_attrs(ctx, field, is_inline_str_key(schema, model, field));
        page_decls += fmt::format("{} pub {}: {},\n", attrs.second, field.name, type);
    }
    if (page_anchor)
        page_decls += "/// Anchors `'a` for a page view with no borrowing field.\n"
                      "/// `skip`ped, not merely zero-sized — `PhantomData` *does* implement\n"
                      "/// `Serialize` (as a unit, i.e. `null`), so without this it would add\n"
                      "/// a field to every row of every list response.\n#[serde(skip)]\npub " +
                      *page_anchor + ": ::std::marker::PhantomData<&'a ()>,\n";

    std::string items = emit_scan_columns(model, scans) + fill(R"rs(
#[doc = $scan_doc$]
#[derive(Debug, Clone)]
pub struct $Scan$<'a> {
    $scan_decls$
}

#[doc = $page_doc$]
#[derive(serde::Serialize)]
pub struct $Page$<'a> {
    $page_decls$
}
)rs",
                             {{"Scan", scan_type},
                              {"Page", page_type},
                              {"scan_decls", scan_decls},
                              {"page_decls", page_decls},
                              {"scan_doc", rust_string_literal(fmt::format(
                                               "Borrowed narrow scan view for `{}`: the id field plus "
                                               "every filterable/sortable column, with `string` fields borrowed from "
                                               "the buffered column span instead of copied into a `String`.  The list "
                                               "endpoint's whole filter/sort/paginate pipeline runs on these, inside "
                                               "the scan scope, so no scan row is ever allocated.  Internal — not a "
                                               "wire type, never exported, and never returned (it only appears behind "
                                               "a `&` in a closure argument).",
                                               model.name))},
                              {"page_doc", rust_string_literal(fmt::format(
                                               "Borrowed full-record page view for `{0}`: every field the "
                                               "model struct has, in the model's DECLARATION order, with `string` "
                                               "fields borrowed out of the buffered column span the scan already "
                                               "holds.  The list endpoint serializes its page from these instead of "
                                               "re-reading each page row through `get(id)` one positional column read "
                                               "per field.  It serializes byte-identically to `{0}`; that equality is "
                                               "its contract.  Internal: `Serialize` only, never `Deserialize` or an "
                                               "OpenAPI schema, never returned, never a type of the REST API, the "
                                               "TypeScript types or the OpenAPI document.",
                                               model.name))}});

    // Each field decoded from the gathered buffers in one expression; a
    // scan field of the page moves out of the page's scan view.
    const auto columns = stored_columns(schema, model);
    // Writes one `name: expression,` line of a struct literal. `position` names the local that
    // holds the row's place in the buffers, and `flag` the expression that says whether the column
    // was loaded. A page-only field has no flag, since a page read gathers with `columns` as
    // `None`.
    const auto decode = [&](const Field& field, const std::string& position, const std::optional<std::string>& flag) {
        const auto value = emit_field_decode(schema, columns, field, "__bufs", position, DecodeFrom::Buffer, flag,
                                             field.name == identity->name, "__rows");
        return field.name + ": " + value.value_or(emit_default_value(field.field_type)) + ",\n";
    };
    std::string scan_inits, page_inits;
    // The flags tested here must be the ones `gather` was given, or a view would decode a column
    // that was not loaded. `page_view` passes `ALL`, which matches a gather with `None`.
    for (const Field* field : scans) scan_inits += decode(*field, "__spos", "columns." + field->name);
    for (const auto& field : model.fields)
        page_inits += contains_field(scans, field.name) ? field.name + ": __s." + field.name + ",\n"
                                                        : decode(field, "__pslot", std::nullopt);
    // Kept in a local because `gather_flags` has to search exactly the text that goes into the
    // template.
    const std::string gather_inits = emit_view_gather(schema, model, scans);
    // If no scan field reads a flag, `scan_unused` discards the `columns` parameter, which the
    // trait's signature still demands.
    items += fill(kModelViews, {{"Model", model.name},
                                {"Scan", scan_type},
                                {"Page", page_type},
                                {"Columns", model.name + "ScanColumns"},
                                {"inits", gather_inits},
                                {"gather_flags", gather_flags(gather_inits, model.name + "ScanColumns")},
                                {"scan_unused", scan_inits.find("columns.") == std::string::npos ? "let _ = columns;" : ""},
                                {"slot_init", slot_field_init(slot)},
                                {"scan_field_inits", scan_inits},
                                {"anchor", anchor_init(scan_anchor)},
                                {"page_field_inits", page_inits},
                                {"page_anchor", anchor_init(page_anchor)},
                                {"slot", slot},
                                {"Id", identity_type(schema, model)},
                                {"idf", identity->name}});
    std::string methods = fill(kWithScan, {{"Scan", scan_type},
                                           {"Page", page_type},
                                           {"Columns", model.name + "ScanColumns"}});
    // One lookup method for each indexed field that a text filter can be parsed for; a model with
    // no such field adds nothing here.
    for (const Field* field : filterable_fields(model)) methods += emit_index_pushdown(schema, model, *field);
    // The list code adds to both results, its model side to the items and its read to the methods,
    // so the two must be emitted together.
    items += emit_list_model(ctx, model);
    methods += emit_list_read(model);
    return {items, methods};
}

}  // namespace brintdb::codegen::rust
