// The eleven per-model methods of `BrintDb`: six synchronous ones under the
// camelCase of their Rust names, then five asynchronous ones with explicit
// JavaScript names. Ids are read through `js_to_json`, records field by
// field through `JsRecord`, which decodes them as that JSON would; created ids
// leave through `json_to_js`, so a number keeps its value and its JavaScript
// type whatever its magnitude; rows leave through their row structs, async
// and sync alike.

#include <codegen/bindings/node/model_methods.hpp>

#include <codegen/bindings/node/napi_generator.hpp>
#include <codegen/bindings/node/napi_text.hpp>
#include <codegen/bindings/node/ts_types.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::napi {

namespace {

// Fills one Rust template per model and lists the matching TypeScript signatures beside it. The
// synchronous methods decode their arguments first, then enter the engine through catch_engine, so
// a panic there becomes a JavaScript error. The asynchronous ones also decode first, because
// JavaScript values and `env` must stay on the JavaScript thread; their closure takes the decoded
// values and a clone of `inner`. emit_model_methods has to describe the methods in the order the
// template defines them, so a method added, removed or moved in one place needs the same change in
// the other.
constexpr std::string_view kModelMethods = R"rs(
#[doc = "Insert a `$Model$` (FK-checked + validated); returns the new id."]
#[napi]
pub fn create_$model$(&self, env: Env, record: JsUnknown) -> Result<JsUnknown> {
    let record: database::$Model$ = $from_js_record$;
    let id = match catch_engine(|| self.write().create_$model$(record)) {
        Ok(r) => r.map_err(|e| refusal_err(&env, e))?,
        Err(p) => return Err(panic_err(&env, p)),
    };
    json_to_js(&env, &serde_json::to_value(&id).map_err(to_napi_err)?)
}
#[doc = "Fetch a `$Model$` by id, or `null` if absent."]
#[napi]
pub fn get_$model$(&self, env: Env, id: JsUnknown) -> Result<Option<Napi$Model$>> {
    let id: $Id$ = $from_js_id$;
    match catch_engine(|| self.read().$model$.get(id).as_ref().map(Napi$Model$::from_record)) {
        Ok(row) => Ok(row),
        Err(p) => Err(panic_err(&env, p)),
    }
}
#[doc = "Every live `$Model$`."]
#[napi]
pub fn all_$model$(&self, env: Env) -> Result<Vec<Napi$Model$>> {
    match catch_engine(|| self.read().$model$.all().iter().map(Napi$Model$::from_record).collect()) {
        Ok(rows) => Ok(rows),
        Err(p) => Err(panic_err(&env, p)),
    }
}
#[doc = "Physical `$Model$` row-count watermark."]
#[napi]
pub fn count_$model$(&self, env: Env) -> Result<i64> {
    match catch_engine(|| self.read().$model$.row_count()) {
        Ok(n) => Ok(n as i64),
        Err(p) => Err(panic_err(&env, p)),
    }
}
#[doc = "Update a `$Model$` by id; `true` if present, `false` if absent."]
#[napi]
pub fn update_$model$(&self, env: Env, id: JsUnknown, record: JsUnknown) -> Result<bool> {
    let id: $Id$ = $from_js_id$;
    let record: database::$Model$ = $from_js_record$;
    match catch_engine(|| self.write().update_$model$(id, record)) {
        Ok(r) => r.map_err(|e| refusal_err(&env, e)),
        Err(p) => Err(panic_err(&env, p)),
    }
}
#[doc = "Delete a `$Model$` by id (referential integrity enforced); `true`/`false`."]
#[napi]
pub fn delete_$model$(&self, env: Env, id: JsUnknown) -> Result<bool> {
    let id: $Id$ = $from_js_id$;
    match catch_engine(|| self.write().delete_$model$(id)) {
        Ok(r) => r.map_err(|e| refusal_err(&env, e)),
        Err(p) => Err(panic_err(&env, p)),
    }
}
#[doc = "Async insert; resolves to the new id."]
#[napi(js_name = "create$Model$Async")]
pub fn create_$model$_async(&self, env: Env, record: JsUnknown) -> Result<AsyncTask<AsyncOp>> {
    let record: database::$Model$ = $from_js_record$;
    let inner = self.inner.clone();
    Ok(AsyncTask::new(AsyncOp::new(move || {
        let id = synced(write_db(&inner).defer_sync(|db| db.create_$model$(record)))?.map_err(refused)?;
        deliver_id(serde_json::to_value(&id))
    })))
}
#[doc = "Async fetch by id; resolves to the row or `null`."]
#[napi(js_name = "get$Model$Async")]
pub fn get_$model$_async(&self, env: Env, id: JsUnknown) -> Result<AsyncTask<AsyncOp>> {
    let id: $Id$ = $from_js_id$;
    let inner = self.inner.clone();
    Ok(AsyncTask::new(AsyncOp::new(move || {
        let db = read_db(&inner);
        deliver(db.$model$.get(id).as_ref().map(Napi$Model$::from_record))
    })))
}
#[doc = "Async list of every live row."]
#[napi(js_name = "all$Model$Async")]
pub fn all_$model$_async(&self) -> AsyncTask<AsyncOp> {
    let inner = self.inner.clone();
    AsyncTask::new(AsyncOp::new(move || {
        let db = read_db(&inner);
        deliver(db.$model$.all().iter().map(Napi$Model$::from_record).collect::<Vec<_>>())
    }))
}
#[doc = "Async update by id; resolves to `true`/`false`."]
#[napi(js_name = "update$Model$Async")]
pub fn update_$model$_async(&self, env: Env, id: JsUnknown, record: JsUnknown) -> Result<AsyncTask<AsyncOp>> {
    let id: $Id$ = $from_js_id$;
    let record: database::$Model$ = $from_js_record$;
    let inner = self.inner.clone();
    Ok(AsyncTask::new(AsyncOp::new(move || {
        deliver(synced(write_db(&inner).defer_sync(|db| db.update_$model$(id, record)))?.map_err(refused)?)
    })))
}
#[doc = "Async delete by id; resolves to `true`/`false`."]
#[napi(js_name = "delete$Model$Async")]
pub fn delete_$model$_async(&self, env: Env, id: JsUnknown) -> Result<AsyncTask<AsyncOp>> {
    let id: $Id$ = $from_js_id$;
    let inner = self.inner.clone();
    Ok(AsyncTask::new(AsyncOp::new(move || {
        deliver(synced(write_db(&inner).defer_sync(|db| db.delete_$model$(id)))?.map_err(refused)?)
    })))
}
)rs";

}  // namespace

// Fills the template once for the eleven methods, then walks one table of six verbs twice, first
// for the synchronous signatures and then for the asynchronous ones. Each pass appends to
// signatures and rust_names together, so equal positions in the two lists speak of the same
// method.
NapiMethod emit_model_methods(const Schema& schema, const Model& model) {
    const std::string snake = rust::to_snake_case(model.name);
    NapiMethod item;
    item.origin = fmt::format("model '{}'", model.name);
    // `model` serves both as the suffix of the method names and as the table's field on the core
    // database, so the two must share one spelling. The from_js texts name the Rust variables `id`
    // and `record`, and they read `env` as well; renaming a parameter in the template means
    // changing these arguments too.
    item.tokens = rust::fill(kModelMethods, {{"Model", model.name},
                                             {"model", snake},
                                             {"Id", key_path(rust::identity_type(schema, model))},
                                             {"from_js_id", from_js("id")},
                                             {"from_js_record", from_js_record("record")}});
    // The model's bare name is the declared row type, while its input and id types hang off it:
    // User gives User, User.Input and User.Id.
    const std::string& row = model.name;
    const std::string id = ts_id_param(schema, model);
    const std::string input = model.name + ".Input";
    // One row per synchronous method, in template order. The asynchronous pass reuses the same
    // parameters and wraps the same result in a Promise, so a change of type here reaches both
    // forms.
    const struct {
        std::string_view verb;
        std::string params;
        std::string returns;
    } methods[] = {{"create", "record: " + input, row + ".Id"},
                   {"get", "id: " + id, row + " | null"},
                   {"all", "", row + "[]"},
                   {"count", "", "number"},
                   {"update", "id: " + id + ", record: " + input, "boolean"},
                   {"delete", "id: " + id, "boolean"}};
    for (const auto& method : methods) {
        std::string rust_name = fmt::format("{}_{}", method.verb, snake);
        // These template methods carry no js_name, so the declaration needs the camelCase of the
        // Rust name: create_user becomes createUser. The signature is built before the next line
        // moves rust_name.
        item.signatures.push_back(TsSignature::make(to_camel_case(rust_name), method.params, method.returns));
        item.rust_names.push_back(std::move(rust_name));
    }
    // A second loop rather than a second push in the first one, because the template puts its
    // asynchronous methods after the six synchronous ones.
    for (const auto& method : methods) {
        // The template defines no asynchronous count, so a signature for it would declare a method
        // the addon lacks.
        if (method.verb == "count") continue;
        // Spelled as the template's js_name is, from the verb and the unchanged model name: for
        // User, createUserAsync returning Promise<User.Id>.
        item.signatures.push_back(TsSignature::make(fmt::format("{}{}Async", method.verb, model.name), method.params,
                                                    fmt::format("Promise<{}>", method.returns)));
        // The Rust name keeps its snake_case form, such as create_user_async, because the name
        // check compares Rust names as well as JavaScript ones.
        item.rust_names.push_back(fmt::format("{}_{}_async", method.verb, snake));
    }
    return item;
}

}  // namespace brintdb::codegen::napi
