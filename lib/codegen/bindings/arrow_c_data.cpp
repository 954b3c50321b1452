// The Arrow C Data Interface structures, the owner that keeps an exported
// column alive until its consumer releases it, and the pair one column is
// handed out as.

#include <codegen/bindings/arrow_c_data.hpp>

namespace brintdb::codegen::bindings {

// Takes no arguments and substitutes nothing, so each crate that includes the items gets identical
// text. Field order and types in the two repr(C) structs are the binary contract with consumers
// written in other languages; reordering or resizing a field makes them read wrong offsets. Schema
// and array carry separate release callbacks and share no owned memory, so a consumer may release
// them in either order. The format pointer is stored but not owned, and must outlive the schema.
std::string emit_arrow_c_data() {
    // In arrow_primitive_pair both raw pointers are taken before export and buffers move into the
    // owner. Moving a Vec leaves its heap block in place, so buffer_array stays valid, and the
    // data pointer relies on the export's memory staying put too. Box::into_raw hands the owner to
    // private_data, and arrow_array_release rebuilds that Box with the same type, once, since a
    // second call finds release empty. A column of 3 values gives length 3, null_count 0 and
    // n_buffers 2, with buffers[0] null and buffers[1] the data; length counts values, not bytes.
    return R"rs(
/// The Arrow C Data Interface schema structure (`struct ArrowSchema`).
#[repr(C)]
pub struct ArrowSchema {
    format: *const c_char,
    name: *const c_char,
    metadata: *const c_char,
    flags: i64,
    n_children: i64,
    children: *mut *mut ArrowSchema,
    dictionary: *mut ArrowSchema,
    release: Option<unsafe extern "C" fn(*mut ArrowSchema)>,
    private_data: *mut c_void,
}

/// The Arrow C Data Interface array structure (`struct ArrowArray`).
#[repr(C)]
pub struct ArrowArray {
    length: i64,
    null_count: i64,
    offset: i64,
    n_buffers: i64,
    n_children: i64,
    buffers: *mut *const c_void,
    children: *mut *mut ArrowArray,
    dictionary: *mut ArrowArray,
    release: Option<unsafe extern "C" fn(*mut ArrowArray)>,
    private_data: *mut c_void,
}

/// Owns everything an exported array points at: the column export behind
/// `buffers[1]` (a mapped alias or a gathered copy, alike to the owner) and
/// the two-element buffer pointer array. The release callback drops it, which
/// frees the copy or unmaps the alias.
struct ArrowArrayOwner {
    _export: brintdb_core::brintdb_storage::ColumnExport,
    _buffers: Vec<*const c_void>,
}

/// Drops the array's owner, then nulls `release`, the protocol's released
/// marker. A null or already released array is left alone.
unsafe extern "C" fn arrow_array_release(array: *mut ArrowArray) {
    let Some(array) = (unsafe { array.as_mut() }) else {
        return;
    };
    if array.release.is_none() {
        return;
    }
    if !array.private_data.is_null() {
        drop(unsafe { Box::from_raw(array.private_data as *mut ArrowArrayOwner) });
    }
    array.private_data = ptr::null_mut();
    array.release = None;
}

/// The format is a static literal and name and metadata are null, so there
/// is nothing to free: this only nulls `release`.
unsafe extern "C" fn arrow_schema_release(schema: *mut ArrowSchema) {
    if let Some(schema) = unsafe { schema.as_mut() } {
        schema.release = None;
    }
}

/// The pair for a non-null fixed-width primitive column of `length` values:
/// two buffers (no validity bitmap, then the data), no children, a static
/// format string. The export backs `buffers[1]` and lives inside the array's
/// owner until the array is released.
fn arrow_primitive_pair(
    format: *const c_char,
    export: brintdb_core::brintdb_storage::ColumnExport,
    length: usize,
) -> (ArrowSchema, ArrowArray) {
    let data = export.as_ptr() as *const c_void;
    let buffers: Vec<*const c_void> = vec![ptr::null(), data];
    let buffer_array = buffers.as_ptr() as *mut *const c_void;
    let owner = Box::new(ArrowArrayOwner { _export: export, _buffers: buffers });
    let array = ArrowArray {
        length: length as i64,
        null_count: 0,
        offset: 0,
        n_buffers: 2,
        n_children: 0,
        buffers: buffer_array,
        children: ptr::null_mut(),
        dictionary: ptr::null_mut(),
        release: Some(arrow_array_release),
        private_data: Box::into_raw(owner) as *mut c_void,
    };
    let schema = ArrowSchema {
        format,
        name: ptr::null(),
        metadata: ptr::null(),
        flags: 0,
        n_children: 0,
        children: ptr::null_mut(),
        dictionary: ptr::null_mut(),
        release: Some(arrow_schema_release),
        private_data: ptr::null_mut(),
    };
    (schema, array)
}
)rs";
}

}  // namespace brintdb::codegen::bindings
