#pragma once

// Fragments every method producer of the Node addon shares.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace brintdb::codegen::napi {

// The argument `name` read into the type its binding declares. It goes
// through the addon's own JSON reading rather than the framework's, which
// rounds some numbers silently; one that does not convert is a `TypeError`.
inline std::string from_js(std::string_view name) {
    return fmt::format(
        "js_to_json(&env, {})\n.and_then(|__v| serde_json::from_value(__v).map_err(to_napi_err))\n"
        ".map_err(|__e| arg_err(&env, __e))?",
        name);
}

// The record argument `name` read into the record type its binding declares,
// field by field (`JsRecord`), decoding as `from_js` would; one that does not
// convert is the same `TypeError`.
inline std::string from_js_record(std::string_view name) {
    return fmt::format(
        "JsRecord::new(&env, {})\n.map_err(RecordError::from)\n.and_then(serde::Deserialize::deserialize)\n"
        ".map_err(|__e: RecordError| __e.into_arg_err(&env))?",
        name);
}

// A key type as the addon names it: the file imports `Uuid` only, so the
// other runtime key types go by their path through the core.
inline std::string key_path(std::string type) {
    for (std::string_view name : {"InlineStr", "Timestamp"})
        if (type.starts_with(name)) return "brintdb_core::brintdb_types::" + type;
    return type;
}

}  // namespace brintdb::codegen::napi
