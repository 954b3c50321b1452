// The Arrow C Data Interface items behind every exported column, and
// `fill_arrow_primitive`, which writes a column's pair to the caller's
// structures.

#include <codegen/ffi/arrow_support_emitter.hpp>

#include <codegen/bindings/arrow_c_data.hpp>

namespace brintdb::codegen::ffi {

std::string emit_arrow_support() {
    return bindings::emit_arrow_c_data() + R"rs(
/// Writes the pair of `arrow_primitive_pair` to the caller's structures.
///
/// # Safety
/// Both outputs point to writable storage, `format` to a NUL-terminated
/// string that lives for the process, and `export` holds `length` values of
/// the width `format` names.
unsafe fn fill_arrow_primitive(
    out_schema: *mut ArrowSchema,
    out_array: *mut ArrowArray,
    format: *const c_char,
    export: brintdb_core::brintdb_storage::ColumnExport,
    length: usize,
) {
    let (schema, array) = arrow_primitive_pair(format, export, length);
    unsafe {
        ptr::write(out_array, array);
        ptr::write(out_schema, schema);
    }
}
)rs";
}

}  // namespace brintdb::codegen::ffi
