/*
 * Builds the Rust source text for the keys of junction tables and picks which many-to-many
 * relations get one. Relations are filtered and deduplicated first. Each end is then resolved to a
 * key type, and that type drives parallel switches that emit the code to write, read and decode a
 * key. The switches have to agree on width, byte order and padding, because a frame is cut into
 * its two keys by width alone. Nothing is stored between calls: each function derives its result
 * from the schema, relation or key type it is given.
 */
#include <codegen/rust/junction_keys.hpp>

#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <map>

namespace brintdb::codegen::rust {

using Kind = FieldType::Kind;

namespace {

// The kinds listed here are the ones the emitters below can handle. Uuid has no case of its own
// there and is served by their default branches, so a kind added here without a matching case in
// each switch would be emitted as a 16-byte uuid.
bool is_key_kind(const FieldType& type) {
    switch (type.kind()) {
        case Kind::U32:
        case Kind::U64:
        case Kind::I32:
        case Kind::I64:
        case Kind::Uuid:
        case Kind::Timestamp:
        case Kind::StringN: return true;
        default: return false;
    }
}

FieldType uuid_key() { return FieldType{FieldType::Uuid{}}; }

// Falls back to uuid when the model is unknown, has no identity field, or its identity resolves to
// something that is not a key kind, so callers get a usable type in each case. To learn whether an
// end really has a key, ask end_has_fixed_key instead.
FieldType end_key_type(const Schema& schema, const std::string& model_name) {
    const Model* model = schema.find_model(model_name);
    if (!model) return uuid_key();
    const Field* identity = model->identity_field();
    if (!identity) return uuid_key();
    FieldType candidate = identity->field_type;
    // An identity that is itself a relation borrows the key type of the model it points at. If
    // that model is identified by a u64, this end is keyed by u64 too. The lookup is bounded by
    // kForeignKeyDepth and ends in uuid when it yields nothing.
    if (identity->field_type.is<FieldType::Relation>()) {
        auto resolved = resolve_fk_key_type(schema, identity->field_type, kForeignKeyDepth);
        if (!resolved) return uuid_key();
        candidate = *resolved;
    }
    return is_key_kind(candidate) ? candidate : uuid_key();
}

// Reports false in the cases where end_key_type would substitute uuid for a missing model or
// identity, so collect_relation_targets can drop the relation rather than build a junction on a
// made-up key.
bool end_has_fixed_key(const Schema& schema, const std::string& model_name) {
    const Model* model = schema.find_model(model_name);
    if (!model || !model->identity_field()) return false;
    const FieldType key = resolve_field_type(schema, model->identity_field()->field_type);
    return is_key_kind(key);
}

std::string key_rust_type(const Schema& schema, const FieldType& key) { return column_type_tokens(schema, key); }

// The key type as a path in expression position (`InlineStr::<8usize>`).
std::string key_type_path(const Schema& schema, const FieldType& key) {
    std::string type = key_rust_type(schema, key);
    // In expression position Rust reads a bare `<` as a comparison, so `InlineStr<8usize>` has to
    // become `InlineStr::<8usize>` before `::try_from` can follow it. Types without generics pass
    // through unchanged.
    if (auto at = type.find('<'); at != std::string::npos) type.insert(at, "::");
    return type;
}

}  // namespace

// The detection reports a self-relation (followers / following) once per
// pairing of its list fields, and every report names the same table, so one
// is kept per model. The pairing of two different fields is the one that gives
// the table a direction (the left end's field lists the right keys, the right
// end's field the left keys); a field paired with itself only stands when the
// model has no such pairing. Two relations between two different models would
// also share a name; they are kept, and the name check refuses the schema.
std::vector<ManyToManyRelation> collect_relation_targets(const Schema& schema) {
    std::vector<ManyToManyRelation> out;
    // Maps a model name to the index in `out` of its kept self-relation. The indexes stay valid
    // because `out` is only appended to or overwritten in place.
    std::map<std::string, std::size_t> self_at;
    for (auto& relation : schema.detect_many_to_many_relations()) {
        if (!end_has_fixed_key(schema, relation.left_model) || !end_has_fixed_key(schema, relation.right_model))
            continue;
        if (relation.left_model == relation.right_model) {
            // On the first report, out.size() is the slot that the push_back below is about to
            // fill. Nothing may be pushed between the two, or the stored index would point at
            // another relation.
            const auto [at, first] = self_at.try_emplace(relation.left_model, out.size());
            if (!first) {
                // The first directed pairing wins. Given (followers, followers), (followers,
                // following), (following, followers), the second replaces the first in its slot
                // and the third is dropped, which also keeps the position in detection order.
                if (!is_directed_self_relation(out[at->second]) && is_directed_self_relation(relation))
                    out[at->second] = std::move(relation);
                continue;
            }
        }
        out.push_back(std::move(relation));
    }
    return out;
}

bool is_directed_self_relation(const ManyToManyRelation& relation) {
    return relation.left_model == relation.right_model && relation.left_field != relation.right_field;
}

// Both directions share one template, and the flag swaps the models, the key type and the tuple
// patterns. With `User` at both ends and a left field `following`, left to right gives
// `user_following_at`, which matches `id` against the left key and loads the right one. The
// generated method walks all pairs of the snapshot, and filter_map leaves out links whose target
// get_at does not find there.
std::string emit_snapshot_traversal(const Schema& schema, const ManyToManyRelation& relation, bool right_to_left) {
    const auto [lt, rt] = link_key_type_tokens(schema, relation);
    const std::string& from = right_to_left ? relation.right_model : relation.left_model;
    const std::string& to = right_to_left ? relation.left_model : relation.right_model;
    const std::string& list = right_to_left ? relation.right_field : relation.left_field;
    return fill(R"rs(
/// Every $To$ linked to the $From$ `id`, as of `snap`.
pub fn $name$(&self, snap: &DatabaseSnapshot, id: $Key$) -> Vec<$To$> {
    self.$link$
        .pairs_at(&snap.$link$)
        .into_iter()
        .filter(|$this_end$| *$this$ == id)
        .filter_map(|$other_end$| self.$to$.get_at(&snap.$to$, $other$))
        .collect()
}
)rs",
                {{"name", to_snake_case(from) + "_" + list + "_at"},
                 {"From", from},
                 {"To", to},
                 {"to", to_snake_case(to)},
                 {"Key", right_to_left ? rt : lt},
                 {"link", junction_field_ident(relation)},
                 {"this_end", right_to_left ? "(_, right)" : "(left, _)"},
                 {"this", right_to_left ? "right" : "left"},
                 {"other_end", right_to_left ? "(left, _)" : "(_, right)"},
                 {"other", right_to_left ? "left" : "right"}});
}

// The order is part of the contract: left comes first, as in the frame that
// emit_junction_apply_arm slices.
std::pair<FieldType, FieldType> link_key_types(const Schema& schema, const ManyToManyRelation& relation) {
    return {end_key_type(schema, relation.left_model), end_key_type(schema, relation.right_model)};
}

std::pair<std::string, std::string> link_key_type_tokens(const Schema& schema, const ManyToManyRelation& relation) {
    const auto [left, right] = link_key_types(schema, relation);
    return {key_rust_type(schema, left), key_rust_type(schema, right)};
}

// Width in bytes of one key inside a frame. It has to equal what emit_junction_key_bytes appends,
// since the apply arm computes its slice bounds and expected length from it.
std::size_t junction_key_width(const FieldType& key) {
    switch (key.kind()) {
        case Kind::U32:
        case Kind::I32: return 4;
        case Kind::U64:
        case Kind::I64:
        case Kind::Timestamp: return 8;
        // The declared length of the string is taken as a byte count, and shorter text is padded
        // with zeros up to it.
        case Kind::StringN: return key.get<FieldType::StringN>()->chars;
        default: return 16;
    }
}

// `User` and `Tag` give `user_tag_link`. The same string names the field on the generated handle
// and is the tag that the apply arm matches, so changing the scheme stops frames carrying the old
// tag from matching.
std::string junction_field_ident(const ManyToManyRelation& relation) {
    return to_snake_case(relation.left_model) + "_" + to_snake_case(relation.right_model) + "_link";
}

std::string junction_type_ident(const ManyToManyRelation& relation) {
    return relation.left_model + relation.right_model + "Link";
}

// Integers and timestamps are written little-endian, which is what emit_junction_slot_decode reads
// back. The string form sits in its own braces so that two keys can be appended in a row without
// their temporaries mixing, and its slice copy panics if the text is longer than the key width.
std::string emit_junction_key_bytes(const FieldType& key, const std::string& buffer, const std::string& value) {
    switch (key.kind()) {
        case Kind::StringN:
            return fmt::format(
                "{{ let mut __k = [0u8; {0}]; let __b = {1}.as_bytes(); __k[..__b.len()].copy_from_slice(__b); "
                "{2}.extend_from_slice(&__k); }}\n",
                junction_key_width(key), value, buffer);
        case Kind::Timestamp: return fmt::format("{}.extend_from_slice(&i64::from({}).to_le_bytes());\n", buffer, value);
        case Kind::U32:
        case Kind::I32:
        case Kind::U64:
        case Kind::I64: return fmt::format("{}.extend_from_slice(&{}.to_le_bytes());\n", buffer, value);
        default: return fmt::format("{}.extend_from_slice({}.as_bytes());\n", buffer, value);
    }
}

// The string form has no semicolon after `append_bytes`, so the block evaluates to that call's
// result, like the other branches. Padding is the same as in emit_junction_key_bytes.
std::string emit_junction_key_append(const Schema& schema, const FieldType& key, const std::string& column,
                                     const std::string& value) {
    switch (key.kind()) {
        case Kind::StringN:
            return fmt::format(
                "{{ let mut __buf = [0u8; {0}]; let __b = {1}.as_bytes(); __buf[..__b.len()].copy_from_slice(__b); "
                "{2}.append_bytes(&__buf) }}",
                junction_key_width(key), value, column);
        case Kind::Timestamp: return fmt::format("{}.append_timestamp(i64::from({}))", column, value);
        case Kind::U32:
        case Kind::I32:
        case Kind::U64:
        case Kind::I64:
            return fmt::format("{}.{}({})", column, append_method_ident(schema, key), value);
        default: return fmt::format("{}.append_uuid(*{}.as_bytes())", column, value);
    }
}

// Trimming trailing NULs undoes the padding: with width 4, "ab" is stored as 61 62 00 00 and comes
// back as "ab". The emitted expression panics on a failed read; emit_junction_key_open_read is the
// variant that returns the error.
std::string emit_junction_key_read(const Schema& schema, const FieldType& key, const std::string& column,
                                   const std::string& row) {
    switch (key.kind()) {
        case Kind::StringN:
            return fmt::format(
                "{{ let __raw = {0}.read_bytes({1}).expect(\"Failed to read link\"); "
                "{2}::try_from(std::str::from_utf8(&__raw).expect(\"junction key column holds UTF-8\")"
                ".trim_end_matches('\\0')).expect(\"junction key column is the key width\") }}",
                column, row, key_type_path(schema, key));
        case Kind::Timestamp:
            return fmt::format("Timestamp::from({}.read_timestamp({}).expect(\"Failed to read link\"))", column, row);
        case Kind::U32:
        case Kind::I32:
        case Kind::U64:
        case Kind::I64:
            return fmt::format("{}.{}({}).expect(\"Failed to read link\")", column, column_read_method(schema, key),
                               row);
        default: return fmt::format("Uuid::from_bytes({}.read_uuid({}).expect(\"Failed to read link\"))", column, row);
    }
}

std::string emit_junction_key_open_read(const Schema& schema, const FieldType& key, const std::string& column,
                                        const std::string& row, const std::string& file) {
    if (key.kind() != Kind::StringN) {
        std::string read = emit_junction_key_read(schema, key, column, row);
        // This text must stay identical to the one emit_junction_key_read produces. If the two
        // differ, find misses and the generated open panics on a failed read instead of returning
        // it. A match turns `c.read_uuid(r).expect("Failed to read link")` into `c.read_uuid(r)?`.
        const std::string_view expect = ".expect(\"Failed to read link\")";
        if (const auto at = read.find(expect); at != std::string::npos) read.replace(at, expect.size(), 1, '?');
        return read;
    }
    // Strings need their own template because the read can fail in three ways: the column read
    // itself, the UTF-8 check and the conversion to the key type. The last two are reported as
    // damage with the file and row.
    return fill(R"rs({
    let __raw = $col$.read_bytes($row$)?;
    let __text = std::str::from_utf8(&__raw).map_err(|_| brintdb_storage::engine::damaged_value($file$, "string text", $row$))?;
    $Key$::try_from(__text.trim_end_matches('\0')).map_err(|_| brintdb_storage::engine::damaged_value($file$, "inline string key", $row$))?
})rs",
                {{"col", column}, {"row", row}, {"file", rust_string_literal(file)}, {"Key", key_type_path(schema, key)}});
}

// `slot` is spliced in as source text, such as `&ev.bytes[0..4]`. The parentheses around it
// matter: without them `.try_into()` would bind before the `&`. A slice of the wrong length panics
// in the fixed-width branches, so the emitted code has to check the length first.
std::string emit_junction_slot_decode(const Schema& schema, const FieldType& key, const std::string& slot) {
    switch (key.kind()) {
        case Kind::StringN:
            return fmt::format(
                "{}::try_from(std::str::from_utf8({}).expect(\"junction frame slot holds UTF-8\")"
                ".trim_end_matches('\\0')).expect(\"junction frame slot is the key width\")",
                key_type_path(schema, key), slot);
        case Kind::Timestamp:
            return fmt::format(
                "Timestamp::from(i64::from_le_bytes(({}).try_into().expect(\"junction frame slot is the key width\")))",
                slot);
        case Kind::U32:
        case Kind::I32:
        case Kind::U64:
        case Kind::I64:
            return fmt::format("{}::from_le_bytes(({}).try_into().expect(\"junction frame slot is the key width\"))",
                               key_rust_type(schema, key), slot);
        default:
            return fmt::format("{{ let mut __b = [0u8; 16]; __b.copy_from_slice({}); Uuid::from_bytes(__b) }}", slot);
    }
}

// A frame of another length than the two keys together was not written by a
// junction of this schema: it is refused rather than silently dropped, so a
// follower or a recovery that would lose the link says so.
std::string emit_junction_apply_arm(const Schema& schema, const ManyToManyRelation& relation) {
    // For a u32 left key and a uuid right key, `wl` is 4 and `total` is 20, so the left key is
    // read from bytes 0..4 and the right from 4..20. The length test in the template comes before
    // both decodes, which keeps a short frame an ApplyError rather than a panic. A Deleted frame
    // unlinks and discards the result; any other change kind links.
    const auto [left, right] = link_key_types(schema, relation);
    const std::size_t wl = junction_key_width(left);
    const std::size_t total = wl + junction_key_width(right);
    const std::string tag = junction_field_ident(relation);
    return fill(R"rs(
$tag_lit$ => {
    if ev.bytes.len() != $total$ {
        return Err(ApplyError::Decode(format!("junction frame for {} has {} bytes, expected {}", $tag_lit$, ev.bytes.len(), $total$)));
    }
    let __l = $left$;
    let __r = $right$;
    if ev.kind == brintdb_changefeed::ChangeKind::Deleted {
        let _ = self.$field$.unlink(__l, __r);
    } else {
        self.$field$.link(__l, __r);
    }
    Ok(())
}
)rs",
                {{"tag_lit", rust_string_literal(tag)},
                 {"total", std::to_string(total)},
                 {"field", tag},
                 {"left", emit_junction_slot_decode(schema, left, fmt::format("&ev.bytes[0..{}]", wl))},
                 {"right", emit_junction_slot_decode(schema, right, fmt::format("&ev.bytes[{}..{}]", wl, total))}});
}

}  // namespace brintdb::codegen::rust
