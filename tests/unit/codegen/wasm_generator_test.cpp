#include "schema_fixture.hpp"

#include <codegen/wasm/client.hpp>
#include <codegen/wasm/read_surface.hpp>
#include <codegen/wasm/wasm_generator.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace brintdb::codegen::wasm {
namespace {

// (Rust name, JS name, takes_id, returns) of every read, in list order.
struct Row {
    std::string rust;
    std::string js;
    bool takes_id;
    ReadReturn returns;
    bool operator==(const Row&) const = default;
};

std::vector<Row> rows(const parser::ast::Schema& schema) {
    std::vector<Row> out;
    static const std::regex fn(R"(pub fn (\w+)\()");
    for (const auto& read : emit_read_surface(schema)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(read.tokens, m, fn)) << read.tokens;
        out.push_back({m[1], read.js_name, read.takes_id, read.returns});
    }
    return out;
}

const ReadMethod& find(const std::vector<ReadMethod>& reads, std::string_view js) {
    for (const auto& r : reads)
        if (r.js_name == js) return r;
    static const ReadMethod none{};
    ADD_FAILURE() << "no read " << js;
    return none;
}

constexpr auto C = ReadReturn::Count;
constexpr auto R = ReadReturn::Record;
constexpr auto L = ReadReturn::Records;

constexpr std::string_view kBlog = R"(
User {
    id: u32
    name: string
    posts: [Post]
    @projection(summary: name)
}
Post {
    id: uuid
    author: *User
    $editor$
    tags: [Tag]
}
Tag {
    id: u64
    posts: [Post]
}
Log {
    line: string
}
)";

std::string blog(std::string_view editor) {
    std::string text(kBlog);
    text.replace(text.find("$editor$"), 8, editor);
    return text;
}

TEST(WasmReadSurface, FourModelTableInOrderWithKeysAndDocs) {
    const auto schema = test::parse_schema(blog(""));
    const std::vector<Row> expected = {
        {"user_count", "userCount", false, C}, {"all_user", "allUsers", false, L},
        {"get_user", "getUser", true, R},      {"post_count", "postCount", false, C},
        {"all_post", "allPosts", false, L},    {"get_post", "getPost", true, R},
        {"tag_count", "tagCount", false, C},   {"all_tag", "allTags", false, L},
        {"get_tag", "getTag", true, R},        {"log_count", "logCount", false, C},
        {"all_log", "allLogs", false, L},      {"post_author", "postAuthor", true, R},
        {"user_posts", "userPosts", true, L},  {"post_tags", "postTags", true, L},
        {"tag_posts", "tagPosts", true, L},    {"all_user_summary", "allUserSummary", false, L},
        {"get_user_summary", "getUserSummary", true, R},
    };
    EXPECT_EQ(rows(schema), expected);

    const auto reads = emit_read_surface(schema);
    EXPECT_EQ(reads, emit_read_surface(schema)) << "two builds give one list";
    const struct {
        std::string_view js;
        std::string_view key;
        std::string_view doc;
    } keyed[] = {
        {"getUser", "id.parse::<u32>().ok()", "404-equivalent"},
        {"getPost", "Uuid::parse_str(&id).ok()", "A record by id as JSON"},
        {"getTag", "id.parse::<u64>().ok()", "(a generated read; 404-equivalent)"},
        {"postAuthor", "Uuid::parse_str(&id).ok()", "Resolve the foreign key to its record as JSON"},
        {"userPosts", "id.parse::<u32>().ok()", "All Post referencing the given id, as a JSON array."},
        {"postTags", "Uuid::parse_str(&id).ok()", "All records linked to the given Post id, as a JSON array."},
        {"tagPosts", "id.parse::<u64>().ok()", "All records linked to the given Tag id, as a JSON array."},
        {"getUserSummary", "id.parse::<u32>().ok()", "The projection for an id as JSON"},
    };
    for (const auto& k : keyed) {
        const auto& read = find(reads, k.js);
        EXPECT_NE(read.tokens.find(k.key), std::string::npos) << k.js << "\n" << read.tokens;
        EXPECT_NE(read.tokens.find(k.doc), std::string::npos) << k.js << "\n" << read.tokens;
        EXPECT_NE(read.tokens.find("#[wasm_bindgen(js_name = \"" + std::string(k.js) + "\")]"), std::string::npos);
    }
    EXPECT_NE(find(reads, "userCount").tokens.find("Number of live records (a generated read)."), std::string::npos);
    EXPECT_NE(find(reads, "allUserSummary").tokens.find("self.db.borrow().user.all_summary()"), std::string::npos);
}

TEST(WasmReadSurface, SecondBackReferenceSplitsReverseReads) {
    const auto schema = test::parse_schema(blog("editor: ?User"));
    std::vector<std::string> js;
    for (const auto& r : emit_read_surface(schema)) js.push_back(r.js_name);
    const std::vector<std::string> tail(js.begin() + 11, js.end());
    const std::vector<std::string> expected = {"postAuthor", "postEditor",  "userPostsByAuthor", "userPostsByEditor",
                                               "postTags",   "tagPosts",    "allUserSummary",    "getUserSummary"};
    EXPECT_EQ(tail, expected);
}

TEST(WasmReadSurface, NameClashesAndEdgeSchemas) {
    const struct {
        const char* text;
        std::vector<std::string> js;
    } cases[] = {
        // `item_count` the resolve read equals the count read's Rust name.
        {"Item {\n id: u32\n count: *Thing\n}\nThing {\n id: u32\n}\n",
         {"itemCount", "allItems", "getItem", "thingCount", "allThings", "getThing"}},
        // `all_users` is new in Rust, but `allUsers` is taken by User's all read.
        {"User {\n id: u32\n}\nAll {\n id: u32\n users: *User\n}\n",
         {"userCount", "allUsers", "getUser", "allCount", "allAlls", "getAll"}},
        {"IOStat {\n id: u32\n}\n", {"iOStatCount", "allIOStats", "getIOStat"}},
        // No identity: count and all only, no resolve read.
        {"A {\n id: u32\n}\nB {\n a: *A\n}\n", {"aCount", "allAs", "getA", "bCount", "allBs"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> js;
        for (const auto& r : emit_read_surface(test::parse_schema(c.text))) js.push_back(r.js_name);
        EXPECT_EQ(js, c.js) << c.text;
    }
    EXPECT_TRUE(emit_read_surface(parser::ast::Schema{}).empty());
    const auto io = rows(test::parse_schema("IOStat {\n id: u32\n}\n"));
    EXPECT_EQ(io[0].rust, "i_o_stat_count");
}

TEST(WasmReadSurface, RelationReadsOnlyCallTheCoresMethodOfThatName) {
    // The core names `ab_c_d` after Ab's reference first, so AbC's reverse
    // finder of that name does not exist; Ab has no identity, so there is no
    // resolve read either, and nothing may call `ab_c_d` with an id.
    const auto schema = test::parse_schema(R"(
Ab {
    name: string
    c_d: *T
}
T { id: u32 }
AbC {
    id: u32
    d: [X]
}
X {
    id: u32
    owner: *AbC
}
)");
    std::vector<std::string> js;
    for (const auto& r : emit_read_surface(schema)) js.push_back(r.js_name);
    EXPECT_EQ(std::find(js.begin(), js.end(), "abCD"), js.end());
    EXPECT_NE(std::find(js.begin(), js.end(), "xOwner"), js.end());
}

TEST(WasmReadSurface, KeyExpressions) {
    const auto schema = test::parse_schema(R"(
S { id: string(8) }
T { id: string }
R { id: *S }
O { id: ?S }
F { id: f64 }
)");
    const char* expected[] = {"<InlineStr<8usize>>::try_from(id.as_str()).ok()", "Some(id)",
                              "<InlineStr<8usize>>::try_from(id.as_str()).ok()", "Uuid::parse_str(&id).ok()",
                              "Uuid::parse_str(&id).ok()"};
    for (std::size_t i = 0; i < schema.models.size(); ++i)
        EXPECT_EQ(parse_id_expr(schema, schema.models[i]), expected[i]) << schema.models[i].name;
}

TEST(WasmReadSurface, CamelCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"post_author", "postAuthor"}, {"user_posts_by_editor", "userPostsByEditor"}, {"a__b", "aB"},
        {"trailing_", "trailing"},    {"_x", "X"},                                   {"\xC3\xA9t\xC3\xA9_\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9\xC3\x89t\xC3\xA9"},
        {"stra_\xC3\x9F" "e", "straSSe"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_camel_case(in), out) << in;
}

TEST(WasmGenerator, ReadsNamedLikeLifecycleMethodsAreRefused) {
    // Model `Apply` with reference `wire` gives the read `apply_wire`.
    const auto schema = test::parse_schema("Apply {\n id: u32\n wire: *W\n}\nW {\n id: u32\n}\n");
    for (auto result : {WasmGenerator::generate(schema), WasmGenerator::generate_client(schema)}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, CodegenError::Kind::InvalidSchema);
        EXPECT_NE(result.error().message.find("apply_wire"), std::string::npos) << result.error().message;
        EXPECT_NE(result.error().message.find("lifecycle"), std::string::npos) << result.error().message;
    }
}

TEST(WasmGenerator, BindingsModuleImportsAndDescription) {
    const auto blog_module = WasmGenerator::generate(test::parse_schema(blog("")));
    ASSERT_TRUE(blog_module.has_value()) << blog_module.error().display();
    EXPECT_EQ(blog_module->description, "wasm-bindgen browser read-replica transport (4 models)");
    const auto& text = blog_module->content;
    const char* ordered[] = {"#![allow(warnings)]",
                             "use brintdb_core as database;",
                             "use std::cell::Cell;",
                             "use std::cell::RefCell;",
                             "use std::path::PathBuf;",
                             "use brintdb_core::brintdb_changefeed::durable::PersistedEvent;",
                             "use brintdb_core::brintdb_storage::persist::{self, Backend};",
                             "use brintdb_core::brintdb_storage::store;",
                             "use brintdb_core::brintdb_types::Uuid;",
                             "use wasm_bindgen::prelude::*;",
                             "use database::Database;",
                             "fn watermark_key(db_name: &str) -> PathBuf",
                             "pub struct Replica",
                             "pub async fn open(",
                             "pub fn apply_wire(",
                             "pub async fn commit(",
                             "pub fn watermark(",
                             "pub fn user_count(",
                             "pub fn get_user_summary("};
    std::size_t at = 0;
    for (const auto* piece : ordered) {
        const auto found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << text;
        at = found;
    }
    EXPECT_EQ(text.find("InlineStr"), std::string::npos);
    for (const auto* msg : {"hydrate failed: {e:?}", "bad frame: {e}", "apply failed: {e}", "commit failed: {e}",
                            "persist failed: {e:?}", "{db_name}/_watermark"})
        EXPECT_NE(text.find(msg), std::string::npos) << msg;

    const struct {
        const char* schema;
        bool inline_str;
    } imports[] = {{"S { id: string(8) }", true},
                   {"S { id: string(8) }\nR { id: *S }", true},
                   {"S { id: string(8)? }", false},
                   {"S { id: u32\n name: string(8) }", false}};
    for (const auto& c : imports) {
        const auto module = WasmGenerator::generate(test::parse_schema(c.schema));
        ASSERT_TRUE(module.has_value()) << module.error().display();
        EXPECT_EQ(module->content.find("use brintdb_core::brintdb_types::InlineStr;") != std::string::npos,
                  c.inline_str)
            << c.schema;
    }

    const auto empty = WasmGenerator::generate(parser::ast::Schema{});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->description, "wasm-bindgen browser read-replica transport (0 models)");
    EXPECT_EQ(empty->content.find("#[wasm_bindgen(js_name"), empty->content.find("#[wasm_bindgen(js_name = \"applyWire\")]"));
}

TEST(WasmGenerator, ManifestLineForLine) {
    EXPECT_EQ(WasmGenerator::cargo_toml("blog-wasm", "blog-core"),
              "# Generated by BrintDB. Do not edit — rewritten in full on every generate.\n"
              "[package]\n"
              "name = \"blog-wasm\"\n"
              "version = \"0.1.0\"\n"
              "edition = \"2024\"\n"
              "\n"
              "# Compiled to WebAssembly with `wasm-pack build --target web`.\n"
              "[lib]\n"
              "crate-type = [\"cdylib\"]\n"
              "\n"
              "[dependencies]\n"
              "# The app's one generated database is linked as a crate. Every runtime type\n"
              "# this module names (`persist`, `store`, `PersistedEvent`, `Uuid`, `InlineStr`)\n"
              "# comes through that crate's re-exports, so no runtime crate is pinned here.\n"
              "brintdb_core = { package = \"blog-core\", path = \"../core\" }\n"
              "serde_json = \"1\"\n"
              "wasm-bindgen = \"0.2\"\n"
              "wasm-bindgen-futures = \"0.4\"\n"
              "js-sys = \"0.3\"\n");
}

TEST(WasmGenerator, ClientMirrorsTheReadList) {
    const auto client = WasmGenerator::generate_client(test::parse_schema(blog("")));
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->description, "async ReplicaClient (main-thread, 17 read methods)");
    const auto& text = client->content;
    EXPECT_TRUE(text.starts_with("// Generated by BrintDB — browser read-replica async client.\n"
                                 "// DO NOT EDIT - This file is auto-generated.\n//\n"));
    const char* methods[] = {
        "\n  /** Generated read — mirrors `Replica.userCount`. */\n  async userCount(): Promise<number> {\n"
        "    return (await this.#call('userCount', [])) as number;\n  }\n",
        "\n  /** Generated read — mirrors `Replica.getUser`. */\n  async getUser(id: string): Promise<Record<string, "
        "unknown> | null> {\n    const r = await this.#call('getUser', [id]); return r == null ? null : JSON.parse(r "
        "as string);\n  }\n",
        "\n  /** Generated read — mirrors `Replica.userPosts`. */\n  async userPosts(id: string): "
        "Promise<Record<string, unknown>[]> {\n    const r = await this.#call('userPosts', [id]); return "
        "JSON.parse((r as string) ?? '[]');\n  }\n",
    };
    for (const auto* m : methods) EXPECT_NE(text.find(m), std::string::npos) << m;
    EXPECT_LT(text.find("  close(): void {"), text.find("async userCount()"));
    EXPECT_TRUE(text.ends_with("  }\n}\n"));

    const auto empty = WasmGenerator::generate_client(parser::ast::Schema{});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->description, "async ReplicaClient (main-thread, 0 read methods)");
    EXPECT_EQ(empty->content.find("Generated read"), std::string::npos);
}

TEST(WasmGenerator, WorkerConstantsFollowTheSettings) {
    const std::string base(static_worker_text());
    EXPECT_EQ(WasmGenerator::worker_bootstrap_with_config(GenConfig{}), base);
    GenConfig config;
    config.commit_debounce_ms = 50;
    config.commit_max_frames = 10;
    std::string expected = base;
    expected.replace(expected.find("const COMMIT_DEBOUNCE_MS = 250;"), 31, "const COMMIT_DEBOUNCE_MS = 50;");
    expected.replace(expected.find("const COMMIT_MAX_FRAMES = 100;"), 30, "const COMMIT_MAX_FRAMES = 10;");
    EXPECT_EQ(WasmGenerator::worker_bootstrap_with_config(config), expected);
    EXPECT_TRUE(base.starts_with("// Generated by BrintDB — browser read-replica Worker bootstrap (STATIC).\n"));
}

}  // namespace
}  // namespace brintdb::codegen::wasm
