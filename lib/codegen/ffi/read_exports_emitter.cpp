// The shape every by-id read export shares: clear the outputs, check the
// handles, decode the id, take the handle's lock for reading, run the read
// under the panic guard, hand the result out as JSON.

#include <codegen/ffi/read_exports_emitter.hpp>

#include <codegen/ffi/entry_fragments.hpp>
#include <codegen/rust/schema_types.hpp>

namespace brintdb::codegen::ffi {

namespace {

// The statement order matters. Outputs are reset before the first check that can return early, and
// the id is decoded before the lock is taken, so a malformed id never reaches it. The match has
// two arms, success and panic, so the success pattern must accept anything the body returns.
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
    $reset_out$
    $db_ref$
    $snap_check$
    $decode_id$
    $lock$
    match catch_unwind(AssertUnwindSafe(|| $body$)) {
        $emit$
        $panic$
    }
}
)rs";

// Fills the one template for both forms. `snapshot` switches three things together: the safety
// text, the `snap` parameter and its check. Each "false" handed to a fragment is the Rust literal
// the generated function returns on that failure, so it has to suit the `bool` result.
std::string read_export(std::string_view name, std::string_view id_ty, std::string body, std::string_view doc_line,
                        bool snapshot) {
    // The arm binds the body's whole result as `value` and does not unpack it: a body yielding
    // `None` is serialised as JSON `null`, not treated as a failure.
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
                       {"reset_out", reset_outputs("out", "out_len")},
                       {"db_ref", borrow_db("false")},
                       {"snap_check", snapshot ? borrow_snapshot("false") : ""},
                       {"lock", lock_db(false, "false")},
                       {"decode_id", decode_id(id_ty, "false")},
                       {"body", std::move(body)},
                       {"emit", emit_json_arm("Ok(value)", "value", "out", "out_len", "serialize")},
                       {"panic", panic_arm("false")}});
}

}  // namespace

// The body must not name `snap` here, because the generated function has no such parameter.
std::string emit_by_id_read_export(std::string_view name, std::string_view id_ty, std::string body,
                                   std::string_view doc_line) {
    return read_export(name, id_ty, std::move(body), doc_line, false);
}

// Adds `snap` between `db` and `id` in the C signature. The body itself has to read through
// `snap`; the template only checks it.
std::string emit_snapshot_read_export(std::string_view name, std::string_view id_ty, std::string body,
                                      std::string_view doc_line) {
    return read_export(name, id_ty, std::move(body), doc_line, true);
}

}  // namespace brintdb::codegen::ffi
