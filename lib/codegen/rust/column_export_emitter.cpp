// `export_col_{field}`: a fixed-width column's bytes at given physical rows,
// for the columnar export.

#include <codegen/rust/column_export_emitter.hpp>

#include <codegen/rust/arrow_columns.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

// A field with no Arrow column format gives an empty string, so a caller can append the result
// without testing it first. The name fills both slots: a field `price` gives `export_col_price`,
// which reads `self.price_col`, so the store must have a column member of that name. The text
// passes through `fmt::format`, hence the doubled braces.
std::string emit_column_export(const Schema& schema, const Field& field) {
    if (!arrow_column_format(schema, field)) return {};
    return fmt::format(R"rs(
/// Export this column's bytes at the given physical row indices
/// (the Arrow columnar-export path). Returns a
/// `brintdb_storage::ColumnExport` that is a **zero-copy mmap
/// alias** of the on-disk column when `indices` is a dense
/// prefix `[0, n)` (no updates/tombstones) and a gathered copy
/// otherwise — the ABI is identical either way. The alias-or-copy
/// decision over the opaque indices is the storage primitive's;
/// the live-set decision stays here (`export_live_indices`).
pub fn export_col_{0}(&self, indices: &[usize]) -> std::io::Result<brintdb_storage::ColumnExport> {{
    self.{0}_col.export(indices)
}}
)rs",
                       field.name);
}

}  // namespace brintdb::codegen::rust
