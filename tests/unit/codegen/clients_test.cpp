#include "schema_fixture.hpp"

#include <codegen/openapi/document.hpp>
#include <codegen/openapi/field_schemas.hpp>
#include <codegen/openapi/record_schemas.hpp>
#include <codegen/sdk/go/go_sdk.hpp>
#include <codegen/sdk/python/python_sdk.hpp>
#include <codegen/sdk/rust/rust_sdk.hpp>
#include <codegen/typescript/ts_type.hpp>
#include <codegen/typescript/typescript_generator.hpp>

#include <gtest/gtest.h>

#include <string>

namespace brintdb::codegen {
namespace {

using parser::ast::FieldType;
using test::parse_schema;

std::string between(const std::string& text, std::string_view from, std::string_view to) {
    auto start = text.find(from);
    if (start == std::string::npos) return {};
    auto end = text.find(to, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// ---- OpenAPI ----------------------------------------------------------

TEST(OpenApi, KeysPrintInByteOrderAndSetTwiceKeepsOne) {
    openapi::json object = openapi::json::object();
    object["é"] = 1;  // 0xC3 0xA9 sorts after every ASCII key
    object["z"] = 2;
    object["Z"] = 3;
    object["z"] = 4;
    EXPECT_EQ(object.dump(2), "{\n  \"Z\": 3,\n  \"z\": 4,\n  \"é\": 1\n}");
}

TEST(OpenApi, PrintsSlashAndNonAsciiRawAndEscapesControls) {
    openapi::json value = {{"k", "a/b\x01\t\"\\é"}};
    EXPECT_EQ(value.dump(2), "{\n  \"k\": \"a/b\\u0001\\t\\\"\\\\é\"\n}");
}

TEST(OpenApi, MakeNullableCases) {
    struct Case {
        openapi::json in;
        openapi::json out;
    };
    const openapi::json null_schema = {{"type", "null"}};
    const Case cases[] = {
        {{{"type", "integer"}, {"minimum", 0}}, {{"type", {"integer", "null"}}, {"minimum", 0}}},
        {{{"type", {"string", "null"}}}, {{"type", {"string", "null"}}}},
        {{{"type", {"string"}}}, {{"type", {"string", "null"}}}},
        {openapi::schema_ref("E"), {{"anyOf", {openapi::schema_ref("E"), null_schema}}}},
        {{{"description", "Arbitrary JSON value"}},
         {{"anyOf", {{{"description", "Arbitrary JSON value"}}, null_schema}}}},
    };
    for (const auto& c : cases) {
        openapi::json v = c.in;
        openapi::make_nullable(v);
        EXPECT_EQ(v, c.out) << c.in.dump();
    }
}

TEST(OpenApi, FieldSchemasAndRequiredList) {
    auto schema = parse_schema(R"(
Owner { id: +u64 }
Stamp { at: +timestamp(ms) }
Loop1 { id: *Loop2 }
Loop2 { id: *Loop1 }
Thing {
    id: +u64
    n: u32?
    owner: *Owner
    maybe: ?Owner
    stamp: *Stamp
    lost: *Nowhere
    looped: *Loop1
    code: string(32!)
    blob: bytes(16)
    grid: [string(4); 3]
    owners: [Owner]
}
)");
    const auto& thing = schema.models.back();
    auto doc = openapi::emit_record_schema(schema, thing);
    const auto& p = doc["properties"];
    const openapi::json ascii = R"(^[\x00-\x7F]*$)";
    EXPECT_EQ(p["n"], (openapi::json{{"type", {"integer", "null"}}, {"minimum", 0}, {"maximum", 4294967295U}}));
    EXPECT_EQ(p["owner"], (openapi::json{{"type", "integer"}, {"minimum", 0}, {"maximum", 18446744073709551615U},
                                         {"description", "Foreign key → Owner"}}));
    EXPECT_EQ(p["maybe"]["type"], (openapi::json{"integer", "null"}));
    EXPECT_EQ(p["stamp"]["description"], "Foreign key → Stamp");
    EXPECT_EQ(p["lost"]["format"], "uuid");
    EXPECT_EQ(p["lost"]["description"], "Foreign key → Nowhere");
    EXPECT_EQ(p["looped"]["format"], "uuid");
    EXPECT_EQ(p["code"], (openapi::json{{"type", "string"}, {"minLength", 32}, {"maxLength", 32}, {"pattern", ascii}}));
    EXPECT_EQ(p["blob"]["description"], "Fixed 16-byte array");
    EXPECT_EQ(p["grid"]["items"], (openapi::json{{"type", "string"}, {"maxLength", 4}}));
    // A list relation names its items, which generators read an array's element type from.
    EXPECT_EQ(p["owners"]["type"], (openapi::json{"array", "null"}));
    EXPECT_EQ(p["owners"]["items"], openapi::schema_ref("Owner"));
    EXPECT_EQ(p["owners"]["maxItems"], 0);
    EXPECT_EQ(p["id"]["readOnly"], true);
    // Neither the server-filled id nor the list relation is required.
    EXPECT_EQ(doc["required"], (openapi::json{"owner", "stamp", "lost", "looped", "code", "blob", "grid"}));
    // The path's id is the key's own schema.
    EXPECT_EQ(openapi::emit_key_schema(schema, thing),
              (openapi::json{{"type", "integer"}, {"minimum", 0}, {"maximum", 18446744073709551615U}}));
    EXPECT_EQ(openapi::emit_key_schema(schema, schema.models[2])["format"], "uuid");
    // A body may send a server-filled text empty; the path's key may not be.
    const std::string sent = openapi::emit_record_schema(schema, schema.models[1])["properties"]["at"]["pattern"];
    const std::string key = openapi::emit_key_schema(schema, schema.models[1])["pattern"];
    EXPECT_EQ(sent, "^(?:" + key.substr(1, key.size() - 2) + ")?$");
}

TEST(OpenApi, ChecksThatReachTheWire) {
    auto schema = parse_schema(R"(
Thing {
    id: &string(8)
    age: u32 @min(1) @max(150)
    temp: i32 @min(-1000)
    ratio: f64 @min(0)
    width: f64 @min(0) @max(1)
    any: f64
    price: decimal @min(0)
    email: string @email
    site: string @url
    name: string @length(2, 10)
    slug: string @pattern("^[a-z]+$")
}
)");
    const auto doc = openapi::emit_record_schema(schema, schema.models.back());
    const auto& p = doc["properties"];
    EXPECT_EQ(p["id"]["minLength"], 1);
    EXPECT_EQ(p["id"]["maxLength"], 8);
    EXPECT_EQ(p["age"], (openapi::json{{"type", "integer"}, {"minimum", 1}, {"maximum", 150}}));
    EXPECT_EQ(p["temp"]["minimum"], -1000);
    EXPECT_EQ(p["temp"]["maximum"], 2147483647);
    // Non-finite floats travel as text; a bound leaves out those it refuses.
    EXPECT_EQ(p["any"]["oneOf"][1]["enum"], (openapi::json{"NaN", "inf", "-inf"}));
    EXPECT_EQ(p["ratio"]["oneOf"][0]["minimum"], 0);
    EXPECT_EQ(p["ratio"]["oneOf"][1]["enum"], (openapi::json{"inf"}));
    EXPECT_EQ(p["width"], (openapi::json{{"type", "number"}, {"format", "double"}, {"minimum", 0}, {"maximum", 1}}));
    EXPECT_EQ(p["price"]["type"], "string");
    EXPECT_NE(p["price"]["description"].get<std::string>().find("Must be >= 0"), std::string::npos);
    EXPECT_FALSE(p["email"].contains("format"));
    EXPECT_TRUE(p["email"].contains("pattern"));
    EXPECT_EQ(p["site"]["pattern"], "^https?://");
    EXPECT_EQ(p["name"]["minLength"], 2);
    EXPECT_EQ(p["name"]["maxLength"], 10);
    EXPECT_EQ(p["slug"]["pattern"], "^[a-z]+$");
}

TEST(OpenApi, DocumentPathsOrderAndEmptySchema) {
    auto schema = parse_schema("UserRole { id: +u64 }\nUser { id: +u64 }\nXMLItem { id: +uuid }\n");
    auto doc = openapi::generate(schema);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->description, "OpenAPI 3.1 document (3 models)");
    auto parsed = openapi::json::parse(doc->content);
    std::vector<std::string> paths;
    for (const auto& [key, _] : parsed["paths"].items()) paths.push_back(key);
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/user", "/api/user-role", "/api/user-role/{id}", "/api/user/{id}",
                                               "/api/x-m-l-item", "/api/x-m-l-item/{id}"}));
    EXPECT_EQ(parsed["paths"]["/api/x-m-l-item"]["get"]["operationId"], "listXMLItem");
    // A create's and a replace's answer carry the key as the record and the path do.
    const auto answer_id = [&](const char* path, const char* method, const char* status) {
        return parsed["paths"][path][method]["responses"][status]["content"]["application/json"]["schema"]["properties"]["id"];
    };
    EXPECT_EQ(answer_id("/api/user", "post", "201"),
              (openapi::json{{"type", "integer"}, {"minimum", 0}, {"maximum", 18446744073709551615U}}));
    EXPECT_EQ(answer_id("/api/x-m-l-item", "post", "201"), parsed["paths"]["/api/x-m-l-item/{id}"]["parameters"][0]["schema"]);
    EXPECT_EQ(answer_id("/api/x-m-l-item/{id}", "put", "200")["format"], "uuid");
    EXPECT_NE(doc->content.back(), '\n');

    auto empty = openapi::generate(parser::ast::Schema{});
    ASSERT_TRUE(empty.has_value());
    auto empty_doc = openapi::json::parse(empty->content);
    EXPECT_EQ(empty_doc["paths"], openapi::json::object());
    // Only the refusal body, which every server answers.
    EXPECT_EQ(empty_doc["components"]["schemas"].size(), 1U);
    EXPECT_TRUE(empty_doc["components"]["schemas"].contains("brintdb.Error"));
}

TEST(OpenApi, OperationsDescribeWhatTheServerAnswers) {
    auto schema = parse_schema(R"(
enum Status { Open Closed }
Note {
    id: +u64
    title: ^string
    limit: ^u32
    status: Status
    @projection(card: title)
}
)");
    GenConfig config;
    config.page_max_limit = 300;
    const auto parse = [&](const GenConfig& c) { return openapi::json::parse(openapi::generate(schema, c)->content); };
    const auto doc = parse(config);
    const auto& list = doc["paths"]["/api/note"]["get"];
    std::vector<std::string> names;
    for (const auto& parameter : list["parameters"]) names.push_back(parameter["name"]);
    // `limit` is both the page size and a field: one parameter, which says so.
    EXPECT_EQ(names, (std::vector<std::string>{"limit", "offset", "sort", "order", "as_of", "projection", "id", "title",
                                                "status"}));
    EXPECT_NE(list["parameters"][0]["description"].get<std::string>().find("field `limit`"), std::string::npos);
    EXPECT_EQ(list["parameters"][5]["schema"]["enum"], (openapi::json{"card"}));
    // The maxima the server applies: the page clamp, and 2^53 - 1 for counts a
    // JSON number must hold exactly.
    const std::uint64_t max_count = 9007199254740991U;
    EXPECT_EQ(list["parameters"][0]["schema"], (openapi::json{{"type", "integer"}, {"minimum", 0}, {"maximum", 300}}));
    EXPECT_EQ(list["parameters"][1]["schema"]["maximum"], max_count);
    EXPECT_EQ(list["parameters"][4]["schema"]["maximum"], max_count);
    EXPECT_EQ(doc["paths"]["/api/note/{id}"]["get"]["parameters"][0]["schema"]["maximum"], max_count);
    // What a sort and an order may be, and the refusal of what they may not.
    EXPECT_EQ(list["parameters"][2]["schema"]["enum"], (openapi::json{"id", "title", "limit", "status"}));
    EXPECT_EQ(list["parameters"][3]["schema"]["enum"], (openapi::json{"asc", "desc"}));
    EXPECT_NE(list["responses"]["400"]["description"].get<std::string>().find("filter value"), std::string::npos);
    EXPECT_EQ(list["responses"]["400"]["content"]["application/json"]["schema"], openapi::schema_ref("brintdb.Error"));
    const auto& page = list["responses"]["200"]["content"]["application/json"]["schema"]["anyOf"];
    ASSERT_EQ(page.size(), 2U);
    EXPECT_EQ(page[0]["required"], (openapi::json{"data", "total", "limit", "offset"}));
    EXPECT_EQ(page[0]["properties"]["limit"]["maximum"], 300);
    EXPECT_EQ(page[0]["properties"]["offset"]["maximum"], max_count);
    EXPECT_EQ(page[0]["properties"]["total"]["maximum"], max_count);
    EXPECT_EQ(page[1]["properties"]["data"]["items"], openapi::schema_ref("NoteCard"));
    EXPECT_EQ(doc["components"]["schemas"]["NoteCard"]["required"], (openapi::json{"id", "title"}));

    const openapi::json error = openapi::schema_ref("brintdb.Error");
    const auto& item = doc["paths"]["/api/note/{id}"];
    for (const auto& [method, status] : {std::pair{"put", "409"}, {"delete", "409"}, {"get", "404"}, {"put", "422"}})
        EXPECT_EQ(item[method]["responses"][status]["content"]["application/json"]["schema"], error) << method << status;
    EXPECT_EQ(doc["paths"]["/api/note"]["post"]["responses"]["409"]["content"]["application/json"]["schema"], error);
    EXPECT_FALSE(item["delete"]["responses"]["204"].contains("content"));
    EXPECT_FALSE(doc["components"].contains("securitySchemes"));
    EXPECT_FALSE(list.contains("security"));

    // With the guard configured every data operation names its scheme.
    config.bearer_auth = true;
    const auto guarded = parse(config);
    EXPECT_EQ(guarded["components"]["securitySchemes"]["bearerAuth"],
              (openapi::json{{"type", "http"}, {"scheme", "bearer"}, {"bearerFormat", "JWT"}}));
    for (const auto& [path, methods] : guarded["paths"].items()) {
        for (const auto& [method, operation] : methods.items()) {
            if (method == "parameters") continue;
            EXPECT_EQ(operation["security"], (openapi::json{{{"bearerAuth", openapi::json::array()}}})) << path << method;
            EXPECT_EQ(operation["responses"]["401"]["content"]["application/json"]["schema"], error) << path << method;
        }
    }
}

// ---- Create inputs and field lines, one schema for every SDK -----------

constexpr std::string_view kShop = R"(
enum Status { Active Archived }
User {
    id: +u64
    nickname: string?
    name: string
    meta: json
    owner: ?User
    status: Status
    created_at: +timestamp
    @projection(card: name, id, name, missing)
}
)";

TEST(Sdk, PythonFieldOrderAndCreateInput) {
    auto out = python_sdk::generate(parse_schema(kShop));
    EXPECT_EQ(out.description, "Python REST client SDK (1 models)");
    EXPECT_EQ(between(out.content, "@dataclass\nclass User:", "\n\n\n"),
              "@dataclass\nclass User:\n"
              "    \"\"\"User — mirrors the wire shape of the generated model.\"\"\"\n"
              "    id: int\n    name: str\n    status: Status\n    created_at: str\n"
              "    nickname: Optional[str] = None\n    meta: Any = None\n    owner: Optional[int] = None");
    EXPECT_EQ(between(out.content, "@dataclass\nclass UserCreate:", "\n\n\n"),
              "@dataclass\nclass UserCreate:\n"
              "    \"\"\"Input to create_user — a User without server-synthesized (+uuid/+timestamp) fields.\"\"\"\n"
              "    name: str\n    status: Status\n"
              "    nickname: Optional[str] = None\n    meta: Any = None\n    owner: Optional[int] = None");
    EXPECT_NE(out.content.find("class UserCard:\n    \"\"\"Projection `card` of User — PK + declared columns only.\"\"\"\n"
                               "    id: int\n    name: str\n\n\n"),
              std::string::npos);
}

TEST(Sdk, GoHeaderAndCreateInput) {
    auto out = go_sdk::generate(parse_schema(kShop));
    EXPECT_EQ(out.description, "Go REST client SDK (1 models)");
    EXPECT_EQ(out.content.substr(0, out.content.find("// Status")),
              "// Code generated by BrintDB. DO NOT EDIT.\n//\n"
              "// Go REST client SDK for a BrintDB app. A transport client over the generated\n"
              "// REST API; it interprets no schema at runtime. Pure standard library.\n"
              "package brintdbclient\n\nimport (\n\t\"context\"\n\t\"encoding/json\"\n\t\"fmt\"\n\t\"io\"\n"
              "\t\"math\"\n\t\"net/http\"\n\t\"net/url\"\n\t\"strconv\"\n\t\"strings\"\n\t\"time\"\n)\n\n");
    EXPECT_EQ(between(out.content, "type UserCreate struct {", "}\n"),
              "type UserCreate struct {\n\tNickname *string `json:\"nickname\"`\n\tName string `json:\"name\"`\n"
              "\tMeta json.RawMessage `json:\"meta\"`\n\tOwner *uint64 `json:\"owner\"`\n"
              "\tStatus Status `json:\"status\"`\n");
    EXPECT_NE(out.content.find("\tStatusActive Status = \"Active\"\n"), std::string::npos);
}

TEST(Sdk, RustCreateInputAndKeywordField) {
    auto out = rust_sdk::generate(parse_schema(kShop));
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->description, "Rust REST client SDK (1 models)");
    EXPECT_NE(out->content.find("pub struct UserCreate {\n    pub nickname: Option<String>,\n    pub name: String,\n"
                                "    pub meta: serde_json::Value,\n    pub owner: Option<u64>,\n"
                                "    pub status: Status,\n}"),
              std::string::npos)
        << out->content;

    auto bad = rust_sdk::generate(parse_schema("Item { id: +u64\n type: string }\n"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, CodegenError::Kind::Generation);
    EXPECT_TRUE(bad.error().message.starts_with("generated Rust SDK did not parse: ")) << bad.error().message;
}

TEST(Sdk, TypeMappings) {
    auto schema = parse_schema("Team { name: string }\nUser { id: i64\n team: *Team\n mate: ?User }\n");
    const auto& user = schema.models[1];
    EXPECT_EQ(rust_sdk::rust_type(schema, user.fields[1].field_type), (std::pair<bool, std::string>{false, "String"}));
    EXPECT_EQ(rust_sdk::rust_type(schema, FieldType::nullable(FieldType::Json{})),
              (std::pair<bool, std::string>{true, "serde_json::Value"}));
    EXPECT_EQ(go_sdk::go_type(schema, user.fields[2].field_type), (std::pair<bool, std::string>{false, "int64"}));
    EXPECT_EQ(go_sdk::emit_struct_field(schema, user.fields[2]), "\tMate *int64 `json:\"mate\"`\n");
    EXPECT_EQ(typescript::ts_type(FieldType::nullable(FieldType::Enum{"Status"})), "Status");
    EXPECT_EQ(typescript::ts_type(user.fields[1].field_type), "any");
}

TEST(Sdk, TypeScriptTypesAndFixedBlock) {
    auto out = typescript::generate(parse_schema(kShop));
    EXPECT_EQ(out.description, "TypeScript types and SDK (1 models)");
    EXPECT_NE(out.content.find("export type Status = \"Active\" | \"Archived\";\n"), std::string::npos);
    EXPECT_NE(out.content.find("export interface User {\n  id: number;\n  nickname: string | null;\n  name: string;\n"
                               "  meta: unknown;\n  owner: any | null;\n  status: Status;\n  created_at: string;\n}\n"),
              std::string::npos);
    EXPECT_NE(out.content.find("export type UserCreate = Omit<User, 'id'>;\n"), std::string::npos);
    EXPECT_EQ(between(out.content, "/** Thrown on any", "/** Milliseconds a request"),
              "/** Thrown on any non-2xx response, except a get-by-id / delete 404 (which the\n"
              "* corresponding methods surface as `null` / `false` instead). Carries the HTTP\n"
              "* status and the parsed error body when present. */\n"
              "export class BrintDBError extends Error {\nreadonly status: number;\nreadonly body: unknown;\n"
              "/** What failed before an answer came (status 0): the network error or the timeout. */\n"
              "readonly cause: unknown;\n"
              "constructor(status: number, message: string, body: unknown, cause?: unknown) {\nsuper(message);\n"
              "this.name = 'BrintDBError';\nthis.status = status;\nthis.body = body;\nthis.cause = cause;\n}\n}\n\n"
              "/** A page of list results — mirrors the REST list endpoint's response. */\n"
              "export interface ListResult<T> {\ndata: T[];\ntotal: number;\nlimit: number;\noffset: number;\n}\n\n"
              "/** Options for a list query. `filter` holds exact-match `?field=value` pairs\n"
              "* matched by the generated per-model filter server-side. */\n"
              "export interface ListOptions {\nlimit?: number;\noffset?: number;\nsort?: string;\n"
              "order?: 'asc' | 'desc';\nfilter?: Record<string, string | number | boolean>;\n}\n\n");
    EXPECT_NE(out.content.find("this.send(`${this.baseUrl}/api/user${q}${sep}projection=card`)"), std::string::npos);
    EXPECT_TRUE(out.content.ends_with("}\n"));
}

}  // namespace
}  // namespace brintdb::codegen
