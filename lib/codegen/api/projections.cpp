/*
 * Generates the fragments that let a get or list request be answered in the shape of a named
 * projection. Each projection adds one match arm to both fragments, and a name outside them
 * answers 400. A request without the `projection` parameter falls through to the handler code that
 * follows the fragment.
 */
#include <codegen/api/projections.hpp>

#include <codegen/api/emit_context.hpp>

#include <codegen/rust/projection_emitter.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::api {

using rust::fill;
using rust::rust_string_literal;

// Yields struct initialisers such as `email: r.email.clone()`. They clone because the page's rows
// are only borrowed as `r`.
std::vector<std::string> projection_field_copy(const std::vector<const Field*>& fields) {
    std::vector<std::string> out;
    for (const Field* field : fields) out.push_back(fmt::format("{0}: r.{0}.clone()", field->name));
    return out;
}

ProjectionBodies emit_get_list_bodies(const Model& model, const std::string& storage, const std::string& id_type) {
    // Two empty strings leave the handlers of a model without projections with no projection code.
    if (model.projections.empty()) return {};
    std::string get_arms;
    std::string list_arms;
    for (const auto& projection : model.projections) {
        // Model `User` with projection `summary` gives `UserSummary`, which must be the name of
        // the generated record type.
        const std::string type = model.name + rust::to_pascal_case(projection.name);
        const std::string key = rust_string_literal(projection.name);
        get_arms += fill(R"rs(
$key$ => __found(db.$storage$.get_$projection$(key)),
)rs",
                         {{"key", key}, {"storage", storage}, {"projection", projection.name}});
        std::string copies;
        for (const auto& copy : projection_field_copy(rust::projection_fields(model, projection)))
            copies += (copies.empty() ? "" : ", ") + copy;
        // The arm uses `page`, `total` and `qp` of the surrounding handler, so the fragment has to
        // stand after they are set.
        list_arms += fill(R"rs(
$key$ => {
    let __data: Vec<super::$type$> = page.iter().map(|r| super::$type$ { $copies$ }).collect();
    __page_reply(&__data, total, &qp.pagination)
}
)rs",
                          {{"key", key}, {"type", type}, {"copies", copies}});
    }
    ProjectionBodies out;
    // The id is parsed before the lock is taken, so a malformed id is answered without waiting for
    // the database, and ahead of an unknown projection.
    out.get = fill(R"rs(
if let Some(__proj) = params.get("projection") {
    let Ok(key) = id.parse::<$Id$>() else {
        return __invalid_id().into_response();
    };
    let db = db.read().await;
    return match __proj.as_str() {
        $arms$
        _ => (StatusCode::BAD_REQUEST, Json(json!({"error": "unknown projection"}))).into_response(),
    };
}
)rs",
                   {{"Id", id_type}, {"arms", get_arms}});
    out.list = fill(R"rs(
if let Some(__proj) = params.get("projection") {
    return match __proj.as_str() {
        $arms$
        _ => (StatusCode::BAD_REQUEST, Json(json!({"error": "unknown projection"}))).into_response(),
    };
}
)rs",
                    {{"arms", list_arms}});
    return out;
}

}  // namespace brintdb::codegen::api
