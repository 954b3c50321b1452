#pragma once

// Fragments every method producer of the Node addon shares.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace brintdb::codegen::napi {

// The argument `name` read into the type its binding declares. It goes
// through the addon's own JSON reading rather than the framework's, which
// rounds some numbers silently.
inline std::string from_js(std::string_view name) {
    return fmt::format("serde_json::from_value(js_to_json(&env, {})?).map_err(to_napi_err)?", name);
}

// A key type as the addon names it: the file imports `Uuid` only, so the
// other runtime key types go by their path through the core.
inline std::string key_path(std::string type) {
    for (std::string_view name : {"InlineStr", "Timestamp"})
        if (type.starts_with(name)) return "brintdb_core::brintdb_types::" + type;
    return type;
}

}  // namespace brintdb::codegen::napi
