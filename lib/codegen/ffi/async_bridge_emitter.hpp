#pragma once

// The completion bridge of the asynchronous exports: the callback type and
// its slot, the handle wrapper that crosses to the worker, the registration
// export, delivery, and the one lazily started worker thread.

#include <codegen/ffi/ffi_context.hpp>

#include <string>

namespace brintdb::codegen::ffi {

std::string emit_async_bridge(const FfiContext& ctx);

}  // namespace brintdb::codegen::ffi
