#include <codegen/openapi/document.hpp>

#include <codegen/api/naming.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::openapi {

namespace {

constexpr std::string_view kServerUrl = "http://127.0.0.1:3000";

json tags(std::string_view model) { return json::array({model}); }

json collection_path(const Model& model) {
    const std::string& m = model.name;
    json list_schema{{"type", "object"},
                     {"properties", json{{"data", json{{"type", "array"}, {"items", schema_ref(m)}}}}}};
    json list{{"summary", fmt::format("List all {}", m)},
              {"operationId", fmt::format("list{}", m)},
              {"tags", tags(m)},
              {"responses", json{{"200", json{{"description", fmt::format("List of {}", m)},
                                              {"content", json_content(std::move(list_schema))}}}}}};
    json create{{"summary", fmt::format("Create new {}", m)},
                {"operationId", fmt::format("create{}", m)},
                {"tags", tags(m)},
                {"requestBody", json{{"required", true}, {"content", json_content(schema_ref(m))}}},
                {"responses", json{{"201", json{{"description", fmt::format("{} created", m)},
                                                {"content", json_content(id_response_schema())}}},
                                   {"422", json{{"description", "Invalid payload"}}}}}};
    return json{{"get", std::move(list)}, {"post", std::move(create)}};
}

}  // namespace

json id_response_schema() {
    return json{{"type", "object"}, {"properties", json{{"id", json{{"type", "string"}}}}}};
}

json json_content(json schema) { return json{{"application/json", json{{"schema", std::move(schema)}}}}; }

json emit_item_path(const Model& model) {
    const std::string& m = model.name;
    const json invalid_id{{"description", "Invalid id"}};
    const json not_found{{"description", "Not found"}};
    json parameter{{"name", "id"},
                   {"in", "path"},
                   {"required", true},
                   {"description", fmt::format("Identity of the {}", m)},
                   {"schema", json{{"type", "string"}}}};
    json get{{"summary", fmt::format("Get {} by ID", m)},
             {"operationId", fmt::format("get{}", m)},
             {"tags", tags(m)},
             {"responses", json{{"200", json{{"description", m}, {"content", json_content(schema_ref(m))}}},
                                {"400", invalid_id},
                                {"404", not_found}}}};
    json put{{"summary", fmt::format("Replace {} by ID", m)},
             {"operationId", fmt::format("replace{}", m)},
             {"tags", tags(m)},
             {"requestBody", json{{"required", true}, {"content", json_content(schema_ref(m))}}},
             {"responses", json{{"200", json{{"description", fmt::format("{} replaced", m)},
                                             {"content", json_content(id_response_schema())}}},
                                {"400", invalid_id},
                                {"404", not_found},
                                {"422", json{{"description", "Invalid payload"}}}}}};
    json del{{"summary", fmt::format("Delete {} by ID", m)},
             {"operationId", fmt::format("delete{}", m)},
             {"tags", tags(m)},
             {"responses", json{{"204", json{{"description", fmt::format("{} deleted", m)}}},
                                {"400", invalid_id},
                                {"404", not_found}}}};
    return json{{"parameters", json::array({std::move(parameter)})},
                {"get", std::move(get)},
                {"put", std::move(put)},
                {"delete", std::move(del)}};
}

std::expected<GeneratedCode, CodegenError> generate(const Schema& schema) {
    json paths = json::object();
    for (const Model& model : schema.models) {
        const std::string segment = api::to_kebab_case(model.name);
        paths[fmt::format("/api/{}", segment)] = collection_path(model);
        paths[fmt::format("/api/{}/{{id}}", segment)] = emit_item_path(model);
    }
    json schemas = json::object();
    for (const auto& def : schema.structs) schemas[def.name] = emit_model_schema(schema, def.name, def.fields);
    for (const auto& def : schema.enums) {
        schemas[def.name] = json{{"type", "string"},
                                 {"enum", json(def.variants)},
                                 {"description", fmt::format("{} enum", def.name)}};
    }
    for (const Model& model : schema.models) schemas[model.name] = emit_model_schema(schema, model.name, model.fields);

    json document{
        {"openapi", "3.1.0"},
        {"info", json{{"title", "BrintDB Generated API"},
                      {"version", "1.0.0"},
                      {"description", "Auto-generated from a BrintDB schema. Describes the REST surface emitted by "
                                      "the BrintDB code generator."}}},
        {"servers", json::array({json{{"url", kServerUrl}, {"description", "Local generated server"}}})},
        {"paths", std::move(paths)},
        {"components", json{{"schemas", std::move(schemas)}}},
    };
    std::string text;
    try {
        text = document.dump(2);
    } catch (const json::exception& e) {
        return std::unexpected(CodegenError::generation(fmt::format("Failed to serialize the OpenAPI document: {}", e.what())));
    }
    return GeneratedCode{std::move(text), fmt::format("OpenAPI 3.1 document ({} models)", schema.models.size())};
}

}  // namespace brintdb::codegen::openapi
