// The six per-model methods of `BrintDb` and the fixed class around them.
// Every database call runs under the panic guard, so no engine panic reaches
// the interpreter; conversions run before it.

#include <codegen/bindings/python/model_methods_emitter.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::python {

namespace {

constexpr std::string_view kModelMethods = R"rs(
#[doc = $create_doc$]
fn create_$model$<'py>(&mut self, record: &Bound<'py, PyAny>) -> PyResult<Bound<'py, PyAny>> {
    let py = record.py();
    let record: database::$Model$ = pythonize::depythonize(record).map_err(arg_err)?;
    let id = match catch_unwind(AssertUnwindSafe(|| self.inner.create_$model$(record))) {
        Ok(r) => r.map_err(refusal_err)?,
        Err(p) => return Err(panic_to_py_err(p)),
    };
    pythonize::pythonize(py, &id).map_err(to_py_err)
}

#[doc = $get_doc$]
fn get_$model$(&self, id: &Bound<'_, PyAny>) -> PyResult<Option<Py$Model$>> {
    let id: $Id$ = pythonize::depythonize(id).map_err(arg_err)?;
    match catch_unwind(AssertUnwindSafe(|| self.inner.$model$.get(id))) {
        Ok(opt) => Ok(opt.map(Py$Model$::from_record)),
        Err(p) => Err(panic_to_py_err(p)),
    }
}

#[doc = $all_doc$]
fn all_$model$(&self) -> PyResult<Vec<Py$Model$>> {
    match catch_unwind(AssertUnwindSafe(|| self.inner.$model$.all())) {
        Ok(rows) => Ok(rows.into_iter().map(Py$Model$::from_record).collect()),
        Err(p) => Err(panic_to_py_err(p)),
    }
}

#[doc = $count_doc$]
fn count_$model$(&self) -> PyResult<usize> {
    match catch_unwind(AssertUnwindSafe(|| self.inner.$model$.row_count())) {
        Ok(n) => Ok(n),
        Err(p) => Err(panic_to_py_err(p)),
    }
}

#[doc = $update_doc$]
fn update_$model$(&mut self, id: &Bound<'_, PyAny>, record: &Bound<'_, PyAny>) -> PyResult<bool> {
    let id: $Id$ = pythonize::depythonize(id).map_err(arg_err)?;
    let record: database::$Model$ = pythonize::depythonize(record).map_err(arg_err)?;
    match catch_unwind(AssertUnwindSafe(|| self.inner.update_$model$(id, record))) {
        Ok(r) => r.map_err(refusal_err),
        Err(p) => Err(panic_to_py_err(p)),
    }
}

#[doc = $delete_doc$]
fn delete_$model$(&mut self, id: &Bound<'_, PyAny>) -> PyResult<bool> {
    let id: $Id$ = pythonize::depythonize(id).map_err(arg_err)?;
    match catch_unwind(AssertUnwindSafe(|| self.inner.delete_$model$(id))) {
        Ok(r) => r.map_err(refusal_err),
        Err(p) => Err(panic_to_py_err(p)),
    }
}
)rs";

constexpr std::string_view kDatabaseClass = R"rs(
/// A BrintDB database handle — one single-writer process over a data
/// directory. Methods mirror the generated `Database` surface 1:1. Threads
/// may share it: each call holds the interpreter lock from start to end, so
/// calls on one handle run one at a time.
#[pyclass]
pub struct BrintDb {
    inner: Database,
}

#[pymethods]
impl BrintDb {
    /// Open (or create) the database at `root`. Holds the single-writer
    /// lock: a directory another writer holds raises `LockedError`, one
    /// written for another schema `VersionMismatchError`, one that cannot be
    /// opened `StorageError`.
    #[staticmethod]
    fn open(root: String) -> PyResult<Self> {
        let root = std::path::PathBuf::from(root);
        match catch_unwind(AssertUnwindSafe(|| Database::try_open_at(root))) {
            Ok(Ok(inner)) => Ok(Self { inner }),
            Ok(Err(e)) => Err(brint_err(open_refusal_kind(&e), e.to_string())),
            Err(p) => Err(panic_to_py_err(p)),
        }
    }

    /// Flush every column to disk (fsync on native).
    fn commit(&mut self) -> PyResult<()> {
        match catch_unwind(AssertUnwindSafe(|| self.inner.commit())) {
            Ok(r) => r.map_err(io_err),
            Err(p) => Err(panic_to_py_err(p)),
        }
    }

    /// Force a WAL checkpoint (fsync columns, then truncate the WAL).
    fn checkpoint(&mut self) -> PyResult<()> {
        match catch_unwind(AssertUnwindSafe(|| self.inner.checkpoint())) {
            Ok(r) => r.map_err(io_err),
            Err(p) => Err(panic_to_py_err(p)),
        }
    }

    /// Reclaim dead (superseded/tombstoned) row versions in-process.
    /// Explicit only — never reached from a read path (constraint 4).
    fn compact(&mut self) -> PyResult<()> {
        match catch_unwind(AssertUnwindSafe(|| self.inner.compact())) {
            Ok(()) => Ok(()),
            Err(p) => Err(panic_to_py_err(p)),
        }
    }

    $model_methods$
    $relation_methods$
    $arrow_methods$
}
)rs";

std::string doc(std::string_view format, const std::string& model) {
    return rust::rust_string_literal(fmt::format(fmt::runtime(format), model));
}

}  // namespace

std::string key_type_path(const std::string& tokens) {
    if (tokens == "Timestamp" || tokens.starts_with("InlineStr")) return "brintdb_core::brintdb_types::" + tokens;
    return tokens;
}

std::string emit_model_methods(const PyContext& ctx, const Model& model) {
    const std::string& name = model.name;
    // The count is the physical watermark: superseded and deleted versions count too.
    return rust::fill(kModelMethods,
                      {{"model", rust::to_snake_case(name)},
                       {"Model", name},
                       {"Id", key_type_path(rust::identity_type(ctx.schema, model))},
                       {"create_doc", doc("Insert a `{}` (FK-checked + validated); returns the new id.", name)},
                       {"get_doc", doc("Fetch a `{}` by id, or `None` if absent.", name)},
                       {"all_doc", doc("Every live `{}`.", name)},
                       {"count_doc", doc("Physical `{}` row-count watermark.", name)},
                       {"update_doc", doc("Update a `{}` by id; `True` if present, `False` if absent.", name)},
                       {"delete_doc", doc("Delete a `{}` by id (referential integrity enforced); `True`/`False`.", name)}});
}

std::string emit_database_class(const std::string& model_methods, const std::string& relation_methods,
                                const std::string& arrow_methods) {
    return rust::fill(kDatabaseClass, {{"model_methods", model_methods},
                                       {"relation_methods", relation_methods},
                                       {"arrow_methods", arrow_methods}});
}

}  // namespace brintdb::codegen::python
