// The relation exports: foreign-key resolvers, reverse lookups of
// one-to-many relations, and per many-to-many relation its link, unlink and
// traversals. Which exist, and under which stems, is the binding selection's
// `relation_ops`; this file only writes them.

#include <codegen/ffi/relation_exports_emitter.hpp>

#include <codegen/bindings/selection.hpp>
#include <codegen/ffi/entry_fragments.hpp>
#include <codegen/ffi/read_exports_emitter.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::ffi {

using bindings::RelationKind;
using bindings::RelationOp;

namespace {

std::string resolve_export(const FfiContext& ctx, const RelationOp& op) {
    const Model& model = *op.model;
    return rust::fill(R"rs(
///Resolve the `$field$` foreign key of a `$Model$` (by id) to its record (JSON `Option`).
///
/// # Safety
/// `db` must be a live handle; `id`/`id_len` a readable JSON id
/// buffer; `out`, `out_len` and `err_out`, when non-null, must be
/// writable.  `*out` is null exactly when the source record is
/// absent; otherwise it is a JSON buffer (`null` or the target)
/// freed with `brintdb_free_buffer`.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $name$(
    db: *mut Db,
    id: *const u8,
    id_len: usize,
    out: *mut *mut u8,
    out_len: *mut usize,
    err_out: *mut *mut BrintError,
) -> bool {
    unsafe { clear_err(err_out) };
    $reset_out$
    $db_ref$
    $decode_id$
    $lock$
    match catch_unwind(AssertUnwindSafe(|| db.$model$.get(id).map(|__rec| db.$stem$(&__rec)))) {
        $emit$
        Ok(None) => true,
        $panic$
    }
}
)rs",
                      {{"field", op.field->name},
                       {"Model", model.name},
                       {"name", ctx.symbol(op.stem)},
                       {"reset_out", reset_outputs("out", "out_len")},
                       {"db_ref", borrow_db("false")},
                       {"lock", lock_db(false, "false")},
                       {"decode_id", decode_id(rust::column_type_tokens(ctx.schema, model.identity_field()->field_type),
                                               "false")},
                       {"emit", emit_json_arm("Ok(Some(resolved))", "resolved", "out", "out_len", "serialize")},
                       {"panic", panic_arm("false")},
                       {"model", rust::to_snake_case(model.name)},
                       {"stem", op.stem}});
}

std::string link_export(const FfiContext& ctx, const RelationOp& op) {
    const auto& relation = *op.junction;
    const auto [left_type, right_type] = rust::link_key_type_tokens(ctx.schema, relation);
    const bool link = op.kind == RelationKind::Link;
    return rust::fill(R"rs(
///$summary$
///
/// # Safety
/// `db` must be a live handle; `left`/`left_len` and
/// `right`/`right_len` readable JSON buffers; `err_out`, when not
/// null, writable.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $name$(
    db: *mut Db,
    left: *const u8,
    left_len: usize,
    right: *const u8,
    right_len: usize,
    err_out: *mut *mut BrintError,
) -> $result$ {
    unsafe { clear_err(err_out) };
    $db_ref$
    let (Some(left), Some(right)) = (unsafe { read_bytes(left, left_len) }, unsafe { read_bytes(right, right_len) }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "left/right buffer is null".to_string()) };
        return $failure$;
    };
    let (Ok(left), Ok(right)) = (serde_json::from_slice::<$Left$>(left), serde_json::from_slice::<$Right$>(right)) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "invalid endpoint id JSON".to_string()) };
        return $failure$;
    };
    $lock$
    match catch_unwind(AssertUnwindSafe(|| db.$stem$(left, right))) {
        $done$
        Err(payload) => {
            unsafe { set_error(err_out, BRINTDB_ERR_PANIC, panic_message(payload)) };
            $failure$
        }
    }
}
)rs",
                      {{"summary", link ? fmt::format("Link a `{}` (left) and a `{}` (right) in the junction.",
                                                      relation.left_model, relation.right_model)
                                        : fmt::format("Unlink a `{}` (left) / `{}` (right): 1 removed / 0 no-op / "
                                                      "-1 error.",
                                                      relation.left_model, relation.right_model)},
                       {"name", ctx.symbol(op.stem)},
                       {"db_ref", borrow_db(link ? "false" : "-1")},
                       {"lock", lock_db(true, link ? "false" : "-1")},
                       {"result", link ? "bool" : "i32"},
                       {"failure", link ? "false" : "-1"},
                       {"Left", left_type},
                       {"Right", right_type},
                       {"stem", op.stem},
                       {"done", link ? "Ok(()) => true," : "Ok(true) => 1,\nOk(false) => 0,"}});
}

std::string owner_key_type(const FfiContext& ctx, const Model& owner) {
    const Field* identity = owner.identity_field();
    return identity ? rust::column_type_tokens(ctx.schema, identity->field_type) : "Uuid";
}

std::string related_export(const FfiContext& ctx, const RelationOp& op) {
    const std::string name = ctx.symbol(op.stem);
    const std::string body = "db." + op.stem + "(id)";
    if (!op.junction) {
        return emit_by_id_read_export(
            name, owner_key_type(ctx, *op.model), body,
            fmt::format("All `{}` whose `{}` references the given `{}` id (JSON array).", op.other,
                        op.back_reference, op.model->name));
    }
    const auto [left_type, right_type] = rust::link_key_type_tokens(ctx.schema, *op.junction);
    const auto& relation = *op.junction;
    if (op.kind == RelationKind::RelatedAt) {
        return emit_snapshot_read_export(
            name, left_type, "{ db." + op.stem + "(&snap.inner, id) }",
            fmt::format("All linked `{}` for the given `{}` id, consistent as of `snap` (JSON array).",
                        relation.right_model, relation.left_model));
    }
    if (op.from_right) {
        return emit_by_id_read_export(name, right_type, body,
                                      fmt::format("All linked `{}` for the given `{}` id (JSON array).",
                                                  relation.left_model, relation.right_model));
    }
    return emit_by_id_read_export(name, left_type, body,
                                  fmt::format("All linked `{}` for the given `{}` id (JSON array).",
                                              relation.right_model, relation.left_model));
}

}  // namespace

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
