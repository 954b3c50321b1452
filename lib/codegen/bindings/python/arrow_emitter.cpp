// Zero-copy Arrow exports of live columns: the Arrow C Data Interface
// structures with their release callbacks, the single-shot `ArrowColumn`
// that hands one column to a consumer as a pair of PyCapsules, and one
// export method of `BrintDb` per exportable column. The exportable set is the
// core's `export_col_{field}` set, so the three are present or absent together.

#include <codegen/bindings/python/arrow_emitter.hpp>

#include <codegen/bindings/arrow_c_data.hpp>
#include <codegen/bindings/selection.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::python {

namespace {

// The capsules of `__arrow_c_array__` carry the structures, and a capsule's
// value must be `Send`: each structure goes to one consumer, whole.
constexpr std::string_view kArrowGlue = R"rs(
unsafe impl Send for ArrowSchema {}
unsafe impl Send for ArrowArray {}

/// Map a schema-chosen Arrow format string to its `'static`
/// nul-terminated C string (the exportable set is closed at codegen
/// time — `RustGenerator::arrow_export_format`).
fn arrow_format_cstr(fmt: &str) -> *const c_char {
    match fmt {
        "i" => b"i\0".as_ptr() as *const c_char,
        "l" => b"l\0".as_ptr() as *const c_char,
        "I" => b"I\0".as_ptr() as *const c_char,
        "L" => b"L\0".as_ptr() as *const c_char,
        "g" => b"g\0".as_ptr() as *const c_char,
        "w:16" => b"w:16\0".as_ptr() as *const c_char,
        _ => b"l\0".as_ptr() as *const c_char,
    }
}

/// A single exported live column, importable **zero-copy** by pyarrow /
/// polars via the Arrow PyCapsule interface: `pyarrow.array(col)` (or
/// `pa.table({"c": col}).to_pandas()`). Single-shot — the underlying
/// export is moved into the capsules on the first `__arrow_c_array__`.
/// Threads may share it as they share `BrintDb`: the export is taken out
/// under its own lock, so one caller gets it and every other one the
/// single-shot refusal.
#[pyclass(frozen)]
pub struct ArrowColumn {
    export: Mutex<Option<brintdb_core::brintdb_storage::ColumnExport>>,
    length: usize,
    format: &'static str,
}

#[pymethods]
impl ArrowColumn {
    /// The Arrow C Data Interface PyCapsule protocol — returns the
    /// `(schema_capsule, array_capsule)` pair a consumer imports. The
    /// exported bytes/alias transfer into the capsules (single-shot);
    /// the capsule destructors honor the Arrow release protocol.
    #[pyo3(signature = (requested_schema = None))]
    fn __arrow_c_array__<'py>(
        &self,
        py: Python<'py>,
        requested_schema: Option<Bound<'py, PyAny>>,
    ) -> PyResult<(Bound<'py, PyCapsule>, Bound<'py, PyCapsule>)> {
        let _ = requested_schema;
        let export = self.export.lock().unwrap_or_else(PoisonError::into_inner).take();
        let export = export.ok_or_else(|| {
            brint_err("BRINTDB_INVALID_ARG", "Arrow column already exported (single-shot)".to_string())
        })?;
        let fmt = arrow_format_cstr(self.format);
        let (schema_val, array_val) = arrow_primitive_pair(fmt, export, self.length);
        let array_cap = PyCapsule::new_with_destructor(
            py,
            array_val,
            Some(CString::new("arrow_array").unwrap()),
            |mut a: ArrowArray, _ctx: *mut c_void| {
                if let Some(rel) = a.release {
                    unsafe { rel(&mut a) };
                }
            },
        )?;
        let schema_cap = PyCapsule::new_with_destructor(
            py,
            schema_val,
            Some(CString::new("arrow_schema").unwrap()),
            |mut s: ArrowSchema, _ctx: *mut c_void| {
                if let Some(rel) = s.release {
                    unsafe { rel(&mut s) };
                }
            },
        )?;
        Ok((schema_cap, array_cap))
    }
}
)rs";

// Live indices and column are read in one `with_db` closure, hence under one hold of the lock, so
// no write can come between them and `live.len()` is the length of exactly the rows exported. Two
// layers of failure are peeled in turn: `?` takes a closed handle or a caught panic, then
// `map_err(io_err)` the export's own error. The `Some` placed in the mutex is what the first
// `__arrow_c_array__` call takes, leaving `None` for later ones.
constexpr std::string_view kExportMethod = R"rs(
#[doc = $doc$]
fn $name$(&self) -> PyResult<ArrowColumn> {
    let (export, length) = self
        .with_db(|db| {
            let live = db.$model$.export_live_indices();
            db.$model$.export_col_$field$(&live).map(|export| (export, live.len()))
        })?
        .map_err(io_err)?;
    Ok(ArrowColumn { export: Mutex::new(Some(export)), length, format: $format$ })
}
)rs";

}  // namespace

// The glue names `ArrowSchema`, `ArrowArray` and `arrow_primitive_pair` without defining them, so
// it is only emitted together with the C data items before it.
std::string emit_arrow_glue(const PyContext& ctx) {
    // With no exportable column the result is empty. `emit_arrow_column_registration` makes the
    // same test, and the two must keep agreeing: registering `ArrowColumn` without the glue would
    // name a class that does not exist.
    if (bindings::arrow_exports(ctx.schema).empty()) return {};
    return bindings::emit_arrow_c_data() + std::string(kArrowGlue);
}

// Gives one method per exportable column, in the order `arrow_exports` lists them. For a field
// `price` of a model `Trade` with format `g`, the method is `trade_price_arrow`, its body calls
// `db.trade.export_col_price(&live)`, and its stub reads `def trade_price_arrow(self) ->
// ArrowColumn: ...`.
std::vector<ArrowMethod> emit_arrow_export_methods(const PyContext& ctx) {
    std::vector<ArrowMethod> methods;
    for (const auto& column : bindings::arrow_exports(ctx.schema)) {
        // Serves twice, as the start of the method's name and as the field of the core's database
        // in `db.$model$`, so it has to follow the core's own spelling of that field.
        const std::string snake = rust::to_snake_case(column.model->name);
        const std::string& field = column.field->name;
        std::string name = fmt::format("{}_{}_arrow", snake, field);
        const std::string doc = fmt::format(
            "Export the live `{}.{}` column as a zero-copy Arrow array (`{}`) — `pyarrow.array(db.{}_{}_arrow())`.",
            column.model->name, field, column.format, snake, field);
        // Doc and format go in as Rust string literals, quotes included, because the template puts
        // none around `$doc$` and `$format$`. The format is later matched by `arrow_format_cstr`,
        // so a format added to the exportable set also needs its own arm there; the fallback arm
        // answers `l`.
        std::string text = rust::fill(kExportMethod, {{"doc", rust::rust_string_literal(doc)},
                                                      {"name", name},
                                                      {"model", snake},
                                                      {"field", field},
                                                      {"format", rust::rust_string_literal(column.format)}});
        std::string stub = fmt::format("def {}(self) -> ArrowColumn: ...", name);
        // `name` is moved out here, so the text and the stub, which both read it, have to be built
        // before this line. The second member names the schema field the method comes from.
        methods.push_back({std::move(name), fmt::format("the field `{}.{}`", column.model->name, field),
                           std::move(text), std::move(stub)});
    }
    return methods;
}

std::string emit_arrow_column_registration(const PyContext& ctx) {
    if (bindings::arrow_exports(ctx.schema).empty()) return {};
    // A statement for a function body that has the module as `m` and returns a `Result`, as the
    // `?` requires.
    return "m.add_class::<ArrowColumn>()?;\n";
}

}  // namespace brintdb::codegen::python
