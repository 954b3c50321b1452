// The six per-model methods of `BrintDb` and the fixed class around them.
// Every database call runs through `with_db`, under the handle's lock and the
// panic guard, so no engine panic reaches the interpreter; conversions of
// arguments and results run outside both.

#include <codegen/bindings/python/model_methods_emitter.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::python {

namespace {

// The methods share one order: convert the arguments, run one closure in `with_db`, convert the
// result. Input that does not fit therefore raises before the database is touched, and in
// `update_` a bad id is reported ahead of a bad record. `create_`, `update_` and `delete_` meet
// two layers of failure: `?` takes a closed handle or a caught panic, then `refusal_err` turns the
// core's refusal into an exception. The reads have only the first layer. Rows leave the closure as
// owned records and become `Py$Model$` objects after the lock is released.
constexpr std::string_view kModelMethods = R"rs(
#[doc = $create_doc$]
fn create_$model$<'py>(&self, record: &Bound<'py, PyAny>) -> PyResult<Bound<'py, PyAny>> {
    let py = record.py();
    let record: database::$Model$ = pythonize::depythonize(record).map_err(arg_err)?;
    let id = self.with_db(|db| db.create_$model$(record))?.map_err(refusal_err)?;
    pythonize::pythonize(py, &id).map_err(to_py_err)
}

#[doc = $get_doc$]
fn get_$model$(&self, id: &Bound<'_, PyAny>) -> PyResult<Option<Py$Model$>> {
    let id: $Id$ = pythonize::depythonize(id).map_err(arg_err)?;
    Ok(self.with_db(|db| db.$model$.get(id))?.map(Py$Model$::from_record))
}

#[doc = $all_doc$]
fn all_$model$(&self) -> PyResult<Vec<Py$Model$>> {
    Ok(self.with_db(|db| db.$model$.all())?.into_iter().map(Py$Model$::from_record).collect())
}

#[doc = $count_doc$]
fn count_$model$(&self) -> PyResult<usize> {
    self.with_db(|db| db.$model$.row_count())
}

#[doc = $update_doc$]
fn update_$model$(&self, id: &Bound<'_, PyAny>, record: &Bound<'_, PyAny>) -> PyResult<bool> {
    let id: $Id$ = pythonize::depythonize(id).map_err(arg_err)?;
    let record: database::$Model$ = pythonize::depythonize(record).map_err(arg_err)?;
    self.with_db(|db| db.update_$model$(id, record))?.map_err(refusal_err)
}

#[doc = $delete_doc$]
fn delete_$model$(&self, id: &Bound<'_, PyAny>) -> PyResult<bool> {
    let id: $Id$ = pythonize::depythonize(id).map_err(arg_err)?;
    self.with_db(|db| db.delete_$model$(id))?.map_err(refusal_err)
}
)rs";

// The handle's lock, not PyO3's borrow of the object, keeps calls apart: a
// borrow held while Python code runs (a conversion, an error's creation)
// fails another thread's call with "Already borrowed". The lock is held only
// around engine work, which never gives up the interpreter lock, so it is
// never contended and never waited for with the interpreter lock held by
// another thread.
constexpr std::string_view kDatabaseClass = R"rs(
/// A BrintDB database handle — one single-writer process over a data
/// directory. Methods mirror the generated `Database` surface 1:1. Threads
/// may share it: its calls run one at a time, each whole, and a call never
/// fails because another thread is using the handle. Open until `close`, or
/// until Python collects it, which closes it the same way.
#[pyclass(frozen)]
pub struct BrintDb {
    /// The database; `None` once the handle is closed.
    inner: Mutex<Option<Database>>,
}

impl BrintDb {
    /// Runs `work` on the database under the handle's lock, with engine
    /// panics caught (damage a read meets quietly, see `panic_to_py_err`).
    /// The lock is released before the outcome is turned into Python values,
    /// so no Python code runs while it is held. A lock a caught panic
    /// poisoned is taken all the same: the database is as usable as the core
    /// leaves it. A closed handle raises `InvalidArgumentError`.
    fn with_db<T>(&self, work: impl FnOnce(&mut Database) -> T) -> PyResult<T> {
        let outcome = {
            let mut db = self.inner.lock().unwrap_or_else(PoisonError::into_inner);
            db.as_mut().map(|db| catch_engine(|| work(db)))
        };
        match outcome {
            Some(outcome) => outcome.map_err(panic_to_py_err),
            None => Err(brint_err("BRINTDB_INVALID_ARG", "db handle is closed".to_string())),
        }
    }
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
        match catch_engine(|| Database::try_open_at(root)) {
            Ok(Ok(inner)) => Ok(Self { inner: Mutex::new(Some(inner)) }),
            Ok(Err(e)) => Err(brint_err(open_refusal_kind(&e), e.to_string())),
            Err(p) => Err(panic_to_py_err(p)),
        }
    }

    /// Flush every column to disk (fsync on native).
    fn commit(&self) -> PyResult<()> {
        self.with_db(|db| db.commit())?.map_err(io_err)
    }

    /// Force a WAL checkpoint (fsync columns, then truncate the WAL).
    fn checkpoint(&self) -> PyResult<()> {
        self.with_db(|db| db.checkpoint())?.map_err(io_err)
    }

    /// Reclaim dead (superseded/tombstoned) row versions in-process.
    /// Explicit only — never reached from a read path (constraint 4).
    fn compact(&self) -> PyResult<()> {
        self.with_db(|db| db.compact())
    }

    /// Close the database: checkpoint it, so its files hold every write
    /// acknowledged and the next open replays nothing, then release the
    /// data directory. A failed checkpoint raises `StorageError`: the handle
    /// is closed all the same, and the logs keep the rows for the next open
    /// to replay. Every later call raises `InvalidArgumentError`; closing
    /// again does nothing. A handle Python collects unclosed is closed the
    /// same way, a failure then reported on standard error.
    fn close(&self) -> PyResult<()> {
        let database = self.inner.lock().unwrap_or_else(PoisonError::into_inner).take();
        let Some(database) = database else {
            return Ok(());
        };
        match catch_engine(move || database.close()) {
            Ok(closed) => closed.map_err(io_err),
            Err(p) => Err(panic_to_py_err(p)),
        }
    }

    $model_methods$
    $relation_methods$
    $arrow_methods$
}
)rs";

// `fmt::runtime` is needed because the format arrives as a parameter, which fmt cannot check at
// compile time. Each text must therefore hold placeholders for the model name only; one that asks
// for a further argument throws while generating instead of failing the build. The result is a
// complete Rust literal with its quotes, ready for `#[doc = ...]`.
std::string doc(std::string_view format, const std::string& model) {
    return rust::rust_string_literal(fmt::format(fmt::runtime(format), model));
}

}  // namespace

// Works on the type's text alone. `Timestamp` must match exactly, while bounded strings are known
// by their prefix, whatever follows it: `InlineStr<32>` becomes
// `brintdb_core::brintdb_types::InlineStr<32>`. Other texts, such as `u64` or `Uuid`, come back
// unchanged and must already be in scope in the generated module, so a key type that is not needs
// a branch here.
std::string key_type_path(const std::string& tokens) {
    if (tokens == "Timestamp" || tokens.starts_with("InlineStr")) return "brintdb_core::brintdb_types::" + tokens;
    return tokens;
}

// Meant for a model with an identity, since three of the six methods convert their argument to its
// key type. The placeholders `$model$` and `$Model$` differ only in case and are not
// interchangeable: for `Trade` the first gives `create_trade` and `db.trade`, the second
// `database::Trade` and `PyTrade`.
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

// The three arguments are finished Rust text and land inside the `#[pymethods]` block after
// `close`, so an empty one simply adds no methods. They share that block with `open`, `commit`,
// `checkpoint`, `compact` and `close`, and a generated method may not reuse one of those names.
// Their bodies reach the database through `with_db`, which stands in a separate plain `impl`
// because a method exposed to Python cannot be generic.
std::string emit_database_class(const std::string& model_methods, const std::string& relation_methods,
                                const std::string& arrow_methods) {
    // In the template, `close` takes the database out of the mutex in a single statement, so the
    // lock is already free while the closing checkpoint runs. From then on `with_db` finds `None`
    // and raises, and a second `close` returns at once.
    return rust::fill(kDatabaseClass, {{"model_methods", model_methods},
                                       {"relation_methods", relation_methods},
                                       {"arrow_methods", arrow_methods}});
}

}  // namespace brintdb::codegen::python
