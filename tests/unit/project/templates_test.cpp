// The configuration template reads back as the configuration it describes.

#include <gtest/gtest.h>

#include "brintdb/config/reader.hpp"
#include "brintdb/project/templates.hpp"

namespace {

// The same checks run for both values of the flag, and the only expected difference is the project
// id: present and equal to the given name when isolated, absent otherwise.
TEST(Templates, DefaultConfigParses) {
    for (bool isolated : {true, false}) {
        const std::string text = brintdb::templates::default_config("shop-1a2b3c4d", isolated);
        auto config = brintdb::config::parse_config(text, "brintdb.toml");
        ASSERT_TRUE(config) << config.error().display();
        EXPECT_EQ(config->project.isolated, isolated);
        EXPECT_EQ(config->project.id.has_value(), isolated);
        // The id is read only in the isolated case, since the other one expects an empty optional,
        // which must not be dereferenced.
        if (isolated) {
            EXPECT_EQ(config->project.id->value, "shop-1a2b3c4d");
        }
        EXPECT_EQ(config->project.version, "0.1.0");
        EXPECT_EQ(config->generate.output, "generated");
        EXPECT_EQ(config->generate.targets, (std::vector<std::string>{"all"}));
        EXPECT_EQ(config->tenant.root, "./data");
        EXPECT_FALSE(config->auth.enabled);
        EXPECT_FALSE(config->runtime.replication);
        EXPECT_TRUE(config->gen_config());
        // These two checks look at the raw text because TOML comments leave no trace in the parsed
        // config.
        EXPECT_TRUE(text.ends_with("# leeway_secs = 60                            # clock-skew leeway in seconds\n"));
        EXPECT_TRUE(text.starts_with("[project]\n# "));
    }
}

TEST(Templates, RenderFillsOnlyKnownPlaceholders) {
    // The replacement value itself contains `{{name}}`. It has to come out unchanged, so inserted
    // text is not expanded a second time, and `&` is not escaped.
    const std::string readme = brintdb::templates::render("project/README.md", {{"name", "{{name}} & co"}});
    EXPECT_TRUE(readme.starts_with("# {{name}} & co\n\nA BrintDB project.\n")) << readme.substr(0, 40);
    EXPECT_TRUE(brintdb::templates::embedded("schemas/blank.brint"));
    EXPECT_FALSE(brintdb::templates::embedded("embed.cmake"));
}

}  // namespace
