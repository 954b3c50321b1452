#pragma once

// `emit_by_id_read_export` and `emit_snapshot_read_export`: the shape every
// by-id read export shares (clear the outputs, check the handles, decode the
// id, run the read under the panic guard, hand the result out as JSON), from
// which the relation exports are built.

#include <string>
#include <string_view>

namespace brintdb::codegen::ffi {

// A read by one JSON id with a JSON result: `body` runs under the panic
// guard and may use `db`, `id` and, in the snapshot form, `snap`.
std::string emit_by_id_read_export(std::string_view name, std::string_view id_ty, std::string body,
                                   std::string_view doc_line);
std::string emit_snapshot_read_export(std::string_view name, std::string_view id_ty, std::string body,
                                      std::string_view doc_line);

}  // namespace brintdb::codegen::ffi
