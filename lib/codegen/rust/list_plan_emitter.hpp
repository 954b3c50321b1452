#pragma once

// The list read of a model store: `impl brintdb_storage::lists::ListModel`
// (which index answers an equality on a field, how a list sorts by a field
// and which ordered index keeps that order) and `{Model}Storage::__list`,
// the read the server's list endpoint and every other paged list call.

#include <codegen/rust/emit_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::rust {

// The ordered-index fields whose index order is the order a list sorts the
// field by: integers, timestamps and decimals (an `f64` key orders -0.0
// before 0.0, which the sort holds equal).
std::vector<const Field*> list_walk_fields(const Model& model);

// `impl brintdb_storage::lists::ListModel for {Model}Storage`; nothing for a
// model without an identity.
std::string emit_list_model(const EmitContext& ctx, const Model& model);

// `{Model}Storage::__list`; nothing for a model without an identity.
std::string emit_list_read(const Model& model);

}  // namespace brintdb::codegen::rust
