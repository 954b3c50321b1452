// `{Model}Storage::insert`, `update` and `delete`: every write appends one
// whole row version (log record first, then the columns, the tombstone byte
// last) and then brings the identity maps and the indexes up to date.

#include <codegen/rust/storage_writes_emitter.hpp>

#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/record_json.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/value_codec.hpp>

#include <validation/unicode.hpp>

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/common_items_emitter.hpp>
#include <codegen/rust/create_checks_emitter.hpp>
#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/rehydration_emitter.hpp>
#include <codegen/rust/index_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/storage_reads_emitter.hpp>
#include <codegen/rust/timestamp_checks.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

// Refuses a value of a unique field that another identity holds; an
// identity's own entry never refuses it, so a live id that is written again
// supersedes its own version.
std::string emit_storage_unique_check(const Schema& schema, const Field& field_ref, const Model& model) {
    // The generated line returns from the enclosing function, so it has to be spliced into one
    // whose error type is `ValidationError`, with `record` and `self` in scope.
    const Field* field = &field_ref;
    // A field that is not unique yields no text, which lets callers pass every indexed field
    // without filtering first.
    if (!field->unique) return {};
    // The key comes from the same key function that `emit_index_list` files entries under, there
    // over `r` and here over `record`. If the two differed, the probe would miss an existing
    // holder and let a duplicate through.
    const std::string key =
        fmt::format("&{}({})", index_key_fn(model, *field, "Self"), finder_record_arg(schema, *field, "record"));
    // A field has either an ordered index, stored as `{field}_ordered` and probed with `get`, or a
    // hash index with its own probe text. The suffix must agree with the one `emit_index_list`
    // uses.
    const std::string probe = has_ordered_index(model, *field) ? "self." + field->name + "_ordered.get(" + key + ")"
                                                               : hash_index_probe(*field, "self", key);
    // The record's own id is passed along so that its earlier version does not count as a holder.
    // This dereferences `identity_field()`, so the model must have an identity;
    // `emit_unique_insert_checks` returns early for one that has none.
    return fmt::format(
        "if brintdb_storage::finders::held_by_other({0}, &{3}) {{ "
        "return Err(ValidationError::Unique {{ model: {1}, field: {2} }}); }}\n",
        probe, rust_string_literal(model.name), rust_string_literal(field->name),
        "record." + model.identity_field()->name);
}

// A bounded string longer than its slot cannot be stored; refusing it here,
// before the log append, keeps a bad value from tearing a row that every
// later open would try to redo.
std::string emit_slot_capacity_checks(const Schema& schema, const Model& model) {
    std::string out;
    for (const auto& field : model.fields) {
        const FieldType stored = resolve_field_type(schema, field.field_type);
        const auto spec = parser::ast::inline_string_spec(stored);
        // Both conditions are needed: the type must be a bounded string, and the field must have a
        // column of its own, since otherwise there is no slot to overflow.
        if (!spec || !has_column(schema, field.field_type)) continue;
        // The `utf8` constraint takes part in sizing the slot, so the limit compared here is the
        // slot's capacity and not simply the declared character count.
        const InlineSlot slot = inline_slot(spec->chars, spec->exact, field.has_constraint("utf8"));
        const auto check = [&](const std::string& value) {
            return fmt::format("__brintdb_fits_slot({}, {}, {}, {})?;", rust_string_literal(model.name),
                               rust_string_literal(field.name), value, slot.capacity);
        };
        // An absent optional value has nothing to measure and passes. Inside the `if let`, `__s`
        // is already a reference, whereas the plain field below needs its own `&`.
        if (is_optional_type(field.field_type)) {
            out += fmt::format("if let Some(__s) = &record.{} {{ {} }}\n", field.name, check("__s"));
        } else {
            out += check("&record." + field.name) + "\n";
        }
    }
    return out;
}

// Joins the checks of all indexed fields. Each one returns at the first conflict, so with two
// clashing fields the error names the one that comes first in `indexed_fields`.
std::string emit_unique_insert_checks(const Schema& schema, const Model& model) {
    std::string out;
    if (!model.has_identity()) return out;
    for (const Field* field : indexed_fields(model)) out += emit_storage_unique_check(schema, *field, model);
    return out;
}

// Needs `__record_json` in scope, so the text of `emit_record_json` has to come before it. It also
// has to run before `row_count` is raised, because the count at that moment is the index of the
// row being appended.
std::string emit_wal_append(const Model& model, bool deleted, bool buffered) {
    // The payload is eight bytes of little-endian row index, one byte for the deleted flag, then
    // the JSON from offset 9 to the end. Deleting into row 5 gives 05, seven zero bytes, 01 and
    // the JSON. Whatever decodes log records relies on this layout, so a change here has to be
    // made there too.
    return fmt::format(R"rs(
let mut __wal_payload = Vec::new();
__wal_payload.extend_from_slice(&(self.row_count as u64).to_le_bytes());
__wal_payload.push({});
__wal_payload.extend_from_slice(&__record_json);
self.wal.{}(&brintdb_wal::WalEntry::raw({}, __wal_payload)).expect("Failed to write WAL record");
)rs",
                       deleted ? "1u8" : "0u8", buffered ? "write_buffered" : "write", rust_string_literal(model.name));
}

// The text passes `self` on as it is, so it belongs in a method that holds the storage by mutable
// reference. `emit_write_helpers` and the `published` method of `emit_store_writes_impl` both
// splice it in.
std::string emit_checkpoint_trigger() {
    return "brintdb_storage::maintain::count_write(self);\n";
}

// Serializes the binding named `record` at the point where the text is placed, so it must follow
// the prelude; placed earlier, the log would hold timestamps that were not yet floored. The
// `.expect` has the form that `without_expects` can turn into `?`.
std::string emit_record_json(const Model& model) {
    return "let __record_json = " + record_to_json(model, "&record") + ".expect(\"Failed to serialize record\");\n";
}

// Only an explicit `Never` turns syncing off; any other setting falls to `Always`, the more
// durable choice.
std::string emit_fsync_policy(const EmitContext& ctx) {
    return ctx.settings.fsync == FsyncPolicy::Never ? "brintdb_wal::FsyncPolicy::Never"
                                                    : "brintdb_wal::FsyncPolicy::Always";
}

// Left out when no identity needs it, since an unused `use` line makes rustc warn about the
// generated file.
std::string emit_inline_str_import(const Schema& schema) {
    return any_inline_str_identity(schema) ? "use brintdb_types::InlineStr;\n" : "";
}

// The text of `emit_read_at_body` is the single source. Other receivers and rows are produced by
// renaming, so a change to that body reaches every caller.
std::string emit_read_at(const Schema& schema, const Model& model, const std::string& receiver,
                         const std::string& row) {
    std::string body = emit_read_at_body(schema, model);
    if (receiver == "self" && row == "row_index") return body;
    // The body is written over `self` and `row_index`; rename both as whole words.
    auto rename = [](std::string text, const std::string& from, const std::string& to) {
        std::string out;
        std::size_t i = 0;
        auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        while (i < text.size()) {
            // A match counts only when the characters on both sides are not part of an identifier.
            // `self.row_index` has two words to rename, while `myself` and `row_index2` stay as
            // they are. The scan knows nothing of Rust syntax, so it would also rename inside a
            // string or a comment.
            if (text.compare(i, from.size(), from) == 0 && (i == 0 || !word(text[i - 1])) &&
                (i + from.size() >= text.size() || !word(text[i + from.size()]))) {
                out += to;
                i += from.size();
            } else {
                out.push_back(text[i++]);
            }
        }
        return out;
    };
    // The second pass also runs over the receiver text put in by the first, so a receiver that
    // contains the word `row_index` would have it replaced as well.
    return rename(rename(body, "self", receiver), "row_index", row);
}

// The statement must lengthen the column each time it runs, or the generated loop never ends. A
// column already at `__anchor` or beyond it is left untouched. With a length of 3 and an anchor of
// 5 the statement runs twice, provided it adds one row.
std::string emit_anchor_loop(const std::string& column, const std::string& statement) {
    return fmt::format("while self.{}.len() < __anchor {{ {} }}\n", column, statement);
}

// One loop per pair, in the order given, so a caller that needs one column padded before another
// controls that through the order of its list.
std::vector<std::string> collect_anchor_tokens(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> out;
    for (const auto& [column, statement] : pairs) out.push_back(emit_anchor_loop(column, statement));
    return out;
}

std::vector<std::string> enum_variant_idents(const parser::ast::EnumDef& def) { return def.variants; }

// The number is the variant's position in the declaration: for an enum `E` with variants A and B
// the arms are `E::A => 0u8` and `E::B => 1u8`. Reordering variants or inserting one in the middle
// renumbers those after it, and a byte kept from before would then read back as a different
// variant. New variants belong at the end.
std::vector<std::string> emit_to_u8_arms(const parser::ast::EnumDef& def) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < def.variants.size(); ++i)
        out.push_back(fmt::format("{}::{} => {}u8", def.name, def.variants[i], i));
    return out;
}

// The text is the variant's name as declared, passed through `rust_string_literal` for quoting.
// Like the other arm lists it carries no commas, so the caller adds the separators.
std::vector<std::string> emit_as_str_arms(const parser::ast::EnumDef& def) {
    std::vector<std::string> out;
    for (const auto& v : def.variants) out.push_back(fmt::format("{}::{} => {}", def.name, v, rust_string_literal(v)));
    return out;
}

// The inverse of `emit_to_u8_arms`, built from the same positions. It has no arm for a byte beyond
// the last variant, so the surrounding `match` needs a fallback of its own.
std::vector<std::string> emit_from_u8_arms(const parser::ast::EnumDef& def) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < def.variants.size(); ++i)
        out.push_back(fmt::format("{}u8 => {}::{}", i, def.name, def.variants[i]));
    return out;
}

// Upper-cases one code point with ICU: it is encoded as UTF-16, mapped as a string so that results
// of several characters are possible, and written back as UTF-8.
static std::string upper_full(char32_t c) {
    UChar in[2];
    int32_t in_len = 0;
    UBool error = false;
    // A code point above U+FFFF takes two units, which is why the input buffer holds two. One that
    // cannot be encoded sets `error` instead of writing past the end.
    U16_APPEND(in, in_len, 2, static_cast<UChar32>(c), error);
    UChar up[8];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale selects ICU's root rules, so the generated names do not depend on the
    // machine's language settings. Under Turkish rules, for instance, `i` would become a dotted
    // capital.
    const int32_t n = u_strToUpper(up, 8, in, in_len, "", &status);
    std::string out;
    // When the mapping fails the character is kept as it was, so a name never loses its first
    // letter.
    if (U_FAILURE(status) || error) {
        validation::unicode::append_utf8(out, c);
        return out;
    }
    // `U16_NEXT` advances `i` itself, by two units for a surrogate pair, so the loop has no step
    // of its own.
    for (int32_t i = 0; i < n;) {
        UChar32 cp;
        U16_NEXT(up, i, n, cp);
        validation::unicode::append_utf8(out, static_cast<char32_t>(cp));
    }
    return out;
}

// Appends to `out` without clearing it, so a caller can put a prefix there first. The words
// `user`, an empty one and `id` add `UserId`.
void append_pascal_words(const std::vector<std::string>& words, std::string& out) {
    namespace u = validation::unicode;
    for (const auto& word : words) {
        // An empty word has no first character, and `front()` on an empty sequence would be
        // undefined.
        if (word.empty()) continue;
        const auto chars = u::decode_utf8(word);
        // The full upper-case mapping can yield more than one character (ß gives SS).
        out += upper_full(chars.front());
        // The rest of the word is copied without lowering it, so `userID` becomes `UserID`.
        for (std::size_t i = 1; i < chars.size(); ++i) u::append_utf8(out, chars[i]);
    }
}

// Works on plain text: `a.expect("x");` becomes `a?;`. The first `")` after the opening quote is
// taken as the end, so a message may not contain that pair itself. The result has to sit in a
// function whose error type can be made from each of the errors passed on.
std::string without_expects(const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i < body.size();) {
        const std::size_t at = body.find(".expect(\"", i);
        // The 9 is the length of `.expect("`, so the search for the end starts at the first
        // character of the message.
        const std::size_t end = at == std::string::npos ? at : body.find("\")", at + 9);
        // Reached both when no further call exists and when one is never closed; either way the
        // remaining text is copied unchanged.
        if (end == std::string::npos) {
            out += body.substr(i);
            break;
        }
        out += body.substr(i, at - i) + "?";
        i = end + 2;
    }
    return out;
}

// One line per index of the model: the index, and its key of a record `r`
// through the key function its finders use, so that what the writes file
// under a key is what a probe looks for.
std::string emit_index_list(const Schema& schema, const Model& model) {
    std::string out;
    for (const Field* field : indexed_fields(model)) {
        // These names must be those of the struct's index fields, and the `unique` or `index` call
        // must follow the field's own flag, because the visitor treats the two kinds through
        // different methods.
        const std::string index = field->name + (has_ordered_index(model, *field) ? "_ordered" : "_index");
        out += fmt::format("visit.{}(&mut self.{}, |r| {}({}));\n", field->unique ? "unique" : "index", index,
                           index_key_fn(model, *field, "Self"), finder_record_arg(schema, *field, "r"));
    }
    for (const auto& index : composite_indexes(model)) {
        std::string args;
        // The arguments follow the order of `index.fields`, which has to be the parameter order of
        // the `__{ident}_key` function they are passed to.
        for (const Field* field : index.fields)
            args += (args.empty() ? "" : ", ") + finder_record_arg(schema, *field, "r");
        out += fmt::format("visit.index(&mut self.{0}, |r| Self::__{0}_key({1}));\n", index.ident, args);
    }
    return out;
}

// For a model without an identity, the counter of writes its insert keeps itself.
std::string emit_write_helpers(const EmitContext& /*ctx*/, const Model& model) {
    std::string out;
    // A model with an identity gets no helper, because its writes are counted in `published` of
    // its `ModelWrites` impl; emitting both would leave one of them uncalled.
    if (!model.has_identity()) {
        out += fill(R"rs(
/// Counts a write toward the next checkpoint.
fn __count_write(&mut self) {
    $checkpoint$
}
)rs",
                    {{"checkpoint", emit_checkpoint_trigger()}});
    }
    return out;
}

// Produces one of two shapes. Without an identity, only an `insert` is written, with its steps
// spelled out in the generated text. With one, `insert`, `update` and `delete` are thin forwards
// to the runtime, which calls back through the impl from `emit_store_writes_impl`.
std::string emit_storage_writes(const EmitContext& ctx, const Model& model) {
    const Schema& schema = ctx.schema;
    const Field* identity = model.identity_field();
    const std::string snake = to_snake_case(model.name);
    const std::string id_type = identity_type(schema, model);

    SharedVars vars{{"Model", model.name},
                      {"model", snake},
                      {"Id", id_type},
                      {"helpers", emit_write_helpers(ctx, model)}};
    if (!identity) {
        // Without an identity field each row is keyed by its row index.
        vars.emplace_back("row_key", row_key_expr("row_index"));
        vars.emplace_back("ids", row_id_reader(model, "self", true));
        vars.emplace_back("prelude", emit_record_prelude(schema, model));
        vars.emplace_back("capacity", emit_slot_capacity_checks(schema, model));
        vars.emplace_back("record_json", emit_record_json(model));
        // The call is left open after the model name; the template supplies the remaining
        // arguments and the closing parenthesis.
        vars.emplace_back("publish", "brintdb_changefeed::publish(self.changefeed.as_ref(), self.broker.as_deref(), " +
                                         rust_string_literal(model.name) + ", ");
        // Order matters here. All checks precede `__write_version`, so a refused record leaves no
        // trace in the log. The row index is read before the write, and `row_count` rises only
        // after it succeeded. `__record_json` is lent to the write first and moved into the
        // publish call last.
        return fill(R"rs(
$helpers$

/// Logs and appends one row version at `row_count`; a failure undoes what was
/// written and is returned before anything in memory changed.
fn __write_version(&mut self, record: &$Model$, record_json: &[u8], deleted: bool) -> Result<(), ValidationError> {
    brintdb_storage::writes::write_version(self, record, record_json, deleted)
        .map_err(|e| ValidationError::Io { kind: e.kind(), message: e.to_string() })
}

/// Validates the field constraints first, so a rejected insert commits
/// nothing and returns the error; returns the new row's key on success.
pub fn insert(&mut self, record: $Model$) -> Result<$Id$, ValidationError> {
    $prelude$
    validate_$model$(&record)?;
    $capacity$
    let row_index = self.row_count;
    let id = $row_key$;
    $record_json$
    self.__write_version(&record, &__record_json, false)?;
    let __replaced = std::sync::Arc::make_mut(&mut self.id_to_row).insert(id, row_index, $ids$);
    self.live_rows.remap(__replaced, row_index, true);
    self.row_count += 1;
    $publish$row_index, row_index, brintdb_changefeed::ChangeKind::Inserted, __record_json);
    self.__count_write();
    Ok(id)
}
)rs",
                    vars);
    }
    // The normalizing prelude rebinds the record mutably; the parameter is
    // that binding here.
    std::string prelude = emit_record_prelude(schema, model);
    // Has to match the first line of `emit_record_prelude` character for character. If the two
    // drift apart nothing is stripped: the rebinding simply stays in the body and the parameter is
    // declared without `mut`.
    constexpr std::string_view kRebind = "#[allow(unused_mut)] let mut record = record;\n";
    const bool normalizes = prelude.starts_with(kRebind);
    if (normalizes) prelude.erase(0, kRebind.size());
    vars.emplace_back("prelude", prelude);
    vars.emplace_back("mut", normalizes ? "mut " : "");
    vars.emplace_back("capacity", emit_slot_capacity_checks(schema, model));
    // `__admit_fields` takes no `self`, so it cannot consult stored rows; the unique checks
    // therefore live in `admit`. It runs the prelude before validating, so the constraints judge
    // the floored timestamps that will be stored.
    return fill(R"rs(
$helpers$

/// The record as it is stored, once the checks that read no stored row admit it.
fn __admit_fields($mut$record: $Model$) -> Result<$Model$, ValidationError> {
    $prelude$
    validate_$model$(&record)?;
    $capacity$
    Ok(record)
}

/// Validates the field constraints and the `&unique` fields first, so a
/// rejected insert commits nothing and returns the error; returns the new
/// record's id. Foreign-key existence is checked by `Database::create_$model$`,
/// which sees the other collections. A record whose id is already live
/// supersedes that version: its index entries are removed and it counts as dead.
pub fn insert(&mut self, record: $Model$) -> Result<$Id$, ValidationError> {
    brintdb_storage::writes::insert(self, record)
}

/// Appends a superseding version of an existing record; reads resolve
/// newest-version-wins and the prior version's bytes never change, so the
/// data files stay append-only (backups and snapshots stay valid). Validates
/// field constraints and `&unique` first; a rejected update commits nothing.
/// `Ok(false)` when `id` is absent, `Ok(true)` on success. The record's
/// identity is set from `id`. Storage grows with every update until
/// compaction reclaims versions; foreign keys are checked by
/// `Database::update_$model$`.
pub fn update(&mut self, id: $Id$, record: $Model$) -> Result<bool, ValidationError> {
    brintdb_storage::writes::update(self, id, record)
}

/// Logically deletes a record by appending a tombstoned superseding version,
/// after which `get` reads it as absent; `false` when `id` is already absent.
/// Prior versions stay committed until compaction reclaims them. Panics when
/// the files cannot be written; `Database::delete_$model$` returns that error.
pub fn delete(&mut self, id: $Id$) -> bool {
    self.__delete_checked(id).expect("Failed to append the deletion")
}

/// `delete`, with a failure to write the files returned (and undone).
fn __delete_checked(&mut self, id: $Id$) -> Result<bool, ValidationError> {
    brintdb_storage::writes::delete(self, id)
}
)rs",
                vars);
}

// What the store's writes outside a transaction need of the model: its
// `&unique` checks, its identity, its record's JSON, and what follows a
// written version (the change feed, the broker and the upkeep counts).
std::string emit_store_writes_impl(const EmitContext& ctx, const Model& model) {
    const Schema& schema = ctx.schema;
    const Field* identity = model.identity_field();
    // A model without an identity has no `update` or `delete`, and its `insert` does not go
    // through this trait.
    if (!identity) return {};
    const std::string unique = emit_unique_insert_checks(schema, model);
    // `admit` normalizes the record before the unique checks, so keys are compared in their stored
    // form: two instants that floor to the same second collide in a unique field declared in
    // seconds. `record_from_json` is written only for models for which `has_optional_json` holds.
    return fill(R"rs(
impl brintdb_storage::writes::ModelWrites for $Model$Storage {
    type Error = ValidationError;
    /// The record as it is stored (normalized), once its field constraints, its
    /// slot sizes and its `&unique` fields admit it.
    fn admit(&self, record: $Model$) -> Result<$Model$, ValidationError> {
        let record = Self::__admit_fields(record)?;
        $unique$
        Ok(record)
    }
    fn set_id(record: &mut $Model$, id: $Id$) {
        record.$idf$ = id;
    }
    $keep_auto$
    $from_json$
    fn published(&mut self, written: brintdb_storage::writes::Written) {
        brintdb_changefeed::publish_written(&self.changefeed, &self.broker, $Model_lit$, written);
        $checkpoint$
    }
}
)rs",
                {{"Model", model.name},
                 {"Model_lit", rust_string_literal(model.name)},
                 {"Id", identity_type(schema, model)},
                 {"idf", identity->name},
                 {"unique", unique},
                 {"keep_auto", emit_auto_value_keeps(model)},
                 {"from_json", has_optional_json(model) ? "fn record_from_json(bytes: &[u8]) -> serde_json::Result<" +
                                                   model.name + "> {\n" + record_from_json(model, "bytes") + "\n}\n"
                                             : std::string()},
                 {"checkpoint", emit_checkpoint_trigger()}});
}

}  // namespace brintdb::codegen::rust
