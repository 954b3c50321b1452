#pragma once

// The manifest of the C ABI package: a shared object, a Rust library and a
// static archive over the app's core, plus serde_json.

#include <string>
#include <string_view>

namespace brintdb::codegen::ffi {

std::string emit_package_manifest(std::string_view name, std::string_view core_package);

}  // namespace brintdb::codegen::ffi
