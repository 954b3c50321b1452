#pragma once

// `src/fingerprint.rs` of the C library, the Node/Bun addon and the Python
// extension: `pub const FINGERPRINT`, the fingerprint of the source the
// package was built from. Each package's `lib.rs` declares `mod fingerprint;`
// and hands the value to the shim beside the delivered artifact, which
// refuses to load a mismatch.

#include <string>
#include <string_view>

namespace brintdb::codegen::bindings {

// Where the module sits in its package, as `mod fingerprint;` expects.
inline constexpr std::string_view kFingerprintModulePath = "src/fingerprint.rs";

std::string fingerprint_module(std::string_view fingerprint);

}  // namespace brintdb::codegen::bindings
