#pragma once

// Relation methods of `BrintDb`: foreign-key resolvers, child lists and the
// many-to-many link, unlink and list methods. Names and order come from the
// shared relation list, so every method calls a core method that exists.

#include <codegen/bindings/python/py_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::python {

// Resolvers, child lists and many-to-many methods, in emission order.
struct RelationMethod {
    std::string name;
    std::string source;  // the schema source, for name-clash reports
    std::string text;
    std::string stub;  // its declaration in `brintdb.pyi`
};
std::vector<RelationMethod> emit_relation_methods(const PyContext& ctx);

}  // namespace brintdb::codegen::python
