// The shape every by-id read export shares: clear the outputs, check the
// handles, decode the id, run the read under the panic guard, hand the
// result out as JSON.

#include <codegen/ffi/relation_exports.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::ffi {

namespace {

constexpr std::string_view kReadExport = R"rs(
///$doc$
///
/// # Safety
$safety$
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $name$(
    db: *mut Db,
    $snap_param$
    id: *const u8,
    id_len: usize,
    out: *mut *mut u8,
    out_len: *mut usize,
    err_out: *mut *mut BrintError,
) -> bool {
    unsafe { clear_err(err_out) };
    if !out.is_null() {
        unsafe { *out = ptr::null_mut() };
    }
    if !out_len.is_null() {
        unsafe { *out_len = 0 };
    }
    let Some(db) = (unsafe { db.as_ref() }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string()) };
        return false;
    };
    $snap_check$
    let Some(id_bytes) = (unsafe { read_bytes(id, id_len) }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "id buffer is null".to_string()) };
        return false;
    };
    let id: $id_ty$ = match serde_json::from_slice(id_bytes) {
        Ok(v) => v,
        Err(e) => {
            unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, format!("invalid id JSON: {e}")) };
            return false;
        }
    };
    match catch_unwind(AssertUnwindSafe(|| $body$)) {
        Ok(value) => match serde_json::to_vec(&value) {
            Ok(json) => {
                unsafe { emit_bytes(json, out, out_len) };
                true
            }
            Err(e) => {
                unsafe { set_error(err_out, BRINTDB_ERR_IO, format!("serialize: {e}")) };
                false
            }
        },
        Err(payload) => {
            unsafe { set_error(err_out, BRINTDB_ERR_PANIC, panic_message(payload)) };
            false
        }
    }
}
)rs";

constexpr std::string_view kSnapCheck = R"rs(let Some(snap) = (unsafe { snap.as_ref() }) else {
    unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "snapshot handle is null".to_string()) };
    return false;
};)rs";

std::string read_export(std::string_view name, std::string_view id_ty, std::string body, std::string_view doc_line,
                        bool snapshot) {
    return rust::fill(kReadExport,
                      {{"doc", std::string(doc_line)},
                       {"safety", snapshot ? "/// `db`/`snap` must be live handles; `id`/`id_len` a readable JSON\n"
                                             "/// UUID buffer; `out`, `out_len` and `err_out`, when non-null,\n"
                                             "/// writable.  On success `*out` is a JSON buffer freed with\n"
                                             "/// `brintdb_free_buffer`."
                                           : "/// `db` must be a live handle; `id`/`id_len` a readable JSON id buffer;\n"
                                             "/// `out`, `out_len` and `err_out`, when non-null, writable.  On success\n"
                                             "/// `*out` is a JSON buffer freed with `brintdb_free_buffer`."},
                       {"name", std::string(name)},
                       {"snap_param", snapshot ? "snap: *const Snapshot," : ""},
                       {"snap_check", snapshot ? std::string(kSnapCheck) : ""},
                       {"id_ty", std::string(id_ty)},
                       {"body", std::move(body)}});
}

}  // namespace

std::string emit_by_id_read_export(std::string_view name, std::string_view id_ty, std::string body,
                                   std::string_view doc_line) {
    return read_export(name, id_ty, std::move(body), doc_line, false);
}

std::string emit_snapshot_read_export(std::string_view name, std::string_view id_ty, std::string body,
                                      std::string_view doc_line) {
    return read_export(name, id_ty, std::move(body), doc_line, true);
}

}  // namespace brintdb::codegen::ffi
