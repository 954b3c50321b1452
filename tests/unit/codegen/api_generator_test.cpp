/*
 * Tests the generator that turns a parsed schema into the source text of a REST API server, along
 * with its naming helpers. Schemas are parsed from strings or from files, passed to the generator
 * with a config, and the result is judged by its text: exact error messages, counts of telling
 * fragments, and equality of two runs. The generated server is not compiled here, so the fragment
 * counts depend on the exact spelling of the generated code.
 */
#include "schema_fixture.hpp"

#include <codegen/api/api_generator.hpp>
#include <codegen/api/naming.hpp>

#include <parser/parser.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace brintdb::codegen::api {
namespace {

namespace fs = std::filesystem;

TEST(ApiNaming, SnakeAndKebabCaseShareOneWalk) {
    // A separator goes before an uppercase letter unless it starts the name, so runs of capitals
    // split letter by letter. An underscore already present stays and gets no special treatment:
    // `Line_Item` gives `line__item`, and `line_-item` in kebab case. The last two rows show that
    // a non-ASCII capital also gets a separator, but only ASCII letters are lowered.
    const struct {
        const char* name;
        const char* snake;
        const char* kebab;
    } cases[] = {
        {"", "", ""},
        {"User", "user", "user"},
        {"OrderItem", "order_item", "order-item"},
        {"HTTPServer", "h_t_t_p_server", "h-t-t-p-server"},
        {"APIKey", "a_p_i_key", "a-p-i-key"},
        {"Item2Go", "item2_go", "item2-go"},
        {"already_snake", "already_snake", "already_snake"},
        {"Line_Item", "line__item", "line_-item"},
        {"_Private", "__private", "_-private"},
        {"\xC3\x89tatCivil", "\xC3\x89tat_civil", "\xC3\x89tat-civil"},
        {"Caf\xC3\xA9\xC3\x89tat", "caf\xC3\xA9_\xC3\x89tat", "caf\xC3\xA9-\xC3\x89tat"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_snake_case(c.name), c.snake) << c.name;
        EXPECT_EQ(to_kebab_case(c.name), c.kebab) << c.name;
    }
}

TEST(ApiNaming, IdentityIdentAndQuotedNames) {
    auto schema = test::parse_schema(R"(
A {
    id: uuid
    seq: +u64
}
B {
    seq: +u64
    name: string
}
C {
    name: string
}
)");
    ASSERT_EQ(schema.models.size(), 3u);
    // A field named `id` wins even when another field carries the `+` mark. Without one the marked
    // field is taken, and a model with neither still gets `id`.
    EXPECT_EQ(identity_ident(schema.models[0]), "id");
    EXPECT_EQ(identity_ident(schema.models[1]), "seq");
    EXPECT_EQ(identity_ident(schema.models[2]), "id");
    // The quotes are part of each returned string, not just added for display.
    EXPECT_EQ(quoted_variant_names({"Active", "Inactive"}), (std::vector<std::string>{"\"Active\"", "\"Inactive\""}));
    EXPECT_TRUE(quoted_variant_names({}).empty());
}

TEST(ApiGenerator, RefusesAZeroPageMaximumAndClashingNames) {
    auto schema = test::parse_schema("User {\n    id: +uuid\n}\n");
    GenConfig config;
    // A maximum of 0 is refused before any output is returned, and the message names the setting
    // and its value.
    config.page_max_limit = 0;
    auto refused = ApiGenerator::generate_with_config(schema, config);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "Generation failed: [server].page_max_limit must be at least 1, got 0");
    // A default above the maximum is only clamped at run time.
    config.page_max_limit = 10;
    config.page_default_limit = 500;
    EXPECT_TRUE(ApiGenerator::generate_with_config(schema, config).has_value());

    // Clashes appear only after names are converted. `LiveFoo` becomes `live_foo`, so its
    // subscription has the same name as the live query of `Foo`, and a model called `Router` meets
    // the server's own `create_router`. The message must name both sources.
    const struct {
        const char* schema;
        const char* message;
    } clashes[] = {
        {"Foo {\n    id: +u64\n}\nLiveFoo {\n    id: +u64\n}\n",
         "Invalid schema: generated name 'subscribe_live_foo' in the API server comes from both the live query of "
         "model 'Foo' and the change-feed subscription of model 'LiveFoo'; rename one of them"},
        {"Router {\n    id: +u64\n}\n",
         "Invalid schema: generated name 'create_router' in the API server comes from both its own item "
         "'create_router' and the create handler of model 'Router'; rename one of them"},
    };
    for (const auto& c : clashes) {
        auto result = ApiGenerator::generate_with_config(test::parse_schema(c.schema), GenConfig{});
        ASSERT_FALSE(result.has_value()) << c.schema;
        EXPECT_EQ(result.error().display(), c.message);
    }
}

// What a model adds to the server is compiled once per model: its WebSocket
// routes must share the one connection task (and the replication route its
// own), and each sort must be one stable sort whatever its field count.
TEST(ApiGenerator, ModelsShareTheConnectionTaskAndOneSortPerRowType) {
    // Counts matches by searching again one character after each hit, so overlapping matches would
    // count too.
    std::size_t (*count)(const std::string&, std::string_view) = [](const std::string& text, std::string_view what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // Two models tell shared code from code made per model: a shared item must appear once and a
    // per-model item twice. `B` also brings a relation, an optional field and a projection, which
    // are further places where extra copies could arise.
    const char* schema =
        "A {\n    id: +u64\n    name: string\n    n: ^i64\n}\n"
        "B {\n    id: +uuid\n    a: *A\n    x: f64?\n    title: string\n    @projection(short: id, title)\n}\n";
    auto result = ApiGenerator::generate_with_config(test::parse_schema(schema), GenConfig{});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const std::string& text = result->content;
    EXPECT_EQ(count(text, ".on_upgrade("), 2u);
    EXPECT_EQ(count(text, "async fn __follow_changes("), 1u);
    EXPECT_EQ(count(text, "async fn __follow_live_query("), 1u);
    EXPECT_EQ(count(text, "impl __LiveRecord for super::"), 2u);
    // A's and B's record sorts; every scan page, a projection's too, is the
    // core's list read.
    EXPECT_EQ(count(text, ".sort_by("), 2u);
    EXPECT_EQ(count(text, "_scan_sort("), 0u);
    // One list read each for `A`, `B` and the projection `short`.
    EXPECT_EQ(count(text, ".__list("), 3u);
}

TEST(ApiGenerator, EveryTestSchemaGivesTheSameParsedFileTwice) {
    // The first config keeps the defaults, the second turns metrics off and the third changes both
    // page limits.
    std::vector<GenConfig> configs(3);
    configs[1].metrics = false;
    configs[2].page_default_limit = 20;
    configs[2].page_max_limit = 200;
    int seen = 0;
    // Takes the files directly in this directory, not those in subdirectories, so a new schema
    // placed there is tested without any change here.
    for (const auto& entry : fs::directory_iterator(BRINTDB_TEST_SCHEMAS_DIR)) {
        if (entry.path().extension() != ".brint") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        auto parser = parser::Parser::create(text.str());
        ASSERT_TRUE(parser.has_value()) << entry.path();
        auto schema = parser->parse();
        ASSERT_TRUE(schema.has_value()) << entry.path() << ": " << schema.error();
        for (const auto& config : configs) {
            auto first = ApiGenerator::generate_with_config(*schema, config);
            ASSERT_TRUE(first.has_value()) << entry.path() << ": " << first.error().display();
            // The second run uses the same schema and config, so a difference could only come from
            // state or ordering inside the generator.
            auto second = ApiGenerator::generate_with_config(*schema, config);
            ASSERT_TRUE(second.has_value());
            EXPECT_EQ(first->content, second->content) << entry.path();
            EXPECT_EQ(first->description, fmt::format("REST API server ({} models)", schema->models.size()));
            // Compares presence with the flag, so it fails both when the metrics handler is
            // missing and when it appears although turned off.
            EXPECT_EQ(first->content.find("async fn __metrics(") != std::string::npos, config.metrics);
            EXPECT_NE(first->content.find(fmt::format("const PAGE_MAX_LIMIT: usize = {};", config.page_max_limit)),
                      std::string::npos);
        }
        ++seen;
    }
    // Guards against a directory with too few schemas, where the loop would check little or
    // nothing and still pass.
    EXPECT_GE(seen, 4);
}

}  // namespace
}  // namespace brintdb::codegen::api
