#pragma once

// The projection fragments of the get and list handlers: a `?fields=` request
// answered from a projection's narrow record type.

#include <codegen/api/emit_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::api {

// The get fragment, then the list fragment.
struct ProjectionBodies {
    std::string get;
    std::string list;
};
std::vector<std::string> projection_field_copy(const std::vector<const Field*>& fields);
ProjectionBodies emit_get_list_bodies(const Model& model, const std::string& storage, const std::string& id_type);

}  // namespace brintdb::codegen::api
