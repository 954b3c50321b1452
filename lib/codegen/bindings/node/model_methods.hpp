#pragma once

// The eleven per-model methods of `BrintDb`: six synchronous ones under the
// camelCase of their Rust names, then five asynchronous ones with explicit
// JavaScript names. Arguments are read through `js_to_json`, and async
// results and created ids leave through `json_to_js`, so a number keeps its
// value and its JavaScript type whatever its magnitude.

#include <codegen/bindings/node/napi_method.hpp>

namespace brintdb::codegen::napi {

NapiMethod emit_model_methods(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::napi
