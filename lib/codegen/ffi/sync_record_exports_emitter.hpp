#pragma once

// `{model}_insert` … `{model}_all_at`: the synchronous record exports of one
// model, each checking its handles and buffers, decoding JSON, running the
// core call under a panic guard and handing results out as JSON buffers.

#include <codegen/ffi/ffi_context.hpp>

#include <string>

namespace brintdb::codegen::ffi {

std::string emit_sync_exports(const FfiContext& ctx, const Model& model);

}  // namespace brintdb::codegen::ffi
