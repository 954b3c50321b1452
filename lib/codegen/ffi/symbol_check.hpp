#pragma once

// Two sources can form one exported name (`User.name_x` and `UserName.x`
// both export `user_name_x_export_arrow`), and a prefixed name can meet a
// private item of the library; either would fail the package's build after
// generate reported success. This check refuses such a schema first.

#include <codegen/ffi/ffi_context.hpp>
#include <codegen/generated_code.hpp>

#include <expected>

namespace brintdb::codegen::ffi {

std::expected<void, CodegenError> check_exported_symbols(const FfiContext& ctx);

}  // namespace brintdb::codegen::ffi
