// The relation exports: foreign-key resolvers, reverse lookups of
// one-to-many relations, and per many-to-many relation its link, unlink and
// traversals. Which exist, and under which stems, is the binding selection's
// `relation_ops`; this file only writes them.

#include <codegen/ffi/relation_exports_emitter.hpp>

#include <codegen/bindings/selection.hpp>
#include <codegen/ffi/entry_fragments.hpp>
#include <codegen/ffi/entry_point_emitter.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::ffi {

using bindings::RelationKind;
using bindings::RelationOp;

namespace {

// The call yields two layers: the outer `Option` says whether the source record exists, the inner
// value is what the resolver found. With no source record, `Ok(None)` returns true and `*out`
// stays as the reset left it. With a source record whose key leads nowhere, the inner `None` is
// serialised, so the caller gets a buffer holding `null`. Folding the two layers together would
// lose that difference.
constexpr EntryPoint kResolve{
    .doc = R"rs(///Resolve the `$field$` foreign key of a `$Model$` (by id) to its record (JSON `Option`).
///
/// # Safety
/// `db` must be a live handle; `id`/`id_len` a readable JSON id
/// buffer; `out`, `out_len` and `err_out`, when non-null, must be
/// writable.  `*out` is null exactly when the source record is
/// absent; otherwise it is a JSON buffer (`null` or the target)
/// freed with `brintdb_free_buffer`.)rs",
    .name = "$name$",
    .params = "$id_in$\n$json_out$",
    .result = "bool",
    .checks = "$reset_out$\n$db_false$\n$decode_id$\n$read_false$",
    .call = "db.$model$.get(id).map(|__rec| db.$stem$(&__rec))",
    .arms = "$emit_resolved$\nOk(None) => true,\n$panic_false$",
};

// The records a relation gives for one JSON id, as a JSON array; the
// snapshot form reads them as of `snap`.
constexpr EntryPoint kRelated{
    .doc = R"rs(///$summary$
///
/// # Safety
/// `db` must be a live handle; `id`/`id_len` a readable JSON id buffer;
/// `out`, `out_len` and `err_out`, when non-null, writable.  On success
/// `*out` is a JSON buffer freed with `brintdb_free_buffer`.)rs",
    .name = "$name$",
    .params = "$id_in$\n$json_out$",
    .result = "bool",
    .checks = "$reset_out$\n$db_false$\n$decode_id$\n$read_false$",
    .call = "db.$stem$(id)",
    .arms = "$emit_value$\n$panic_false$",
};

// Differs from the plain form in checking `snap` after `db` and before the id, and in passing the
// snapshot to the core method. It passes the whole `snap.inner`, where the single-model snapshot
// reads pass only that model's part. The read lock on the handle is still taken.
constexpr EntryPoint kRelatedAt{
    .doc = R"rs(///$summary$
///
/// # Safety
/// `db`/`snap` must be live handles; `id`/`id_len` a readable JSON
/// UUID buffer; `out`, `out_len` and `err_out`, when non-null,
/// writable.  On success `*out` is a JSON buffer freed with
/// `brintdb_free_buffer`.)rs",
    .name = "$name$",
    .params = "$snap_in$\n$id_in$\n$json_out$",
    .result = "bool",
    .checks = "$reset_out$\n$db_false$\n$snap_false$\n$decode_id$\n$read_false$",
    .call = "{ db.$stem$(&snap.inner, id) }",
    .arms = "$emit_value$\n$panic_false$",
};

// There are no output pointers, so there is nothing to reset and the checks start with the handle.
// Both ids are decoded before the write lock, so bad input is refused without blocking other users
// of the handle.
constexpr EntryPoint kLink{
    .doc = R"rs(///Link a `$Left$` (left) and a `$Right$` (right) in the junction.
///
/// # Safety
/// `db` must be a live handle; `left`/`left_len` and
/// `right`/`right_len` readable JSON buffers; `err_out`, when not
/// null, writable.)rs",
    .name = "$name$",
    .params = "$endpoints_in$",
    .result = "bool",
    .checks = "$db_false$\n$decode_endpoints$\n$write_false$",
    .call = "db.$stem$(left, right)",
    .arms = "Ok(()) => true,\n$panic_false$",
};

// Three outcomes need an integer result. Since 0 already means that no link was there, each
// failure path has to use the `minus` fragments and return -1; a 0 from a failed check would read
// as a harmless no-op.
constexpr EntryPoint kUnlink{
    .doc = R"rs(///Unlink a `$Left$` (left) / `$Right$` (right): 1 removed / 0 no-op / -1 error.
///
/// # Safety
/// `db` must be a live handle; `left`/`left_len` and
/// `right`/`right_len` readable JSON buffers; `err_out`, when not
/// null, writable.)rs",
    .name = "$name$",
    .params = "$endpoints_in$",
    .result = "i32",
    .checks = "$db_minus$\n$decode_endpoints$\n$write_minus$",
    .call = "db.$stem$(left, right)",
    .arms = "Ok(true) => 1,\nOk(false) => 0,\n$panic_minus$",
};

// The left and right ids of a junction's link or unlink, decoded together.
std::string decode_endpoints(std::string_view left_type, std::string_view right_type, std::string_view failure) {
    // The generated code shadows `left` and `right` twice: raw pointers become byte slices, then
    // typed ids, which are what the call step uses. Each side is parsed with its own key type,
    // since the two models may have different ones. One message covers both sides, so an error
    // does not tell which endpoint was bad. `failure` is the literal to return, "false" for link
    // and "-1" for unlink.
    return rust::fill(R"rs(let (Some(left), Some(right)) = (unsafe { read_bytes(left, left_len) }, unsafe { read_bytes(right, right_len) }) else {
    unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "left/right buffer is null".to_string()) };
    return $failure$;
};
let (Ok(left), Ok(right)) = (serde_json::from_slice::<$Left$>(left), serde_json::from_slice::<$Right$>(right)) else {
    unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "invalid endpoint id JSON".to_string()) };
    return $failure$;
};)rs",
                      {{"Left", std::string(left_type)},
                       {"Right", std::string(right_type)},
                       {"failure", std::string(failure)}});
}

// Gives the variables common to the relation exports. The list is returned by value, so each
// caller appends its own entries without affecting another export.
rust::SharedVars op_vars(const FfiContext& ctx, const RelationOp& op) {
    rust::SharedVars vars = entry_vars();
    // `name` is the exported symbol formed by the context, while `stem` is the bare name of the
    // core method that the call step invokes on `db`.
    vars.insert(vars.end(), {{"name", ctx.symbol(op.stem)}, {"stem", op.stem}});
    return vars;
}

// Expects an operation that carries a field and whose model has an identity, as both are
// dereferenced directly. The id decoded is that of the model holding the foreign key, not of the
// model it points to.
std::string resolve_export(const FfiContext& ctx, const RelationOp& op) {
    const Model& model = *op.model;
    rust::SharedVars vars = op_vars(ctx, op);
    vars.insert(vars.end(),
                {{"field", op.field->name},
                 {"Model", model.name},
                 {"model", rust::to_snake_case(model.name)},
                 {"decode_id",
                  decode_id(rust::column_type_tokens(ctx.schema, model.identity_field()->field_type), "false")},
                 {"emit_resolved", emit_json_arm("Ok(Some(resolved))", "resolved", "out", "out_len", "serialize")}});
    return emit_entry_point(kResolve, vars);
}

// Serves both link and unlink. The template and the failure literal are chosen from the same flag
// and must stay in step: "-1" in the `bool` function, or "false" in the `i32` one, would not
// compile as Rust.
std::string link_export(const FfiContext& ctx, const RelationOp& op) {
    const auto& relation = *op.junction;
    const auto [left_type, right_type] = rust::link_key_type_tokens(ctx.schema, relation);
    const bool link = op.kind == RelationKind::Link;
    rust::SharedVars vars = op_vars(ctx, op);
    vars.insert(vars.end(),
                {{"Left", relation.left_model},
                 {"Right", relation.right_model},
                 {"endpoints_in", "left: *const u8,\nleft_len: usize,\nright: *const u8,\nright_len: usize,"},
                 {"decode_endpoints", decode_endpoints(left_type, right_type, link ? "false" : "-1")}});
    return emit_entry_point(link ? kLink : kUnlink, vars);
}

// A model without a declared identity field is keyed by `Uuid`, so reverse lookups can still be
// written for it.
std::string owner_key_type(const FfiContext& ctx, const Model& owner) {
    const Field* identity = owner.identity_field();
    return identity ? rust::column_type_tokens(ctx.schema, identity->field_type) : "Uuid";
}

// Covers one-to-many reverse lookups, which have no junction, and many-to-many traversals, which
// do. The two differ in where the key type and the summary come from and then share the same
// templates.
std::string related_export(const FfiContext& ctx, const RelationOp& op) {
    std::string key_type;
    std::string summary;
    // The given id belongs to `op.model` and the records returned are of `op.other`. With model
    // `User`, other `Post` and back reference `author`, the summary reads: All `Post` whose
    // `author` references the given `User` id (JSON array).
    if (!op.junction) {
        key_type = owner_key_type(ctx, *op.model);
        summary = fmt::format("All `{}` whose `{}` references the given `{}` id (JSON array).", op.other,
                              op.back_reference, op.model->name);
    } else {
        const auto& relation = *op.junction;
        const auto [left_type, right_type] = rust::link_key_type_tokens(ctx.schema, relation);
        // The direction decides which side's id is decoded, and the results come from the opposite
        // side. For a junction with left `Student` and right `Course`, `from_right` decodes a
        // `Course` id and lists `Student` records; otherwise a `Student` id lists `Course`
        // records. The key type and both names must switch together, or the documentation would
        // contradict the decoding.
        key_type = op.from_right ? right_type : left_type;
        const std::string_view of = op.from_right ? relation.left_model : relation.right_model;
        const std::string_view given = op.from_right ? relation.right_model : relation.left_model;
        summary = op.kind == RelationKind::RelatedAt
                      ? fmt::format("All linked `{}` for the given `{}` id, consistent as of `snap` (JSON array).",
                                    of, given)
                      : fmt::format("All linked `{}` for the given `{}` id (JSON array).", of, given);
    }
    rust::SharedVars vars = op_vars(ctx, op);
    vars.insert(vars.end(), {{"summary", summary},
                             {"decode_id", decode_id(key_type, "false")},
                             {"emit_value", emit_json_arm("Ok(value)", "value", "out", "out_len", "serialize")}});
    // Only the kind picks the template, whichever branch above supplied the key type.
    return emit_entry_point(op.kind == RelationKind::RelatedAt ? kRelatedAt : kRelated, vars);
}

}  // namespace

// Returns one item per operation, in the order the selection gives them. The switch has no
// default, so a new relation kind needs its own case here or it adds nothing to the output.
std::vector<std::string> emit_relation_exports(const FfiContext& ctx) {
    std::vector<std::string> items;
    for (const RelationOp& op : bindings::relation_ops(ctx.schema)) {
        switch (op.kind) {
            case RelationKind::Resolve: items.push_back(resolve_export(ctx, op)); break;
            case RelationKind::Related:
            case RelationKind::RelatedAt: items.push_back(related_export(ctx, op)); break;
            case RelationKind::Link:
            case RelationKind::Unlink: items.push_back(link_export(ctx, op)); break;
        }
    }
    return items;
}

}  // namespace brintdb::codegen::ffi
