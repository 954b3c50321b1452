// The frame of a synchronous export, and the names its parts are written
// with.

#include <codegen/ffi/entry_point_emitter.hpp>

#include <codegen/ffi/entry_fragments.hpp>

namespace brintdb::codegen::ffi {

namespace {

// The order of the steps matters. `clear_err` runs first, so that no error of an earlier call is
// left in the slot after a success. `$checks$` stands outside `catch_engine` and may return early
// with the failure value; it leaves `db` rebound as what `$call$` works on. The arms have to cover
// both `Ok` and the `Err` of a caught panic, since Rust rejects a match that is not exhaustive.
constexpr std::string_view kEntryPoint = R"rs(
$doc$
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $name$(
    db: *mut Db,
    $params$
    err_out: *mut *mut BrintError,
) -> $result$ {
    unsafe { clear_err(err_out) };
    $checks$
    match catch_engine(|| $call$) {
        $arms$
    }
}
)rs";

}  // namespace

std::string emit_entry_point(const EntryPoint& entry, const rust::SharedVars& vars) {
    // Parts are filled before they enter the frame, so a part may name `$id_in$` or
    // `$panic_false$`. `result` goes in as it stands and can hold no variable.
    const auto part = [&](std::string_view text) { return rust::fill(text, vars); };
    return rust::fill(kEntryPoint, {{"doc", part(entry.doc)},
                                    {"name", part(entry.name)},
                                    {"params", part(entry.params)},
                                    {"result", std::string(entry.result)},
                                    {"checks", part(entry.checks)},
                                    {"call", part(entry.call)},
                                    {"arms", part(entry.arms)}});
}

// The suffix is the value returned on failure: `_false` for `bool` results, `_minus` for `-1`.
// Borrowing and locking have separate names so that buffers can be decoded between them, before
// the lock is held. `snap_false` reads `db.id`, so it belongs after `db_false` and before
// `read_false`, which rebinds `db`.
rust::SharedVars entry_vars() {
    // Parameter groups end with a comma because `err_out` follows them in the frame.
    return {{"id_in", "id: *const u8,\nid_len: usize,"},
            {"record_in", "record: *const u8,\nrecord_len: usize,"},
            {"snap_in", "snap: *const Snapshot,"},
            {"json_out", "out: *mut *mut u8,\nout_len: *mut usize,"},
            {"id_out", "id_out: *mut *mut u8,\nid_len_out: *mut usize,"},
            {"reset_out", reset_outputs("out", "out_len")},
            {"reset_id_out", reset_outputs("id_out", "id_len_out")},
            {"db_false", borrow_db("false")},
            {"db_minus", borrow_db("-1")},
            {"snap_false", borrow_snapshot("false")},
            {"read_false", lock_db(false, "false")},
            {"write_false", lock_db(true, "false")},
            {"write_minus", lock_db(true, "-1")},
            {"open_read_false", open_db(false, "false")},
            {"open_read_minus", open_db(false, "-1")},
            {"refused_false", refused_arm("false")},
            {"refused_minus", refused_arm("-1")},
            {"panic_false", panic_arm("false")},
            {"panic_minus", panic_arm("-1")}};
}

}  // namespace brintdb::codegen::ffi
