// `{model}_{field}_export_arrow`: one Arrow C Data Interface export per
// exportable column, zero-copy on a table that has only seen inserts.

#include <codegen/ffi/arrow_exports_emitter.hpp>

#include <codegen/bindings/selection.hpp>
#include <codegen/ffi/entry_fragments.hpp>
#include <codegen/rust/schema_types.hpp>

namespace brintdb::codegen::ffi {

std::vector<std::string> emit_arrow_exports(const FfiContext& ctx) {
    std::vector<std::string> items;
    for (const auto& column : bindings::arrow_exports(ctx.schema)) {
        items.push_back(rust::fill(R"rs(
///Export the live `$Model$.$field$` column as an Arrow C-Data-Interface array (`$format$`).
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
/// structure storage; `err_out`, when not null, is writable.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $name$(
    db: *mut Db,
    out_schema: *mut ArrowSchema,
    out_array: *mut ArrowArray,
    err_out: *mut *mut BrintError,
) -> bool {
    unsafe { clear_err(err_out) };
    if out_schema.is_null() || out_array.is_null() {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "output pointer is null".to_string()) };
        return false;
    }
    $db_ref$
    match catch_unwind(AssertUnwindSafe(|| {
        let live = db.$model$.export_live_indices();
        let n = live.len();
        db.$model$.export_col_$field$(&live).map(|export| (export, n))
    })) {
        Ok(Ok((export, n))) => {
            unsafe { fill_arrow_primitive(out_schema, out_array, b"$format$\0".as_ptr() as *const c_char, export, n) };
            true
        }
        Ok(Err(e)) => {
            unsafe { set_error(err_out, BRINTDB_ERR_IO, format!("column export failed: {e}")) };
            false
        }
        $panic$
    }
}
)rs",
                                   {{"db_ref", open_db(false, "false")},
                                    {"panic", panic_arm("false")},
                                    {"Model", column.model->name},
                                    {"field", column.field->name},
                                    {"format", std::string(column.format)},
                                    {"name", ctx.symbol(column.stem)},
                                    {"model", rust::to_snake_case(column.model->name)}}));
    }
    return items;
}

}  // namespace brintdb::codegen::ffi
