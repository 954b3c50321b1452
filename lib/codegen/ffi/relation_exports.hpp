#pragma once

// The relation and Arrow column exports of the C library, and the two
// emitters of by-id read exports they are built from. Their names come from
// the binding selection lists, which the header and the Go binding read too.

#include <codegen/ffi/ffi_context.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::ffi {

// A read by one JSON id with a JSON result: `body` runs under the panic
// guard and may use `db`, `id` and, in the snapshot form, `snap`.
std::string emit_by_id_read_export(std::string_view name, std::string_view id_ty, std::string body,
                                   std::string_view doc_line);
std::string emit_snapshot_read_export(std::string_view name, std::string_view id_ty, std::string body,
                                      std::string_view doc_line);

std::vector<std::string> emit_relation_exports(const FfiContext& ctx);
std::vector<std::string> emit_arrow_exports(const FfiContext& ctx);

}  // namespace brintdb::codegen::ffi
