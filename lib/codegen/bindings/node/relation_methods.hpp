#pragma once

// The relation methods of `BrintDb`: forward resolvers, reverse lists, then
// per many-to-many relation its link, unlink and two list methods. One set
// of Rust names covers all four; the first claimant of a name wins.

#include <codegen/bindings/node/napi_method.hpp>

#include <vector>

namespace brintdb::codegen::napi {

std::vector<NapiMethod> relation_methods(const Schema& schema);

}  // namespace brintdb::codegen::napi
