#pragma once

// The steps every synchronous entry point of the C library shares, as Rust
// fragments: reset the out-parameters, borrow the handle and take its lock,
// decode a JSON buffer, hand a JSON result out, report a caught panic. Each entry point's
// template puts them in the order its contract gives.

#include <codegen/rust/text_fill.hpp>

#include <string>
#include <string_view>

namespace brintdb::codegen::ffi {

// Null through `out` and 0 through `out_len`, each when not null.
inline std::string reset_outputs(std::string_view out, std::string_view out_len) {
    return rust::fill(R"rs(if !$out$.is_null() {
    unsafe { *$out$ = ptr::null_mut() };
}
if !$out_len$.is_null() {
    unsafe { *$out_len$ = 0 };
})rs",
                      {{"out", std::string(out)}, {"out_len", std::string(out_len)}});
}

// Rebinds the raw handle `name` (`db` or `snap`) as a shared reference; a
// null one fails with `message`.
inline std::string borrow_handle(std::string_view name, std::string_view message, std::string_view failure) {
    return rust::fill(R"rs(let Some($name$) = (unsafe { $name$.as_ref() }) else {
    unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "$message$".to_string()) };
    return $failure$;
};)rs",
                      {{"name", std::string(name)}, {"message", std::string(message)}, {"failure", std::string(failure)}});
}

inline std::string borrow_db(std::string_view failure) { return borrow_handle("db", "db handle is null", failure); }

// Takes the handle's lock, shared for a read or exclusive for a write, and
// rebinds `db` as the database under it; a closed handle fails.
inline std::string lock_db(bool exclusive, std::string_view failure) {
    return rust::fill(R"rs(let Some($mut$db) = db.$lock$() else {
    unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "db handle is closed".to_string()) };
    return $failure$;
};)rs",
                      {{"mut", exclusive ? "mut " : ""},
                       {"lock", exclusive ? "write" : "read"},
                       {"failure", std::string(failure)}});
}

// The null check and the lock together, for an entry point with nothing to
// decode.
inline std::string open_db(bool exclusive, std::string_view failure) {
    return borrow_db(failure) + "\n" + lock_db(exclusive, failure);
}

// Borrows `snap` and refuses one captured from another handle, whose
// watermarks would count another database's rows. Runs after `borrow_db`.
inline std::string borrow_snapshot(std::string_view failure) {
    return borrow_handle("snap", "snapshot handle is null", failure) + "\n" +
           rust::fill(R"rs(if snap.db != db.id {
    unsafe {
        set_error(err_out, BRINTDB_ERR_INVALID_ARG, "snapshot belongs to another database handle".to_string())
    };
    return $failure$;
})rs",
                      {{"failure", std::string(failure)}});
}

// Views the buffer `ptr`/`len` as `bytes`, then decodes it into `binding` of
// `type`: "{what} buffer is null" or "invalid {what} JSON: {e}".
inline std::string decode_buffer(std::string_view ptr, std::string_view len, std::string_view bytes,
                                 std::string_view binding, std::string_view type, std::string_view what,
                                 std::string_view ok, std::string_view failure) {
    return rust::fill(R"rs(let Some($bytes$) = (unsafe { read_bytes($ptr$, $len$) }) else {
    unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "$what$ buffer is null".to_string()) };
    return $failure$;
};
let $binding$: $type$ = match serde_json::from_slice($bytes$) {
    Ok($ok$) => $ok$,
    Err(e) => {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, format!("invalid $what$ JSON: {e}")) };
        return $failure$;
    }
};)rs",
                      {{"ptr", std::string(ptr)},
                       {"len", std::string(len)},
                       {"bytes", std::string(bytes)},
                       {"binding", std::string(binding)},
                       {"type", std::string(type)},
                       {"what", std::string(what)},
                       {"ok", std::string(ok)},
                       {"failure", std::string(failure)}});
}

inline std::string decode_id(std::string_view type, std::string_view failure) {
    return decode_buffer("id", "id_len", "id_bytes", "id", type, "id", "v", failure);
}

// The arm that encodes `value` and hands it out through `out`/`out_len`;
// an encoding error fails with "{what}: {e}".
inline std::string emit_json_arm(std::string_view pattern, std::string_view value, std::string_view out,
                                 std::string_view out_len, std::string_view what) {
    return rust::fill(R"rs($pattern$ => match serde_json::to_vec(&$value$) {
    Ok(json) => {
        unsafe { emit_bytes(json, $out$, $out_len$) };
        true
    }
    Err(e) => {
        unsafe { set_error(err_out, BRINTDB_ERR_IO, format!("$what$: {e}")) };
        false
    }
},)rs",
                      {{"pattern", std::string(pattern)},
                       {"value", std::string(value)},
                       {"out", std::string(out)},
                       {"out_len", std::string(out_len)},
                       {"what", std::string(what)}});
}

// The arm of a caught panic: damage a read met is an I/O error.
inline std::string panic_arm(std::string_view failure) {
    return rust::fill(R"rs(Err(payload) => {
    let (code, message) = panic_error(payload);
    unsafe { set_error(err_out, code, message) };
    $failure$
})rs",
                      {{"failure", std::string(failure)}});
}

// The arm of a write the core refused: by the integrity gate, or because its
// files could not be written.
inline std::string refused_arm(std::string_view failure) {
    return rust::fill(R"rs(Ok(Err(e)) => {
    unsafe { set_error(err_out, refusal_code(&e), e.to_string()) };
    $failure$
})rs",
                      {{"failure", std::string(failure)}});
}

}  // namespace brintdb::codegen::ffi
