// The Arrow C Data Interface structures and the owner and release callbacks
// behind every exported column.

#include <codegen/ffi/arrow_support_emitter.hpp>

namespace brintdb::codegen::ffi {

std::string emit_arrow_support() {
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

/// Fills the pair for a non-null fixed-width primitive column of `length`
/// values: two buffers (no validity bitmap, then the data), no children, a
/// static format string. The export backs `buffers[1]` and outlives the call
/// inside the owner.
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
    let data = export.as_ptr() as *const c_void;
    let buffers: Vec<*const c_void> = vec![ptr::null(), data];
    let buffer_array = buffers.as_ptr() as *mut *const c_void;
    let owner = Box::new(ArrowArrayOwner { _export: export, _buffers: buffers });
    unsafe {
        ptr::write(
            out_array,
            ArrowArray {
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
            },
        );
        ptr::write(
            out_schema,
            ArrowSchema {
                format,
                name: ptr::null(),
                metadata: ptr::null(),
                flags: 0,
                n_children: 0,
                children: ptr::null_mut(),
                dictionary: ptr::null_mut(),
                release: Some(arrow_schema_release),
                private_data: ptr::null_mut(),
            },
        );
    }
}
)rs";
}

}  // namespace brintdb::codegen::ffi
