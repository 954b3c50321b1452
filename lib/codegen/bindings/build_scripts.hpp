#pragma once

// `build.rs` of the Node/Bun addon package (`main` calling
// `napi_build::setup`) and of the Python extension package (`main` calling
// `pyo3_build_config::add_extension_module_link_args`): the build scripts
// that the `[build-dependencies]` of their manifests exist for. Both are the
// same for every app.

#include <string_view>

namespace brintdb::codegen::bindings {

std::string_view napi_build_script();
std::string_view pyo3_build_script();

}  // namespace brintdb::codegen::bindings
