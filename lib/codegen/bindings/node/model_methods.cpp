// The eleven per-model methods of `BrintDb`: six synchronous ones under the
// camelCase of their Rust names, then five asynchronous ones with explicit
// JavaScript names. Arguments are read through `js_to_json`, and async
// results and created ids leave through `json_to_js`, so a number keeps its
// value and its JavaScript type whatever its magnitude.

#include <codegen/bindings/node/model_methods.hpp>

#include <codegen/bindings/node/napi_generator.hpp>
#include <codegen/bindings/node/napi_text.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::napi {

namespace {

constexpr std::string_view kModelMethods = R"rs(
#[doc = "Insert a `$Model$` (FK-checked + validated); returns the new id."]
#[napi]
pub fn create_$model$(&self, env: Env, record: JsUnknown) -> Result<JsUnknown> {
    let record: database::$Model$ = $from_js_record$;
    let id = match catch_unwind(AssertUnwindSafe(|| self.write().create_$model$(record))) {
        Ok(r) => r.map_err(to_napi_err)?,
        Err(p) => return Err(panic_to_napi_err(p)),
    };
    json_to_js(&env, &serde_json::to_value(&id).map_err(to_napi_err)?)
}
#[doc = "Fetch a `$Model$` by id, or `null` if absent."]
#[napi]
pub fn get_$model$(&self, env: Env, id: JsUnknown) -> Result<Option<Napi$Model$>> {
    let id: $Id$ = $from_js_id$;
    let opt = match catch_unwind(AssertUnwindSafe(|| self.read().$model$.get(id))) {
        Ok(opt) => opt,
        Err(p) => return Err(panic_to_napi_err(p)),
    };
    Ok(opt.as_ref().map(Napi$Model$::from_record))
}
#[doc = "Every live `$Model$`."]
#[napi]
pub fn all_$model$(&self) -> Result<Vec<Napi$Model$>> {
    let rows = match catch_unwind(AssertUnwindSafe(|| self.read().$model$.all())) {
        Ok(rows) => rows,
        Err(p) => return Err(panic_to_napi_err(p)),
    };
    Ok(rows.iter().map(Napi$Model$::from_record).collect())
}
#[doc = "Physical `$Model$` row-count watermark."]
#[napi]
pub fn count_$model$(&self) -> Result<i64> {
    match catch_unwind(AssertUnwindSafe(|| self.read().$model$.row_count())) {
        Ok(n) => Ok(n as i64),
        Err(p) => Err(panic_to_napi_err(p)),
    }
}
#[doc = "Update a `$Model$` by id; `true` if present, `false` if absent."]
#[napi]
pub fn update_$model$(&self, env: Env, id: JsUnknown, record: JsUnknown) -> Result<bool> {
    let id: $Id$ = $from_js_id$;
    let record: database::$Model$ = $from_js_record$;
    match catch_unwind(AssertUnwindSafe(|| self.write().update_$model$(id, record))) {
        Ok(r) => r.map_err(to_napi_err),
        Err(p) => Err(panic_to_napi_err(p)),
    }
}
#[doc = "Delete a `$Model$` by id (referential integrity enforced); `true`/`false`."]
#[napi]
pub fn delete_$model$(&self, env: Env, id: JsUnknown) -> Result<bool> {
    let id: $Id$ = $from_js_id$;
    match catch_unwind(AssertUnwindSafe(|| self.write().delete_$model$(id))) {
        Ok(r) => r.map_err(to_napi_err),
        Err(p) => Err(panic_to_napi_err(p)),
    }
}
#[doc = "Async insert; resolves to the new id."]
#[napi(js_name = "create$Model$Async")]
pub fn create_$model$_async(&self, env: Env, record: JsUnknown) -> Result<AsyncTask<AsyncOp>> {
    let record: database::$Model$ = $from_js_record$;
    let inner = self.inner.clone();
    Ok(AsyncTask::new(AsyncOp::new(move || {
        let mut db = inner.write().unwrap_or_else(|e| e.into_inner());
        let id = db.create_$model$(record).map_err(|e| e.to_string())?;
        serde_json::to_value(&id).map_err(|e| e.to_string())
    })))
}
#[doc = "Async fetch by id; resolves to the row or `null`."]
#[napi(js_name = "get$Model$Async")]
pub fn get_$model$_async(&self, env: Env, id: JsUnknown) -> Result<AsyncTask<AsyncOp>> {
    let id: $Id$ = $from_js_id$;
    let inner = self.inner.clone();
    Ok(AsyncTask::new(AsyncOp::new(move || {
        let db = inner.read().unwrap_or_else(|e| e.into_inner());
        let opt = db.$model$.get(id);
        serde_json::to_value(&opt).map_err(|e| e.to_string())
    })))
}
#[doc = "Async list of every live row."]
#[napi(js_name = "all$Model$Async")]
pub fn all_$model$_async(&self) -> AsyncTask<AsyncOp> {
    let inner = self.inner.clone();
    AsyncTask::new(AsyncOp::new(move || {
        let db = inner.read().unwrap_or_else(|e| e.into_inner());
        let rows = db.$model$.all();
        serde_json::to_value(&rows).map_err(|e| e.to_string())
    }))
}
#[doc = "Async update by id; resolves to `true`/`false`."]
#[napi(js_name = "update$Model$Async")]
pub fn update_$model$_async(&self, env: Env, id: JsUnknown, record: JsUnknown) -> Result<AsyncTask<AsyncOp>> {
    let id: $Id$ = $from_js_id$;
    let record: database::$Model$ = $from_js_record$;
    let inner = self.inner.clone();
    Ok(AsyncTask::new(AsyncOp::new(move || {
        let mut db = inner.write().unwrap_or_else(|e| e.into_inner());
        let ok = db.update_$model$(id, record).map_err(|e| e.to_string())?;
        serde_json::to_value(ok).map_err(|e| e.to_string())
    })))
}
#[doc = "Async delete by id; resolves to `true`/`false`."]
#[napi(js_name = "delete$Model$Async")]
pub fn delete_$model$_async(&self, env: Env, id: JsUnknown) -> Result<AsyncTask<AsyncOp>> {
    let id: $Id$ = $from_js_id$;
    let inner = self.inner.clone();
    Ok(AsyncTask::new(AsyncOp::new(move || {
        let mut db = inner.write().unwrap_or_else(|e| e.into_inner());
        let ok = db.delete_$model$(id).map_err(|e| e.to_string())?;
        serde_json::to_value(ok).map_err(|e| e.to_string())
    })))
}
)rs";

}  // namespace

NapiMethod emit_model_methods(const Schema& schema, const Model& model) {
    const std::string snake = rust::to_snake_case(model.name);
    NapiMethod item;
    item.origin = fmt::format("model '{}'", model.name);
    item.tokens = rust::fill(kModelMethods, {{"Model", model.name},
                                             {"model", snake},
                                             {"Id", key_path(rust::identity_type(schema, model))},
                                             {"from_js_id", from_js("id")},
                                             {"from_js_record", from_js("record")}});
    const std::string row = model.name;
    const struct {
        std::string_view verb;
        std::string_view params;
        std::string returns;
    } sync[] = {{"create", "record: unknown", "unknown"},
                {"get", "id: unknown", row + " | null"},
                {"all", "", row + "[]"},
                {"count", "", "number"},
                {"update", "id: unknown, record: unknown", "boolean"},
                {"delete", "id: unknown", "boolean"}};
    for (const auto& method : sync) {
        std::string rust_name = fmt::format("{}_{}", method.verb, snake);
        item.signatures.push_back(TsSignature::make(to_camel_case(rust_name), method.params, method.returns));
        item.rust_names.push_back(std::move(rust_name));
    }
    const std::pair<std::string_view, std::string_view> async[] = {{"create", "record: unknown"},
                                                                   {"get", "id: unknown"},
                                                                   {"all", ""},
                                                                   {"update", "id: unknown, record: unknown"},
                                                                   {"delete", "id: unknown"}};
    for (const auto& [verb, params] : async) {
        item.signatures.push_back(
            TsSignature::make(fmt::format("{}{}Async", verb, model.name), params, "Promise<unknown>"));
        item.rust_names.push_back(fmt::format("{}_{}_async", verb, snake));
    }
    return item;
}

}  // namespace brintdb::codegen::napi
