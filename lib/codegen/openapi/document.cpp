/*
 * Builds the OpenAPI document as one JSON tree and prints it. For each model, `generate` adds a
 * collection path and an item path, then registers the components those paths point to by `$ref`,
 * so a name used in a reference must also be registered there. Operations are assembled in steps:
 * the literal with its own responses first, then the body refusals where a body is read, then the
 * bearer guard, and last the move into the path item. Field shapes come from the field and record
 * schema helpers; this code adds parameters, envelopes and refusals around them.
 */
#include <codegen/openapi/document.hpp>

#include <codegen/api/filters.hpp>
#include <codegen/api/list_params.hpp>
#include <codegen/api/naming.hpp>
#include <codegen/api/routers.hpp>
#include <codegen/api/sort.hpp>
#include <codegen/openapi/record_schemas.hpp>
#include <codegen/rust/schema_types.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace brintdb::codegen::openapi {

namespace {

constexpr std::string_view kServerUrl = "http://127.0.0.1:3000";
// A name no schema definition can take, so no model's component replaces it.
constexpr std::string_view kErrorComponent = "brintdb.Error";
// Used for `as_of` on both the list and the single-record read, so a change of wording shows in
// both places.
constexpr std::string_view kWatermarkDoc = "Row-count watermark for a point-in-time read; non-numeric → 400";
constexpr std::string_view kProjectionDoc = "Answer with the named projection's fields only";

// `json::array` states the kind outright. A plain brace list whose elements are pairs starting
// with a string becomes an object instead, which is what the literals below rely on.
json tags(std::string_view model) { return json::array({model}); }

// A refusal: its status's description and the `{"error": ...}` body.
json refusal(std::string_view description) {
    // The body is a reference, so `generate` has to register `kErrorComponent` under exactly this
    // name or every refusal would point nowhere.
    return json{{"description", description}, {"content", json_content(schema_ref(kErrorComponent))}};
}

// Parameters built here are optional by construction; the required `id` path parameter is
// therefore written out separately in `emit_item_path`.
json query_parameter(std::string_view name, std::string description, json schema) {
    return json{{"name", name},
                {"in", "query"},
                {"required", false},
                {"description", std::move(description)},
                {"schema", std::move(schema)}};
}

// A count a client sends or reads: at most 2^53 - 1, which every JSON
// reader holds exactly and the server caps larger counts at.
constexpr std::uint64_t kMaxCount = (std::uint64_t{1} << 53) - 1;

// The default of 9007199254740991 serves totals, offsets and watermarks, while page limits pass
// the smaller configured maximum.
json count_schema(std::uint64_t maximum = kMaxCount) {
    return integer_schema(0, maximum);
}

// A read's answer: the record, or with `projection` the projection's.
json answer_schema(const Model& model) {
    // Without projections the answer is a bare reference, which avoids an `anyOf` with one branch.
    if (model.projections.empty()) return schema_ref(model.name);
    json choices = json::array({schema_ref(model.name)});
    for (const auto& projection : model.projections) choices.push_back(schema_ref(projection_component(model, projection)));
    // `anyOf` rather than `oneOf`: an answer that happens to satisfy more than one of the shapes
    // must still validate.
    return json{{"anyOf", std::move(choices)}};
}

// `rows` is the schema of one row, not of the array. The four members are required even for an
// empty page, where `data` is an empty array.
json envelope(json rows, const GenConfig& config) {
    return json{{"type", "object"},
                {"required", json::array({"data", "total", "limit", "offset"})},
                {"properties", json{{"data", json{{"type", "array"}, {"items", std::move(rows)}}},
                                    {"total", count_schema()},
                                    {"limit", count_schema(config.page_max_limit)},
                                    {"offset", count_schema()}}}};
}

// The list envelope; with `projection`, one whose rows are the projection's.
json list_schema(const Model& model, const GenConfig& config) {
    if (model.projections.empty()) return envelope(schema_ref(model.name), config);
    // The choice is made between whole envelopes rather than inside `items`. With `anyOf` on the
    // items, a page that mixes full records and projected rows would validate too.
    json choices = json::array({envelope(schema_ref(model.name), config)});
    for (const auto& projection : model.projections)
        choices.push_back(envelope(schema_ref(projection_component(model, projection)), config));
    return json{{"anyOf", std::move(choices)}};
}

// Callers add this just for models that have projections, because an empty `enum` would admit no
// value at all.
json projection_parameter(const Model& model) {
    json names = json::array();
    for (const auto& projection : model.projections) names.push_back(projection.name);
    return query_parameter("projection", std::string(kProjectionDoc), json{{"type", "string"}, {"enum", names}});
}

// The value of a `?field=value` filter: the field's value as the query
// string writes it.
json filter_schema(const Schema& schema, const Field& field) {
    // A query string has no way to write a typed null here, so the filter is described by the type
    // beneath the nullable wrapper. Byte fields then leave early: a record carries them as an
    // array of integers, but a filter gives them as text.
    const FieldType& base = rust::strip_nullable(field.field_type);
    // The server takes any text of at most that many UTF-8 bytes. A JSON
    // Schema length counts characters, and no keyword counts bytes: a
    // pattern that did would spell out every mix of one- to four-byte
    // characters, some 2^n branches. So the schema admits the ASCII texts,
    // whose characters are one byte each, never a text the server refuses,
    // and the description states the bound itself.
    if (const auto* bytes = base.get<FieldType::Bytes>())
        return json{{"type", "string"},
                    {"maxLength", bytes->size},
                    {"pattern", kAsciiPattern},
                    {"description", fmt::format("Text of at most {0} bytes of UTF-8, padded with zero bytes to {0}. "
                                                "This schema admits its ASCII texts; the server also takes any other "
                                                "text of at most {0} bytes",
                                                bytes->size)}};
    // A type with no field schema falls back to plain text, so the parameter still has a schema.
    json out = emit_field_schema(schema, base).value_or(json{{"type", "string"}});
    // The description was written for the record's member, and the parameter already carries its
    // own. The object test matters because erasing by key throws on other JSON kinds.
    if (out.is_object()) out.erase("description");
    return out;
}

json list_parameters(const Schema& schema, const Model& model, const GenConfig& config) {
    // A field named like a list key is filtered on by that key too.
    const auto also_filters = [&](std::string_view key) {
        // Gives the sentence appended to a list key's description. With a field named `limit`, the
        // `limit` parameter ends in "; also keeps only the rows whose field `limit` equals it";
        // otherwise the suffix is empty.
        const bool field = std::any_of(model.fields.begin(), model.fields.end(),
                                       [&](const Field& f) { return f.name == key; });
        return field ? fmt::format("; also keeps only the rows whose field `{}` equals it", key) : std::string();
    };
    json sortable = json::array();
    for (const auto& comparator : api::sort_comparators(model.fields)) sortable.push_back(comparator.field->name);
    json sort{{"type", "string"}};
    // With nothing sortable the `enum` is left out, since an empty one would reject every value;
    // the parameter then stays a plain string.
    if (!sortable.empty()) sort["enum"] = std::move(sortable);

    json out = json::array();
    // The schema's maximum and the description both come from `config`, so the advertised limit
    // follows the configured page size.
    out.push_back(query_parameter("limit", api::list_limit_doc(config) + also_filters("limit"),
                                  count_schema(config.page_max_limit)));
    out.push_back(query_parameter("offset", "Rows to skip (default 0)" + also_filters("offset"), count_schema()));
    out.push_back(query_parameter("sort", "Field to sort by" + also_filters("sort"), std::move(sort)));
    out.push_back(query_parameter("order", "asc | desc (default asc)" + also_filters("order"),
                                  json{{"type", "string"}, {"enum", json::array({"asc", "desc"})}}));
    out.push_back(query_parameter("as_of", std::string(kWatermarkDoc) + also_filters("as_of"), count_schema()));
    // Follows the same condition as `list_schema`, so the parameter appears exactly when the
    // answer offers projected envelopes.
    if (!model.projections.empty()) out.push_back(projection_parameter(model));
    for (const Field* field : api::api_filterable_fields(model)) {
        // OpenAPI allows a name and location pair once per parameter list, so a field that shares
        // its name with a list key gets no second entry. The suffix from `also_filters` describes
        // its filtering instead.
        if (std::find(api::kListKeys.begin(), api::kListKeys.end(), field->name) != api::kListKeys.end()) continue;
        out.push_back(query_parameter(field->name, fmt::format("Keeps only the rows whose `{}` equals this", field->name),
                                      filter_schema(schema, *field)));
    }
    return out;
}

// The bearer guard's refusals and requirement on a data operation.
void guard(json& operation, const GenConfig& config) {
    // Without the guard the operation stays untouched: it gets neither a `security` member nor the
    // 401 and 403 answers.
    if (!config.bearer_auth) return;
    // `bearerAuth` must match the key that `generate` puts under `securitySchemes`. The empty
    // array asks for no scopes.
    operation["security"] = json::array({json{{"bearerAuth", json::array()}}});
    // This adds to the `responses` object already in the operation, so answers set earlier are
    // kept.
    operation["responses"]["401"] = refusal("Missing or invalid bearer token");
    operation["responses"]["403"] = refusal("The token's tenant is not this server's");
}

// What a create or a replace answers before its handler reads the body.
void body_refusals(json& responses) {
    // The size in the text comes from the API's own limit constant, so the document changes with
    // it. Operations that read no body do not go through here.
    responses["413"] = refusal(fmt::format("Body larger than {} MiB", api::kRequestBodyLimitMiB));
    responses["415"] = refusal("Body without a JSON content type");
}

// A model named `Order` yields the operation ids `listOrder` and `createOrder`. Clients tend to
// derive method names from these, and OpenAPI requires them to be unique across the document,
// which is why the model name is part of each.
json collection_path(const Schema& schema, const Model& model, const GenConfig& config) {
    const std::string& m = model.name;
    json list{{"summary", fmt::format("List all {}", m)},
              {"operationId", fmt::format("list{}", m)},
              {"tags", tags(m)},
              {"parameters", list_parameters(schema, model, config)},
              {"responses", json{{"200", json{{"description", fmt::format("List of {}", m)},
                                              {"content", json_content(list_schema(model, config))}}},
                                 {"400", refusal(api::kListRefusedDoc)}}}};
    // The request body refers to the same component a read returns, while the answer holds just
    // the new record's key.
    json create{{"summary", fmt::format("Create new {}", m)},
                {"operationId", fmt::format("create{}", m)},
                {"tags", tags(m)},
                {"requestBody", json{{"required", true}, {"content", json_content(schema_ref(m))}}},
                {"responses", json{{"201", json{{"description", fmt::format("{} created", m)},
                                                {"content", json_content(id_response_schema(schema, model))}}},
                                   {"400", refusal("Body that is not JSON")},
                                   {"409", refusal("Integrity conflict (duplicate unique / dangling foreign key)")},
                                   {"422", refusal("Invalid payload")}}}};
    // The list operation is left out here because it has no request body.
    body_refusals(create["responses"]);
    // Both guards must run before the return below moves the operations into the path item;
    // afterwards they would change moved-from values.
    guard(list, config);
    guard(create, config);
    return json{{"get", std::move(list)}, {"post", std::move(create)}};
}

}  // namespace

// The key's schema comes from `emit_key_schema`, the same source as the `id` path parameter, so an
// id returned by a create is described just as the one later put in the path.
json id_response_schema(const Schema& schema, const Model& model) {
    return json{{"type", "object"}, {"required", json::array({"id"})},
                {"properties", json{{"id", emit_key_schema(schema, model)}}}};
}

json json_content(json schema) { return json{{"application/json", json{{"schema", std::move(schema)}}}}; }

json emit_item_path(const Schema& schema, const Model& model, const GenConfig& config) {
    const std::string& m = model.name;
    // Const, and so copied into three of the operations below; moving it into the first would
    // leave nothing for the others.
    const json not_found = refusal("Not found");
    // Placed on the path item itself, so get, put and delete share it without repeating it.
    // OpenAPI demands `required: true` for a parameter located in the path.
    json parameter{{"name", "id"},
                   {"in", "path"},
                   {"required", true},
                   {"description", fmt::format("Identity of the {}", m)},
                   {"schema", emit_key_schema(schema, model)}};
    // These parameters belong to the get operation alone; replace and delete accept neither a
    // watermark nor a projection.
    json get_parameters = json::array({query_parameter("as_of", std::string(kWatermarkDoc), count_schema())});
    if (!model.projections.empty()) get_parameters.push_back(projection_parameter(model));
    json get{{"summary", fmt::format("Get {} by ID", m)},
             {"operationId", fmt::format("get{}", m)},
             {"tags", tags(m)},
             {"parameters", std::move(get_parameters)},
             {"responses", json{{"200", json{{"description", m}, {"content", json_content(answer_schema(model))}}},
                                {"400", refusal("Invalid id, invalid as_of, or an unknown projection")},
                                {"404", not_found}}}};
    // Unlike create, a replace can answer 404 and succeeds with 200 instead of 201. The remaining
    // conflict and payload refusals match.
    json put{{"summary", fmt::format("Replace {} by ID", m)},
             {"operationId", fmt::format("replace{}", m)},
             {"tags", tags(m)},
             {"requestBody", json{{"required", true}, {"content", json_content(schema_ref(m))}}},
             {"responses", json{{"200", json{{"description", fmt::format("{} replaced", m)},
                                             {"content", json_content(id_response_schema(schema, model))}}},
                                {"400", refusal("Invalid id, or a body that is not JSON")},
                                {"404", not_found},
                                {"409", refusal("Integrity conflict (duplicate unique / dangling foreign key)")},
                                {"422", refusal("Invalid payload")}}}};
    body_refusals(put["responses"]);
    // The 204 answer has a description but no `content`, since that status carries no body. Its
    // 409 concerns children that still refer to the record, not duplicate keys.
    json del{{"summary", fmt::format("Delete {} by ID", m)},
             {"operationId", fmt::format("delete{}", m)},
             {"tags", tags(m)},
             {"responses", json{{"204", json{{"description", fmt::format("{} deleted", m)}}},
                                {"400", refusal("Invalid id")},
                                {"404", not_found},
                                {"409", refusal("Referenced by children (on_delete=restrict)")}}}};
    guard(get, config);
    guard(put, config);
    guard(del, config);
    return json{{"parameters", json::array({std::move(parameter)})},
                {"get", std::move(get)},
                {"put", std::move(put)},
                {"delete", std::move(del)}};
}

// Paths are built before components, but the order does not matter for validity, since references
// are plain strings resolved by whoever reads the document.
std::expected<GeneratedCode, CodegenError> generate(const Schema& schema, const GenConfig& config) {
    json paths = json::object();
    for (const Model& model : schema.models) {
        const std::string segment = api::to_kebab_case(model.name);
        paths[fmt::format("/api/{}", segment)] = collection_path(schema, model, config);
        // The doubled braces are fmt's escape for literal ones: the segment `order` gives
        // `/api/order/{id}`, whose placeholder must equal the parameter name set in
        // `emit_item_path`.
        paths[fmt::format("/api/{}/{{id}}", segment)] = emit_item_path(schema, model, config);
    }
    json schemas = json::object();
    // Structs, enums, models and projections share one flat object keyed by name, and assigning an
    // existing key replaces its entry. Names therefore have to be distinct across these kinds.
    for (const auto& def : schema.structs) schemas[def.name] = emit_model_schema(schema, def.name, def.fields);
    for (const auto& def : schema.enums) {
        schemas[def.name] = json{{"type", "string"},
                                 {"enum", json(def.variants)},
                                 {"description", fmt::format("{} enum", def.name)}};
    }
    for (const Model& model : schema.models) {
        schemas[model.name] = emit_record_schema(schema, model);
        // The key comes from `projection_component`, the function the answers use to build their
        // references, so both sides stay in step.
        for (const auto& projection : model.projections)
            schemas[projection_component(model, projection)] = emit_projection_schema(schema, model, projection);
    }
    schemas[std::string(kErrorComponent)] =
        json{{"type", "object"},
             {"description", "A refusal: what the server would not do, and why"},
             {"required", json::array({"error"})},
             {"properties", json{{"error", json{{"type", "string"}}}}}};

    json components{{"schemas", std::move(schemas)}};
    // Tests the same setting as `guard`: an operation that requires `bearerAuth` without this
    // definition would name an unknown scheme.
    if (config.bearer_auth)
        components["securitySchemes"] =
            json{{"bearerAuth", json{{"type", "http"}, {"scheme", "bearer"}, {"bearerFormat", "JWT"}}}};
    json document{
        {"openapi", "3.1.0"},
        {"info", json{{"title", "BrintDB Generated API"},
                      {"version", "1.0.0"},
                      {"description", "Auto-generated from a BrintDB schema. Describes the REST surface emitted by "
                                      "the BrintDB code generator."}}},
        {"servers", json::array({json{{"url", kServerUrl}, {"description", "Local generated server"}}})},
        {"paths", std::move(paths)},
        {"components", std::move(components)},
    };
    std::string text;
    // `dump` throws when a string is not valid UTF-8, which text taken from the schema could bring
    // in. The exception becomes an error value here, so callers see such a failure through
    // `std::expected`.
    try {
        text = document.dump(2);
    } catch (const json::exception& e) {
        return std::unexpected(CodegenError::generation(fmt::format("Failed to serialize the OpenAPI document: {}", e.what())));
    }
    // `text` is moved, while the count is read from the schema: two models give "OpenAPI 3.1
    // document (2 models)".
    return GeneratedCode{std::move(text), fmt::format("OpenAPI 3.1 document ({} models)", schema.models.size())};
}

}  // namespace brintdb::codegen::openapi
