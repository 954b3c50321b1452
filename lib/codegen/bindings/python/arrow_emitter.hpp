#pragma once

// Zero-copy Arrow exports of live columns: the Arrow C Data Interface
// structures with their release callbacks, the single-shot `ArrowColumn`
// that hands one column to a consumer as a pair of PyCapsules, and one
// export method of `BrintDb` per exportable column. The exportable set is the
// core's `export_col_{field}` set, so the three are present or absent together.

#include <codegen/bindings/python/py_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::python {

// The Arrow C Data Interface items and `ArrowColumn`, or nothing when no
// column is exportable.
std::string emit_arrow_glue(const PyContext& ctx);
struct ArrowMethod {
    std::string name;
    std::string source;
    std::string text;
    std::string stub;  // its declaration in `brintdb.pyi`
};
std::vector<ArrowMethod> emit_arrow_export_methods(const PyContext& ctx);
std::string emit_arrow_column_registration(const PyContext& ctx);

}  // namespace brintdb::codegen::python
