// `export_col_{field}`: a fixed-width column's bytes at given physical rows,
// for the columnar export. Every such method is the same forward to the
// column's `export`, so the store names its pairs of method and column and
// the runtime's `export_columns!` writes the methods with their doc text.

#include <codegen/rust/column_export_emitter.hpp>

#include <codegen/rust/arrow_columns.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

std::string emit_column_export(const Schema& schema, const Field& field) {
    if (!arrow_column_format(schema, field)) return {};
    return fmt::format("export_col_{0} => {0}_col,\n", field.name);
}

}  // namespace brintdb::codegen::rust
