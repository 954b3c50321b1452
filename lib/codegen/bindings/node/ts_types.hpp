#pragma once

// The TypeScript types of the Node addon's values, as `index.d.ts` declares
// them: a field as a row carries it (what the row structs hand out) or as a
// record argument may give it (what the addon reads into the core's
// record), and each model's id.

#include <codegen/bindings/node/napi_method.hpp>

#include <string>

namespace brintdb::codegen::napi {

// The enums as string unions, the structs as interfaces, and per model its
// row interface with a namespace of the same name holding `Id` and `Input`
// (so no declared name can clash with a schema's own).
std::string ts_model_declarations(const Schema& schema);

// How a method declares an id of `model`: `{Model}.Id`, widened by `bigint`
// where the key is a 64-bit integer the addon also takes as a BigInt.
std::string ts_id_param(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::napi
