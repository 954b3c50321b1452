#pragma once

// One Arrow export per exportable column: an ArrayBuffer over the column's
// live values, handed to JavaScript without a copy. The export owns its
// bytes and is dropped when the engine finalises the buffer.

#include <codegen/bindings/node/napi_method.hpp>

#include <vector>

namespace brintdb::codegen::napi {

std::vector<NapiMethod> arrow_export_methods(const Schema& schema);

}  // namespace brintdb::codegen::napi
