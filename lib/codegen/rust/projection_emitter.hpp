#pragma once

// Projections: narrow record types of a model that carry its identity and the
// listed columns, read by decoding only those columns.

#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <vector>

namespace brintdb::codegen::rust {

// The fields a projection carries: the identity first (when the model has
// one), then each listed name once, in the order written; a name that is no
// field of the model is dropped.
std::vector<const Field*> projection_fields(const Model& model, const parser::ast::Projection& projection);

// `public_profile` -> `PublicProfile`.
std::string to_pascal_case(std::string_view name);

// Per-model items: a pair of (top-level items, methods of `impl {Model}Storage`).
std::pair<std::string, std::string> emit_projections(const EmitContext& ctx, const Model& model,
                                                     const std::string& id_type);

}  // namespace brintdb::codegen::rust
