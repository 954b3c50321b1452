// The read side of a model store: `read_at`, `get`, `row_count`, `snapshot`,
// `all`, the ordered range finders, `export_live_indices`, `reader`, the
// read-only `{Model}StorageReader` that shares the store's maps by clones,
// and the `__{Model}Columns` bundle whose one record decode serves them all.

#include <codegen/rust/storage_reads_emitter.hpp>

#include <codegen/rust/field_decode.hpp>
#include <codegen/rust/index_emitter.hpp>
#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/rehydration_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/snapshot_reads_emitter.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace brintdb::codegen::rust {

namespace {

// The kind of a stored, required identity, whose value is the id map's key
// itself; nothing for any other model.
std::optional<FieldType::Kind> stored_identity_kind(const Schema& schema, const Model& model) {
    const Field* identity = model.identity_field();
    if (!identity || is_optional_type(identity->field_type)) return std::nullopt;
    if (!find_column(stored_columns(schema, model), *identity)) return std::nullopt;
    return resolve_field_type(schema, identity->field_type).kind();
}

bool is_integer_kind(FieldType::Kind kind) {
    switch (kind) {
        case FieldType::Kind::U32:
        case FieldType::Kind::U64:
        case FieldType::Kind::I32:
        case FieldType::Kind::I64:
            return true;
        default:
            return false;
    }
}

// Whether the store's point read can take the id from its caller instead of
// its column: an integer or uuid identity.
bool reads_known_id(const Schema& schema, const Model& model) {
    const auto kind = stored_identity_kind(schema, model);
    return kind && (is_integer_kind(*kind) || *kind == FieldType::Kind::Uuid);
}

}  // namespace

namespace {

// The bundle's type parameters: the holder of the fixed columns' values and
// of the variable ones'. A model without columns of one kind keeps its
// parameter through a marker field, so that every bundle reads the same.
const char* const kFixedMarker = "__fixed: std::marker::PhantomData<F>,\n";
const char* const kVariableMarker = "__variable: std::marker::PhantomData<V>,\n";

bool has_kind(const std::vector<StoredColumn>& columns, bool fixed) {
    return std::any_of(columns.begin(), columns.end(), [&](const StoredColumn& c) { return c.fixed == fixed; });
}

// Whether the point read warms every column before it reads: with one column
// there is no miss to overlap.
bool prefetches(const std::vector<StoredColumn>& columns) { return columns.size() > 1; }

// Whether a read by id starts loading the row where the id map guesses it
// lies (`IdMap::likely_row`): an integer identity, whose ids take the map's
// array, and more than one column to load.
bool guesses_row(const Schema& schema, const Model& model) {
    const auto kind = stored_identity_kind(schema, model);
    return kind && is_integer_kind(*kind) && prefetches(stored_columns(schema, model));
}

// `record`'s arguments after the row: the caller's id, where it can give one.
std::string known_id_arg(bool known_id, const std::string& id) { return known_id ? ", " + id : ""; }

// The field inits of the store's bundle, each column turned into a holder
// by `holders`.
std::string column_holders(const Schema& schema, const Model& model) {
    const auto columns = stored_columns(schema, model);
    std::string out;
    for (const auto& column : columns)
        out += fmt::format("{0}: holders.{1}(&self.{0}),\n", column.ident(), column.fixed ? "fixed" : "variable");
    if (!has_kind(columns, true)) out += "__fixed: std::marker::PhantomData,\n";
    if (!has_kind(columns, false)) out += "__variable: std::marker::PhantomData,\n";
    return out;
}

}  // namespace

std::string emit_record_columns(const Schema& schema, const Model& model) {
    const Field* identity = model.identity_field();
    const auto columns = stored_columns(schema, model);
    const bool known_id = reads_known_id(schema, model);
    std::string fields, entries, values;
    for (const auto& column : columns) {
        fields += column.ident() + ": " + (column.fixed ? "F" : "V") + ",\n";
        const std::string ask = "self." + column.ident() + ".prefetch(row_index);";
        entries += known_id && identity && column.field == identity ? "if !known_id { " + ask + " }\n" : ask + "\n";
        if (!column.fixed) values += "self." + column.ident() + ".prefetch_value(row_index);\n";
    }
    if (!has_kind(columns, true)) {
        fields += kFixedMarker;
    }
    if (!has_kind(columns, false)) {
        fields += kVariableMarker;
    }
    std::string inits, id_fn;
    for (const auto& field : model.fields) {
        const bool is_identity = identity && identity->name == field.name;
        auto value =
            emit_field_decode(schema, columns, field, "self", "row_index", DecodeFrom::Holder, std::nullopt, is_identity);
        if (!value) {
            inits += field.name + ": " + (field.field_type.as_relation() ? "()" : "Default::default()") + ",\n";
            continue;
        }
        if (is_identity) {
            // The id alone: what confirms a hashed id's row in the id map.
            // Bound by the one kind of column the id is read from.
            const bool fixed = std::any_of(columns.begin(), columns.end(),
                                           [&](const StoredColumn& c) { return c.field == identity && c.fixed; });
            id_fn = fill(R"rs(
impl<$params$> brintdb_storage::RowIds<$Id$> for __$Model$Columns<F, V> {
    fn id_of_row(&self, row_index: usize) -> $Id$ {
        $value$
    }
}
)rs",
                         {{"Id", identity_type(schema, model)},
                          {"Model", model.name},
                          {"params", fixed ? "F: brintdb_storage::FixedReads, V" : "F, V: brintdb_storage::VariableReads"},
                          {"value", *value}});
            value = "self.id_of_row(row_index)";
        }
        // The identity is read only when no id was given.
        if (known_id && is_identity) value = "__known_id.unwrap_or_else(|| " + *value + ")";
        inits += field.name + ": " + *value + ",\n";
    }
    // The key each unique map files a row under, read from its column alone:
    // what the map's probes check their candidates against.
    std::string keys;
    for (const Field* field : unique_map_fields(model)) {
        const auto value =
            emit_field_decode(schema, columns, *field, "self", "row_index", DecodeFrom::Holder, std::nullopt, false);
        if (!value) continue;
        keys += fill(R"rs(
/// The key the `$f$` index files the row at `row_index` under.
#[inline]
fn __$f$_key(&self, row_index: usize) -> brintdb_storage::IndexKey {
    let __v = $value$;
    $Model$Storage::__$f$_index_key($arg$)
}
)rs",
                     {{"f", field->name},
                      {"value", *value},
                      {"Model", model.name},
                      {"arg", finder_value_arg(schema, *field, "__v")}});
    }
    // A variable-width value lies where its entry says: once the entries'
    // loads are under way, ask for the values too, so that their misses
    // overlap the fixed columns' reads rather than follow them. A store
    // with range finders asks for the two apart as well (`__read_found`).
    const bool apart = !ordered_indexed_fields(model).empty();
    const std::string values_fn = values.empty() || !apart ? std::string{} : fill(R"rs(
/// Starts loading the variable values of `row_index`, each where its entry
/// says: `prefetch` asks for them once the entries are on their way, a read
/// of many rows a few rows after it asked for the entries.
#[inline(always)]
fn prefetch_values(&self, row_index: usize) {
    $values$
}
)rs",
                                                                                   {{"values", values}});
    const std::string entries_fn = !apart ? std::string{} : fill(R"rs(
/// The fixed values and the variable entries of `prefetch`.
#[inline(always)]
fn prefetch_entries(&self, row_index: usize$known$) {
    $entries$
}
)rs",
                                                                  {{"known", known_id ? ", known_id: bool" : ""},
                                                                   {"entries", entries}});
    std::string body = entries + values;
    if (apart)
        body = "self.prefetch_entries(row_index" + std::string(known_id ? ", known_id" : "") + ");\n" +
               (values.empty() ? "" : "self.prefetch_values(row_index);\n");
    const std::string prefetch_fn =
        prefetches(columns) ? fill(R"rs(
/// Starts loading every value of `row_index`, so that the misses overlap.
#[inline(always)]
fn prefetch(&self, row_index: usize$known$) {
    $body$
}
$entries_fn$
$values_fn$
)rs",
                                   {{"known", known_id ? ", known_id: bool" : ""},
                                    {"body", body},
                                    {"entries_fn", entries_fn},
                                    {"values_fn", values_fn}})
                            : std::string{};
    return fill(R"rs(
/// The columns of `$Model$` in one holder: the store's own, a reader handle's
/// or buffers of gathered rows. Every read of a whole record decodes through
/// `record`, whichever holder it reads. Public only as the gathered buffers
/// of the store's scan and page reads.
#[doc(hidden)]
pub struct __$Model$Columns<F, V> {
    $fields$
}

impl<F: brintdb_storage::FixedReads, V: brintdb_storage::VariableReads> __$Model$Columns<F, V> {
    $prefetch_fn$
    /// The record at `row_index`$known_doc$.
    #[inline(always)]
    fn record(&self, row_index: usize$known_param$) -> $Model$ {
        $Model$ {
            $inits$
        }
    }
    $keys$
}
$id_fn$
)rs",
                {{"Model", model.name},
                 {"fields", fields},
                 {"id_fn", id_fn},
                 {"prefetch_fn", prefetch_fn},
                 {"known_doc", known_id ? ", given its id when the caller has it from the id map" : ""},
                 {"known_param", known_id ? ", __known_id: Option<" + identity_type(schema, model) + ">" : ""},
                 {"inits", inits},
                 {"keys", keys}});
}

std::string emit_read_at_body(const Schema& schema, const Model& model, bool prefetch, bool known_id) {
    const auto columns = stored_columns(schema, model);
    const bool model_known = reads_known_id(schema, model);
    std::string out = "let __c = self.__columns(brintdb_storage::Borrowed);\n";
    if (prefetch && prefetches(columns))
        out += "__c.prefetch(row_index" + known_id_arg(model_known, known_id ? "__known_id.is_some()" : "false") + ");\n";
    return out + "self.tombstones.is_live(row_index).then(|| __c.record(row_index" +
           known_id_arg(model_known, known_id ? "__known_id" : "None") + "))\n";
}

namespace {

// The start of a read by id: a row misses the cache in every column, and the
// id map's slot misses too; asked for where the row most likely lies, the
// row's misses overlap the slot's instead of following it. A wrong guess
// costs only the loads.
const char* const kGuessedRowLoads = R"rs(
if let Some(__likely) = self.id_to_row.likely_row(&id) {
    self.__columns(brintdb_storage::Borrowed).prefetch(__likely, true);
    self.tombstones.prefetch(__likely);
}
)rs";

}  // namespace

namespace {

// `__read_found`: the records of ids a finder found with their live rows,
// read straight from the store's columns with the rows ahead loading.
std::string emit_read_found(const Schema& schema, const Model& model) {
    const auto columns = stored_columns(schema, model);
    const bool known_id = reads_known_id(schema, model);
    const bool values = std::any_of(columns.begin(), columns.end(), [](const StoredColumn& c) { return !c.fixed; });
    const bool prefetch = prefetches(columns);
    return fill(R"rs(
/// The records of ids found with their live rows, in their order
/// (`brintdb_storage::finders::read_found`).
fn __read_found(&self, found: Vec<($Id$, usize)>) -> Vec<$Model$> {
    let __c = self.__columns(brintdb_storage::Borrowed);
    brintdb_storage::finders::read_found(
        found,
        |__rows| self.__read_rows(__rows),
        |$row$| $entries$,
        |$values_row$| $values$,
        |$id$, __row| __c.record(__row$known$),
    )
}
)rs",
                {{"Model", model.name},
                 {"Id", identity_type(schema, model)},
                 {"row", prefetch ? "__row" : "_"},
                 {"entries", prefetch ? "__c.prefetch_entries(__row" + std::string(known_id ? ", true" : "") + ")" : "{}"},
                 {"values_row", prefetch && values ? "__row" : "_"},
                 {"values", prefetch && values ? "__c.prefetch_values(__row)" : "{}"},
                 {"id", known_id ? "__id" : "_"},
                 {"known", known_id ? ", Some(__id)" : ""}});
}

}  // namespace

std::string emit_storage_reads(const Schema& schema, const Model& model) {
    const std::string id = identity_type(schema, model);
    // A read by id already holds the id the row's column stores: one column
    // (a cache and TLB miss at a random row) fewer.
    const bool known_id = reads_known_id(schema, model);
    const std::string read_row =
        known_id ? fill(R"rs(
/// `read_at`, given the row's id when the caller has it from the id map.
#[inline]
fn __read_row(&self, row_index: usize, __known_id: Option<$Id$>) -> Option<$Model$> {
    $body$
}
)rs",
                        {{"Model", model.name}, {"Id", id}, {"body", emit_read_at_body(schema, model, true, true)}})
                 : std::string{};
    const std::string guess = guesses_row(schema, model) ? kGuessedRowLoads : "";
    const std::string read_found = known_id ? "self.__read_row(row_index, Some(id))" : "self.read_at(row_index)";
    return fill(R"rs(
/// Materialises the record at a physical row, or nothing if the row is
/// tombstoned: the shared read path of `get`, `get_at` and `all_at`. Public so
/// that the change-feed handler can turn a (model, row) signal into a record.
pub fn read_at(&self, row_index: usize) -> Option<$Model$> {
    $read_at$
}

pub fn get(&self, id: $Id$) -> Option<$Model$> {
    $guess$
    let row_index = self.id_to_row.get(&id, $ids$)?;
    $get$
}
$read_row$
/// Physically committed rows: the snapshot watermark. Row indexes are stable
/// for life, so this count fully defines a read view.
pub fn row_count(&self) -> usize {
    self.row_count
}

/// A read snapshot at the current committed row count; rows appended later
/// are invisible to accessors given it.
pub fn snapshot(&self) -> brintdb_storage::Snapshot {
    brintdb_storage::Snapshot::new(self.row_count)
}

$snapshot_reads$

/// Every live record, in the id map's (unspecified) order; the reverse
/// relation traversals filter it by a foreign key.
pub fn all(&self) -> Vec<$Model$> {
    let rows: Vec<usize> = self.id_to_row.values().filter(|&__row| self.tombstones.is_live(__row)).collect();
    self.__read_rows(rows)
}

/// The records at `rows`, in their order; every row must be live.
fn __read_rows(&self, rows: Vec<usize>) -> Vec<$Model$> {
    if rows.len() < brintdb_storage::views::GATHERED_ROWS {
        return rows.into_iter().filter_map(|__row| $read_one$).collect();
    }
    let __c = self.__columns(brintdb_storage::Gathered(&rows));
    (0..rows.len()).map(|__pos| __c.record(__pos$none$)).collect()
}

$read_found$
/// The store's columns, each in the holder `holders` makes.
#[inline(always)]
fn __columns<'a, H: brintdb_storage::ColumnHolders<'a>>(&'a self, $holders$: H) -> __$Model$Columns<H::Fixed, H::Variable> {
    __$Model$Columns {
        $columns$
    }
}
)rs",
                {{"Model", model.name},
                 {"Id", id},
                 {"holders", stored_columns(schema, model).empty() ? "_holders" : "holders"},
                 {"columns", column_holders(schema, model)},
                 {"read_at", known_id ? "self.__read_row(row_index, None)" : emit_read_at_body(schema, model, true)},
                 {"get", read_found},
                 {"guess", guess},
                 {"read_row", read_row},
                 {"read_one", known_id ? "self.__read_row(__row, None)" : "self.read_at(__row)"},
                 {"none", known_id_arg(known_id, "None")},
                 {"ids", row_id_reader(model, "self", true)},
                 {"snapshot_reads",
                  emit_snapshot_reads(id, model.name, model.has_identity(), row_id_reader(model, "self", true), guess,
                                      read_found)},
                 {"read_found", ordered_indexed_fields(model).empty() ? std::string{} : emit_read_found(schema, model)}});
}

std::string emit_range_finders(const Schema&, const Model& model) {
    std::string out;
    for (const Field* field : ordered_indexed_fields(model)) {
        const std::string key = *ordered_key_type(field->field_type);
        const std::string arg = field->field_type.is<FieldType::F64>() ? "f64" : key;
        // Bounds that are the index's keys already go in as they are.
        const std::string okey = ordered_key_expr(field->field_type, "__v");
        const bool same = okey == "__v" && arg == key;
        const std::string bounds =
            same ? std::string{}
                 : fill("let __lo_v: Option<$Key$> = min.map(|__v| $okey$);\n"
                        "let __hi_v: Option<$Key$> = max.map(|__v| $okey$);\n",
                        {{"Key", key}, {"okey", okey}});
        out += fill(R"rs(
#[doc = "Ordered-index range + top-N over `$Model$`.`$field$`: live records with the field in `[min, max]` (inclusive; `None` = unbounded), ordered by the field (descending if `descending`), capped at `limit` (`None` = all).  O(matches) via the BTreeMap, not a scan."]
pub fn find_by_$field$_range(&self, min: Option<$Arg$>, max: Option<$Arg$>, descending: bool, limit: Option<usize>) -> Vec<$Model$> {
    $bounds$
    // The ids with their live rows first, then the records.
    let __found = $rows$;
    self.__read_found(__found)
}
)rs",
                    {{"field", field->name},
                     {"Model", model.name},
                     {"Arg", arg},
                     {"bounds", bounds},
                     {"rows", fill("brintdb_storage::views::ordered_range_found(&self.$field$_ordered, $lo$, $hi$, "
                                   "descending, limit, brintdb_storage::views::LiveIds(&self.id_to_row, "
                                   "&self.tombstones, $ids$))",
                                   {{"field", field->name},
                                    {"ids", row_id_reader(model, "self", true)},
                                    {"lo", same ? "min" : "__lo_v"},
                                    {"hi", same ? "max" : "__hi_v"}})}});
    }
    return out;
}

std::string emit_export_live_indices(const Schema&, const Model&, const std::string& exports) {
    if (exports.empty()) return {};
    return R"rs(
/// The live rows in ascending physical order, for the columnar export. On an
/// insert-only table this is the dense prefix `[0, n)`, which lets the export
/// take its zero-copy path; the order is the same for every call of a batch.
pub fn export_live_indices(&self) -> Vec<usize> {
    self.live_rows.to_vec()
}
)rs" + exports;
}

std::string emit_reader_method(const Schema&, const Model& model) {
    std::string inits = "id_to_row: self.id_to_row.clone(),\n";
    if (model.has_identity()) inits += "id_versions: self.id_versions.clone(),\n";
    inits += "columns: self.__columns(brintdb_storage::Readers),\n";
    for (const Field* field : hash_indexed_fields(model))
        inits += field->name + "_index: self." + field->name + "_index.clone(),\n";
    for (const Field* field : ordered_indexed_fields(model))
        inits += field->name + "_ordered: self." + field->name + "_ordered.clone(),\n";
    for (const auto& index : composite_indexes(model)) inits += index.ident + ": self." + index.ident + ".clone(),\n";
    inits += "tombstones: self.tombstones.reader().expect(\"Failed to open tombstones reader\"),\n";
    return fill(R"rs(
/// Opens a read-only handle that shares this storage's files through its own
/// descriptors and reads the committed prefix without locks, never blocking
/// the single writer. Pair it with a `DatabaseSnapshot` taken on the writer
/// for a view consistent across models.
pub fn reader(&self) -> $Model$StorageReader {
    $Model$StorageReader {
        $inits$
    }
}
)rs",
                {{"Model", model.name}, {"inits", inits}});
}

std::string emit_storage_reader(const Schema& schema, const Model& model) {
    const std::string id = identity_type(schema, model);
    std::string fields = "id_to_row: " + id_to_row_type(id) + ",\n";
    if (model.has_identity()) fields += "id_versions: " + id_versions_type(id) + ",\n";
    fields += "columns: __" + model.name +
              "Columns<brintdb_storage::FixedColumnReader, brintdb_storage::VariableColumnReader>,\n";
    for (const Field* field : hash_indexed_fields(model))
        fields += field->name + "_index: " + hash_index_type(id, field->unique) + ",\n";
    for (const Field* field : ordered_indexed_fields(model))
        fields += field->name + "_ordered: " + ordered_index_type(*ordered_key_type(field->field_type), id) + ",\n";
    for (const auto& index : composite_indexes(model))
        fields += index.ident + ": " + hash_index_type(id, false) + ",\n";
    fields += "tombstones: brintdb_storage::TombstonesReader,\n";
    const std::string read_at = "self.tombstones.is_live(row_index).then(|| self.columns.record(row_index" +
                                known_id_arg(reads_known_id(schema, model), "None") + "))\n";
    return emit_record_columns(schema, model) + fill(R"rs(
/// Read-only, lock-free reader handle for $Model$ storage
pub struct $Model$StorageReader {
    $fields$
}

impl $Model$StorageReader {
    /// The same shared read path as the writer storage's, through the reader columns.
    pub fn read_at(&self, row_index: usize) -> Option<$Model$> {
        $body$
    }

    $snapshot_reads$

    $finders$
}
)rs",
                {{"Model", model.name},
                 {"fields", fields},
                 {"body", read_at},
                 {"snapshot_reads",
                  emit_snapshot_reads(id, model.name, model.has_identity(), row_id_reader(model, "self", false))},
                 {"finders", emit_secondary_indexes(schema, model, false)}});
}

}  // namespace brintdb::codegen::rust
