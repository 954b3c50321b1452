/*
 * Checks the line count of generated text, the display form of generator errors and the per-thread
 * generator settings.
 */
#include <codegen/generated_code.hpp>
#include <codegen/rust/gen_config_slot.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace brintdb::codegen {
namespace {

// Text after the last feed counts as a line, but a closing feed adds none: "a\nb" and "a\nb\n"
// both give 2.
TEST(GeneratedCode, LineCountCountsFeedsAndAnOpenLastLine) {
    const struct {
        const char* text;
        std::size_t lines;
    } cases[] = {{"", 0}, {"a", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n", 1}, {"\n\n", 2}, {"a\r\nb", 2}};
    for (const auto& c : cases) EXPECT_EQ((GeneratedCode{c.text, ""}.line_count()), c.lines) << c.text;
}

TEST(CodegenError, DisplayFormsWrapTheMessage) {
    EXPECT_EQ(CodegenError::template_error("x").display(), "Template error: x");
    EXPECT_EQ(CodegenError::invalid_schema("y").display(), "Invalid schema: y");
    EXPECT_EQ(CodegenError::generation("Failed to parse generated code: 1:2: z").display(),
              "Generation failed: Failed to parse generated code: 1:2: z");
}

TEST(GenConfigSlot, EachThreadStartsWithTheDefaults) {
    rust::GEN_CONFIG.api = false;
    bool other_api = false;
    std::thread([&] { other_api = rust::GEN_CONFIG.api; }).join();
    EXPECT_TRUE(other_api);
    EXPECT_FALSE(rust::GEN_CONFIG.api);
    // Puts the defaults back, since a later test on this thread would otherwise run with `api`
    // off.
    rust::GEN_CONFIG = GenConfig{};
}

}  // namespace
}  // namespace brintdb::codegen
