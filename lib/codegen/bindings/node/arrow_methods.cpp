// One Arrow export per exportable column: an ArrayBuffer over the column's
// live values, handed to JavaScript without a copy. The export owns its
// bytes and is dropped when the engine finalises the buffer.

#include <codegen/bindings/node/arrow_methods.hpp>

#include <codegen/bindings/node/napi_generator.hpp>
#include <codegen/bindings/selection.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::napi {

namespace {

// Builds the Rust source and the TypeScript signature of one export method for each column that
// bindings::arrow_exports returns. The generated method takes the live indices and the column
// bytes under one read guard, so the reported length and the bytes describe the same rows. It
// reads the pointer and the byte length before `export` moves into the buffer call, because Rust
// allows no use after the move. The empty closure takes the export by value, and that is what
// drops it.
constexpr std::string_view kArrowExport = R"rs(
#[doc = "$doc$"]
#[napi]
pub fn $name$(&self, env: Env) -> Result<JsUnknown> {
    let (export, length) = match catch_engine(|| {
        let __db = self.read();
        let live = __db.$model$.export_live_indices();
        let n = live.len();
        __db.$model$.export_col_$field$(&live).map(|e| (e, n))
    }) {
        Ok(Ok(pair)) => pair,
        Ok(Err(e)) => return Err(io_err(&env, e)),
        Err(p) => return Err(panic_err(&env, p)),
    };
    let data_ptr = export.as_ptr() as *mut u8;
    let byte_len = export.len();
    let ab = unsafe {
        env.create_arraybuffer_with_borrowed_data(
            data_ptr,
            byte_len,
            export,
            |_export: brintdb_core::brintdb_storage::ColumnExport, _env: Env| {},
        )
    }
    .map_err(to_napi_err)?;
    let mut obj = env.create_object().map_err(to_napi_err)?;
    obj.set_named_property("buffer", ab.into_raw()).map_err(to_napi_err)?;
    obj.set_named_property("format", "$format$").map_err(to_napi_err)?;
    obj.set_named_property("length", length as u32).map_err(to_napi_err)?;
    Ok(obj.into_unknown())
}
)rs";

}  // namespace

std::vector<NapiMethod> arrow_export_methods(const Schema& schema) {
    std::vector<NapiMethod> out;
    for (const auto& column : bindings::arrow_exports(schema)) {
        const std::string snake = rust::to_snake_case(column.model->name);
        // Field age of model User gives user_age_arrow, which JavaScript sees as userAgeArrow.
        std::string name = fmt::format("{}_{}_arrow", snake, column.field->name);
        NapiMethod method;
        // The doubled braces in the doc text are fmt's escape, so the generated comment shows
        // single ones.
        method.tokens = rust::fill(
            kArrowExport,
            {{"doc", fmt::format("Export the live `{}.{}` column as a zero-copy Arrow buffer (`{}`) — `{{ buffer: "
                                 "ArrayBuffer, format, length }}`.",
                                 column.model->name, column.field->name, column.format)},
             {"name", name},
             {"model", snake},
             {"field", column.field->name},
             {"format", std::string(column.format)}});
        // The template's bare #[napi] sets no js_name, so the declared name has to be the
        // camelCase of the Rust name. It is derived here, before the next line moves `name` away.
        method.signatures.push_back(TsSignature::make(to_camel_case(name), "", "ArrowColumn"));
        method.rust_names.push_back(std::move(name));
        method.origin = fmt::format("the column '{}.{}'", column.model->name, column.field->name);
        out.push_back(std::move(method));
    }
    return out;
}

}  // namespace brintdb::codegen::napi
