#pragma once

// `{model}_get_async` … `{model}_delete_async`: the asynchronous record
// exports of one model. Arguments are checked and decoded on the caller's
// thread; the core call runs as a job on the worker, and every call ends in
// exactly one completion.

#include <codegen/ffi/ffi_context.hpp>

#include <string>

namespace brintdb::codegen::ffi {

std::string emit_async_exports(const FfiContext& ctx, const Model& model);

}  // namespace brintdb::codegen::ffi
