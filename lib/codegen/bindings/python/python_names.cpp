// Names the extension derives from the schema by joining parts: two sources
// can land on one `BrintDb` method, a row class can take a module attribute's
// Python name, and a `Py{Model}` can shadow a name the module imports. Any of
// these would give an extension that does not compile or an attribute that
// silently replaces another, so the schema is refused with both sources named.

#include <codegen/bindings/python/python_names.hpp>

#include <codegen/bindings/python/arrow_emitter.hpp>
#include <codegen/bindings/python/py_context.hpp>
#include <codegen/bindings/python/relation_methods_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/support/name_table.hpp>

#include <fmt/format.h>

#include <array>

namespace brintdb::codegen::python {

namespace {

// Names the module brings in with `Py` in front (the prelude of the pinned PyO3
// and the module's own imports); a row class `Py{Model}` would shadow one.
constexpr std::array kImportedPyNames{
    "PyErr",              "PyResult",          "PyObject",           "PyRef",              "PyRefMut",
    "PyClassInitializer", "PyAny",             "PyModule",           "PyCapsule",          "PyException",
    "PyAnyMethods",       "PyBoolMethods",     "PyByteArrayMethods", "PyBytesMethods",     "PyCapsuleMethods",
    "PyComplexMethods",   "PyDictMethods",     "PyFloatMethods",     "PyFrozenSetMethods", "PyListMethods",
    "PyMappingMethods",   "PyMappingProxyMethods", "PyModuleMethods", "PySequenceMethods", "PySetMethods",
    "PySliceMethods",     "PyStringMethods",   "PyTracebackMethods", "PyTupleMethods",     "PyTypeMethods",
    "PyWeakrefMethods",   "Python",
};

void add_class_names(const Schema& schema, bool arrow, support::NameTable& module, support::NameTable& rust_items) {
    module.add("BrintDb", "the database class `BrintDb`");
    for (const auto exception : exception_names())
        module.add(std::string(exception), fmt::format("the exception `{}`", exception));
    if (arrow) module.add("ArrowColumn", "the Arrow column class `ArrowColumn`");
    for (const auto* name : kImportedPyNames) rust_items.add(name, fmt::format("the imported name `{}`", name));
    for (const auto& model : schema.models) {
        if (!model.has_identity()) continue;
        const std::string source = fmt::format("the model `{}`", model.name);
        module.add(model.name, source);
        rust_items.add("Py" + model.name, source);
    }
}

void add_method_names(const PyContext& ctx, support::NameTable& methods) {
    for (const auto* fixed : {"open", "commit", "checkpoint", "compact"})
        methods.add(fixed, fmt::format("the method `BrintDb.{}`", fixed));
    for (const auto& model : ctx.schema.models) {
        if (!model.has_identity()) continue;
        const std::string snake = rust::to_snake_case(model.name);
        const std::string source = fmt::format("the model `{}`", model.name);
        for (const auto* verb : {"create_", "get_", "all_", "count_", "update_", "delete_"})
            methods.add(verb + snake, source);
    }
    for (const auto& method : emit_relation_methods(ctx)) methods.add(method.name, method.source);
    for (const auto& method : emit_arrow_export_methods(ctx)) methods.add(method.name, method.source);
}

}  // namespace

const std::vector<std::string_view>& exception_names() {
    static const std::vector<std::string_view> names{"BrintDbError",         "IntegrityError", "StorageError",
                                                     "LockedError",          "VersionMismatchError",
                                                     "InvalidArgumentError"};
    return names;
}

std::expected<void, CodegenError> check_python_names(const Schema& schema) {
    const PyContext ctx{schema};
    support::NameTable module("in the Python module");
    support::NameTable rust_items("in the Python extension source");
    support::NameTable methods("among the `BrintDb` methods");
    add_class_names(schema, !emit_arrow_export_methods(ctx).empty(), module, rust_items);
    add_method_names(ctx, methods);
    for (const auto* table : {&module, &rust_items, &methods})
        if (auto ok = table->result(); !ok) return ok;
    return {};
}

}  // namespace brintdb::codegen::python
