/*
 * Builds Rust source text for the equality lookups on a model's indexes. For each single-field
 * index, then each composite one, emit_secondary_indexes fills an IndexProbe with names,
 * parameters and key expressions, and emit_index_probe turns that into functions through text
 * templates. One `storage` flag runs through all of it: true yields the live finders, their shared
 * helpers and the snapshot forms, false only the snapshot forms and the unique-map helpers.
 * Candidate ids from an index are resolved to records through the generated type's own `get` or
 * `get_at`, and the snapshot and unique-map forms also compare the key computed from the record.
 */
#include <codegen/rust/index_emitter.hpp>

// The equality finders of a model's hash indexes: `find_by_{field}`,
// `get_by_{field}` for unique fields, `find_by_{a}_and_{b}` for composite
// indexes, and their snapshot-scoped `_at` forms. Which indexes exist is
// decided once, in index_keys; this file only reads them.

#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/rehydration_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

// Appends up to four functions for one index: live find, snapshot find, live get, snapshot get.
// The templates fix the closure names `__k`, `__id` and `__rec`, so expressions the caller puts in
// the probe must use them: `record_args` has to read from `__rec`.
std::string emit_index_probe(const IndexProbe& probe) {
    // Without a probe function of its own, a lookup goes straight to the index, as in
    // `self.age_index.get`.
    const std::string probe_fn = probe.probe_fn.empty() ? "self." + probe.index_field + ".get" : probe.probe_fn;
    // The key function's bare name is what follows the last colon: `UserStorage::__email_key`
    // gives `__email_key`. A path with no colon is kept whole, because npos + 1 wraps to 0. With a
    // stack key, `lookup_key` is empty and `lookup` wraps the probe in a `with_key` closure that
    // supplies `__k`; otherwise `lookup_key` declares `__k` as a local and `lookup` borrows it.
    // The two entries must change together.
    const SharedVars vars{{"Rec", probe.record_type},
                            {"index", probe.index_field},
                            {"K", probe.key_type},
                            {"find", probe.find_name},
                            {"find_at", probe.find_at_name},
                            {"params", probe.params},
                            {"key", probe.arg_key},
                            {"key_fn", probe.key_fn},
                            {"key_fn_name", probe.key_fn.substr(probe.key_fn.rfind(':') + 1)},
                            {"args", probe.args},
                            {"rec_args", probe.record_args},
                            {"get", probe.unique ? probe.unique->first : std::string{}},
                            {"get_at", probe.unique ? probe.unique->second : std::string{}},
                            {"lookup", probe.stack_key ? fmt::format("brintdb_storage::with_key({}, {}, |__k| {}(__k))",
                                                                     probe.stack_key->first, probe.stack_key->second,
                                                                     probe_fn)
                                                       : fmt::format("{}(&__k)", probe_fn)},
                            {"lookup_key", probe.stack_key ? std::string{}
                                                           : fmt::format("let __k = {}({});", probe.key_fn, probe.args)},
                            {"live_doc", rust_string_literal(fmt::format(
                                             "Index probe for {}: every live match for the argument(s). O(1) "
                                             "candidate lookup + newest-version resolution, not a scan.",
                                             probe.subject))},
                            {"at_doc", rust_string_literal(fmt::format(
                                           "Snapshot-scoped index probe for {}: O(1) candidate lookup, "
                                           "each resolved through `get_at` (the version live as of `snap`) and "
                                           "post-filtered so a candidate whose value changed after the snapshot is "
                                           "excluded.  Honest limit: a row whose value changed *away* between the "
                                           "snapshot and now is not in the (unversioned) index.",
                                           probe.subject))},
                            {"get_doc", rust_string_literal(fmt::format(
                                            "Unique index probe for {}: the at-most-one live match.",
                                            probe.subject))},
                            {"get_at_doc", rust_string_literal(fmt::format(
                                               "Snapshot-scoped unique index probe for {}: the "
                                               "at-most-one match as of `snap`.",
                                               probe.subject))}};
    // The key of the parameters, written once for the store and its reader:
    // the snapshot forms key each version they read back with it too.
    std::string out;
    // Key functions are defined only in the live output, while the snapshot forms below call them
    // by their full path in both outputs. Emitting them for the reader as well would define them a
    // second time.
    if (probe.live) {
        // A value keyed as it stands needs no key function of its own.
        if (probe.key_fn != "std::convert::identity")
            out += fill(R"rs(
fn $key_fn_name$($params$) -> $K$ {
    $key$
}
)rs",
                        vars);
        // `__read_live` comes from emit_secondary_indexes, which writes it once per model before
        // any probe that calls it.
        out += fill(R"rs(
#[doc = $live_doc$]
pub fn $find$(&self, $params$) -> Vec<$Rec$> {
    $lookup_key$
    self.__read_live($lookup$)
}
)rs",
                    vars);
    }
    out += fill(R"rs(
#[doc = $at_doc$]
pub fn $find_at$(&self, snap: &brintdb_storage::Snapshot, $params$) -> Vec<$Rec$> {
    brintdb_storage::finders::matches_at(&self.$index$, $key_fn$($args$), &|__id| self.get_at(snap, __id.clone()), |__rec| $key_fn$($rec_args$))
}
)rs",
                vars);
    // For an index that isn't unique, `get` and `get_at` are empty strings, so the templates below
    // would produce functions without names.
    if (!probe.unique) return out;
    // No holding map means that the first live candidate lookup needs no key comparison on the
    // record; unique fields served by an ordered index take this path.
    if (probe.live && probe.holding_map.empty()) {
        out += fill(R"rs(
#[doc = $get_doc$]
pub fn $get$(&self, $params$) -> Option<$Rec$> {
    $lookup_key$
    brintdb_storage::finders::live_one($lookup$, |__id| self.get(__id.clone()))
}
)rs",
                    vars);
    } else if (probe.live) {
        // A unique map's candidates are checked on the records the read
        // returns, so that no key is read twice.
        const std::string read = fmt::format(
            "brintdb_storage::finders::live_one_holding(self.{}.candidates({}), {}, |__id| self.get(__id.clone()), "
            "|__rec| {}({}))",
            probe.holding_map, probe.stack_key ? "__k" : "&__k", probe.stack_key ? "__k" : "&__k", probe.key_fn,
            probe.record_args);
        // The closure passed to `with_key` must enclose the whole read, since `__k` exists only
        // inside it and is used twice: to fetch the candidates and to compare with each record's
        // key.
        const std::string body = probe.stack_key ? fmt::format("brintdb_storage::with_key({}, {}, |__k| {})",
                                                               probe.stack_key->first, probe.stack_key->second, read)
                                                 : read;
        SharedVars with_body = vars;
        with_body.emplace_back("holding", body);
        out += fill(R"rs(
#[doc = $get_doc$]
pub fn $get$(&self, $params$) -> Option<$Rec$> {
    $lookup_key$
    $holding$
}
)rs",
                    with_body);
    }
    out += fill(R"rs(
#[doc = $get_at_doc$]
pub fn $get_at$(&self, snap: &brintdb_storage::Snapshot, $params$) -> Option<$Rec$> {
    brintdb_storage::finders::match_at(&self.$index$, $key_fn$($args$), &|__id| self.get_at(snap, __id.clone()), |__rec| $key_fn$($rec_args$))
}
)rs",
                vars);
    return out;
}

namespace {

// Normalizes the value first, then wraps it in the key expression, so the text passed on as
// `value` may be any Rust expression, such as a parameter name.
std::string field_key(const Schema& schema, const Field& field, const std::string& value) {
    return index_key_expr(schema, field.field_type, normalized_key_expr(field.field_type, value));
}

// The tag and displayed value of the keys that are one tag and the value's
// plain text: the probe builds those on the stack.
std::optional<std::pair<std::string, std::string>> stack_key(const Schema& schema, const Field& field,
                                                             const std::string& value) {
    using Kind = FieldType::Kind;
    switch (resolve_field_type(schema, field.field_type).kind()) {
        case Kind::String:
        case Kind::StringN: return std::pair{"'\\u{1}'", value};
        case Kind::Enum: return std::pair{"'\\u{1}'", value + ".__as_str()"};
        case Kind::U32:
        case Kind::U64:
        case Kind::I32:
        case Kind::I64: return std::pair{"'\\u{2}'", value};
        // A nullable type also ends here, as its wrapper isn't stripped; its key is built by the
        // key function into a local instead.
        default: return std::nullopt;
    }
}

}  // namespace

// Gives a stored record's field the same shape as a finder's argument, so that one key function
// serves both.
std::string finder_record_arg(const Schema& schema, const Field& field, const std::string& record) {
    return finder_value_arg(schema, field, record + "." + field.name);
}

// Text is borrowed and everything else cloned. With `__rec.name` as value, a string field gives
// `&__rec.name`, a nullable string `__rec.name.as_deref()`, and an integer field
// `__rec.name.clone()`.
std::string finder_value_arg(const Schema& schema, const Field& field, const std::string& value) {
    const FieldType resolved = resolve_field_type(schema, field.field_type);
    const FieldType& inner = strip_nullable(resolved);
    if (inner.is<FieldType::String>() || inner.is<FieldType::StringN>())
        return resolved.is<FieldType::Nullable>() ? value + ".as_deref()" : "&" + value;
    // Cloning leaves the record intact, which matters because the finders read it through a
    // closure and return it afterwards.
    return value + ".clone()";
}

// The emitted helper hands the index a closure that reads the key back from a candidate's live
// row, and a missing row gives `None`. `storage` selects where columns come from: a borrowed view
// built by `__columns`, or the `columns` member. The test for a model without identity matters
// only to direct callers, as emit_secondary_indexes returns before reaching this function for such
// a model.
std::string emit_unique_map_probes(const Schema& schema, const Model& model, bool storage) {
    std::string out;
    for (const Field* field : unique_map_fields(model))
        out += fill(R"rs(
/// The ids the `$f$` index holds under `key`, each one whose live row holds
/// the key: the index keeps of most keys only their hash, which another key
/// may share.
fn __$f$_ids(&self, key: &(impl AsRef<str> + ?Sized)) -> Option<brintdb_storage::UniqueIds<'_, $Id$>> {
    let __c = $columns$;
    self.$f$_index.get(key, |__id| self.id_to_row.get(__id, $ids$).map(|__row| __c.__$f$_key(__row)))
}
)rs",
                    {{"f", field->name},
                     {"Id", identity_type(schema, model)},
                     {"columns", storage ? "self.__columns(brintdb_storage::Borrowed)" : "&self.columns"},
                     {"ids", storage || !model.has_identity() ? row_id_reader(model, "self", true) : "__c"}});
    return out;
}

std::string emit_secondary_indexes(const Schema& schema, const Model& model, bool storage) {
    // Every finder resolves ids to records, so a model without an identity gets no finders at all.
    if (!model.has_identity()) return {};
    std::string out = emit_unique_map_probes(schema, model, storage);
    // The live finders' one read of their candidates.
    if (storage && !(indexed_fields(model).empty() && composite_indexes(model).empty()))
        out += fill(R"rs(
/// The live records of the ids an index holds under a key (`None`: no entry), in the index's order.
fn __read_live(&self, ids: Option<impl IntoIterator<Item: brintdb_storage::IdRef<$Id$>>>) -> Vec<$Model$> {
    brintdb_storage::finders::read_live(
        ids,
        &brintdb_storage::views::LiveIds(&self.id_to_row, &self.tombstones, self),
        |__id| self.get(__id.clone()),
        |__rows| self.__read_rows(__rows),
    )
}
)rs",
                    {{"Id", identity_type(schema, model)}, {"Model", model.name}});
    for (const Field* field : indexed_fields(model)) {
        IndexProbe probe;
        probe.record_type = model.name;
        probe.find_name = "find_by_" + field->name;
        probe.find_at_name = probe.find_name + "_at";
        probe.params = "value: " + finder_arg_type(schema, *field);
        // An ordered index, where the field has one, serves equality too and replaces the hash
        // index. The dereference of `ordered_key_type` relies on has_ordered_index being true only
        // for types that have such a key. Stack key, probe function and holding map stay unset
        // here, so the key is built as a local.
        if (has_ordered_index(model, *field)) {
            probe.index_field = field->name + "_ordered";
            probe.key_type = *ordered_key_type(field->field_type);
            probe.arg_key = ordered_key_expr(field->field_type, "value");
        } else {
            probe.index_field = field->name + "_index";
            probe.arg_key = field_key(schema, *field, "value");
            probe.stack_key = stack_key(schema, *field, "value");
            // A unique field `email` looks up through `__email_ids`, which filters out ids that
            // merely share a hash, while its `get_by_email` takes raw candidates from
            // `email_index` and checks the records itself. The call compiles only if
            // unique_map_fields lists the field.
            if (field->unique) {
                probe.probe_fn = "self.__" + field->name + "_ids";
                probe.holding_map = probe.index_field;
            }
        }
        probe.key_fn = index_key_fn(model, *field, model.name + "Storage");
        // Must match the parameter name in `params` and the name used in `arg_key`, which becomes
        // the key function's body.
        probe.args = "value";
        probe.record_args = finder_record_arg(schema, *field, "__rec");
        probe.live = storage;
        if (field->unique) probe.unique = std::pair{"get_by_" + field->name, "get_by_" + field->name + "_at"};
        probe.subject = fmt::format("`{}`.`{}`", model.name, field->name);
        out += emit_index_probe(probe);
    }
    // Field order in the index fixes the order of names, parameters and key parts alike. Fields
    // `city` and `age` give `find_by_city_and_age`, arguments `city, age` and record arguments
    // read from `__rec` in that order; a mismatch would pair values with the wrong parameters.
    for (const auto& index : composite_indexes(model)) {
        IndexProbe probe;
        std::string names, listed;
        std::vector<std::string> arg_parts;
        for (const Field* field : index.fields) {
            names += (names.empty() ? "" : "_and_") + field->name;
            listed += (listed.empty() ? "" : ", ") + field->name;
            probe.params += (probe.params.empty() ? "" : ", ") + field->name + ": " + finder_arg_type(schema, *field);
            arg_parts.push_back(field_key(schema, *field, field->name));
            probe.args += (probe.args.empty() ? "" : ", ") + field->name;
            probe.record_args += (probe.record_args.empty() ? "" : ", ") + finder_record_arg(schema, *field, "__rec");
        }
        probe.record_type = model.name;
        probe.index_field = index.ident;
        probe.find_name = "find_by_" + names;
        probe.find_at_name = probe.find_name + "_at";
        // Neither `unique` nor a stack key is set for a composite, so it gets find forms only, and
        // its joined key is always built by the key function.
        probe.arg_key = emit_composite_key(arg_parts);
        probe.key_fn = fmt::format("{}Storage::__{}_key", model.name, probe.index_field);
        probe.live = storage;
        probe.subject = fmt::format("`{}` composite ({})", model.name, listed);
        out += emit_index_probe(probe);
    }
    return out;
}

}  // namespace brintdb::codegen::rust
