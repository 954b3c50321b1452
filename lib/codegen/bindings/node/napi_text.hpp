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

}  // namespace brintdb::codegen::napi
