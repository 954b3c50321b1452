// `{model}_{field}_export_arrow`: one Arrow C Data Interface export per
// exportable column, zero-copy on a table that has only seen inserts.

#include <codegen/ffi/arrow_exports_emitter.hpp>

#include <codegen/bindings/selection.hpp>
#include <codegen/ffi/entry_point_emitter.hpp>
#include <codegen/rust/schema_types.hpp>

namespace brintdb::codegen::ffi {

namespace {

// The Rust template of one column export. The output pointers are checked before the handle is
// opened, and the caller's structures are written in the success arm alone, so a failed call
// leaves them as they were. The row count is read from the same index list that the column export
// uses, which keeps the array's length in step with its values. The format string is a
// NUL-terminated byte literal, so the pointer placed in the schema stays valid after the call
// returns.
constexpr EntryPoint kArrowExport{
    .doc = R"rs(///Export the live `$Model$.$field$` column as an Arrow C-Data-Interface array (`$format$`).
///
/// Fills the schema and array pair with exactly the live rows of the
/// column: a zero-copy memory-mapped alias of the column's dense prefix
/// when possible, a gathered copy otherwise. The caller owns the result and
/// releases it through the array's release callback, which frees the copy or
/// unmaps the alias. Returns `false` with `*err_out` set on a null argument,
/// an I/O error or a caught panic.
///
/// # Safety
/// `db` is a live handle; `out_schema` and `out_array` point to writable
/// structure storage; `err_out`, when not null, is writable.)rs",
    .name = "$name$",
    .params = "out_schema: *mut ArrowSchema,\nout_array: *mut ArrowArray,",
    .result = "bool",
    .checks = R"rs(if out_schema.is_null() || out_array.is_null() {
    unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "output pointer is null".to_string()) };
    return false;
}
$open_read_false$)rs",
    .call = R"rs({
    let live = db.$model$.export_live_indices();
    let n = live.len();
    db.$model$.export_col_$field$(&live).map(|export| (export, n))
})rs",
    .arms = R"rs(Ok(Ok((export, n))) => {
    unsafe { fill_arrow_primitive(out_schema, out_array, b"$format$\0".as_ptr() as *const c_char, export, n) };
    true
}
Ok(Err(e)) => {
    unsafe { set_error(err_out, BRINTDB_ERR_IO, format!("column export failed: {e}")) };
    false
}
$panic_false$)rs",
};

}  // namespace

// Produces one item per entry of `bindings::arrow_exports`, in that order, and an empty vector
// when no column qualifies.
std::vector<std::string> emit_arrow_exports(const FfiContext& ctx) {
    std::vector<std::string> items;
    for (const auto& column : bindings::arrow_exports(ctx.schema)) {
        // A fresh set for each column, so the names of one column can't carry over into the next.
        rust::SharedVars vars = entry_vars();
        // `Model` and `model` are distinct placeholders that differ in case alone: the first is
        // the schema's spelling for the doc text, the second the snake-case member of the Rust
        // database.
        vars.insert(vars.end(), {{"Model", column.model->name},
                                 {"field", column.field->name},
                                 {"format", std::string(column.format)},
                                 {"name", ctx.symbol(column.stem)},
                                 {"model", rust::to_snake_case(column.model->name)}});
        items.push_back(emit_entry_point(kArrowExport, vars));
    }
    return items;
}

}  // namespace brintdb::codegen::ffi
