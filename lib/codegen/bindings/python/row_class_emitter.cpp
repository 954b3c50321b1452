// The row class of an identity model: a read-only Python view of one record,
// built from a mapping or wrapped around a record the database returned, and
// the module statement that registers it.

#include <codegen/bindings/python/row_class_emitter.hpp>

#include <codegen/bindings/python/value_conversion.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::python {

using parser::ast::RelationType;

namespace {

constexpr std::string_view kRowClass = R"rs(
#[doc = $construct_doc$]
#[pyclass(name = $py_name$)]
#[derive(Clone)]
pub struct Py$Model$ {
    inner: database::$Model$,
}

#[pymethods]
impl Py$Model$ {
    #[new]
    fn new(data: &Bound<'_, PyAny>) -> PyResult<Self> {
        let inner: database::$Model$ = pythonize::depythonize(data).map_err(arg_err)?;
        Ok(Self { inner })
    }

    #[doc = $dict_doc$]
    fn to_dict<'py>(&self, py: Python<'py>) -> PyResult<Bound<'py, PyAny>> {
        pythonize::pythonize(py, &self.inner).map_err(to_py_err)
    }

    fn __repr__(&self) -> String {
        format!("{:?}", self.inner)
    }

    $getters$
}

impl Py$Model$ {
    fn from_record(inner: database::$Model$) -> Self {
        Self { inner }
    }
}
)rs";

constexpr std::string_view kGetter = R"rs(
#[doc = $doc$]
#[getter]
fn $field$$params$ -> PyResult<$value_type$> {
    $expression$
}
)rs";

// Identities and references keyed by a bounded string are held inline in the
// record, not as a `String`; they still reach Python as `str`.
ValueConversion inline_key_conversion(const Field& field) {
    const std::string access = "self.inner." + field.name;
    if (rust::is_optional_type(field.field_type))
        return {"Option<String>", "Ok(" + access + ".as_ref().map(|__s| __s.as_str().to_string()))"};
    return {"String", "Ok(" + access + ".as_str().to_string())"};
}

// A long array keeps its serde codec on the record, not on the bare field,
// so its Python value is taken from the serialized record.
ValueConversion through_record(const Field& field) {
    return {"Bound<'py, PyAny>",
            "serde_json::to_value(&self.inner).map_err(to_py_err).and_then(|__r| pythonize::pythonize(py, &__r[" +
                rust::rust_string_literal(field.name) + "]).map_err(to_py_err))"};
}

}  // namespace

bool has_getter(const Field& field) { return !field.field_type.is_list_relation(); }

ValueConversion field_conversion(const PyContext& ctx, const Model& model, const Field& field) {
    ValueConversion conversion = rust::is_inline_str_key(ctx.schema, model, field)
                                     ? inline_key_conversion(field)
                                     : emit_value_conversion(ctx.schema, field.field_type, field.name);
    if (needs_py_lifetime(conversion.value_type) && rust::big_array_codec_module(field.field_type))
        conversion = through_record(field);
    return conversion;
}

std::string emit_field_getter(const PyContext& ctx, const Model& model, const Field& field) {
    const ValueConversion conversion = field_conversion(ctx, model, field);
    return rust::fill(kGetter, {{"doc", rust::rust_string_literal(fmt::format("The `{}` field.", field.name))},
                                {"field", field.name},
                                {"params", needs_py_lifetime(conversion.value_type)
                                               ? "<'py>(&self, py: Python<'py>)"
                                               : "(&self)"},
                                {"value_type", conversion.value_type},
                                {"expression", conversion.expression}});
}

std::string emit_row_class(const PyContext& ctx, const Model& model) {
    std::string getters;
    for (const auto& field : model.fields)
        if (has_getter(field)) getters += emit_field_getter(ctx, model, field);
    return rust::fill(
        kRowClass,
        {{"Model", model.name},
         {"py_name", rust::rust_string_literal(model.name)},
         {"construct_doc", rust::rust_string_literal(fmt::format(
                               "Construct a `{}` from a Python mapping (dict) matching the schema fields.", model.name))},
         {"dict_doc", rust::rust_string_literal(fmt::format("Return this `{}` as a native Python dict.", model.name))},
         {"getters", getters}});
}

std::string emit_add_class(const Model& model) { return "m.add_class::<Py" + model.name + ">()?;\n"; }

}  // namespace brintdb::codegen::python
