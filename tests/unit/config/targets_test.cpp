/*
 * Checks how the spellings allowed in `[generate].targets` become internal target names.
 * resolve_all takes the whole list and gives either the targets with their warnings or one error.
 * The text of that error ends with legal_values_list, whose layout has a test of its own.
 */
#include "brintdb/project/targets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brintdb::targets::legal_values_list;
using brintdb::targets::resolve_all;
using Spellings = std::vector<std::string>;

// Two spellings of one target give it once, and `all` beside `rust` gives the full list without a
// second `rust`, in either order.
TEST(Targets, SpellingsResolveToInternalTargetsOnce) {
    const Spellings all = {"rust", "api",    "openapi", "stubs",  "ffi",      "typescript", "napi",
                           "pyo3", "python-sdk", "go",   "go-sdk", "rust-sdk", "wasm"};
    struct Case {
        Spellings spellings;
        Spellings targets;
    };
    const std::vector<Case> cases = {
        {{"node-sdk", "bun-sdk"}, {"typescript"}},
        {{"node-runtime", "bun-runtime"}, {"napi"}},
        {{"rust", "all"}, all},
        {{"all", "rust"}, all},
        {{"python-runtime", "go-runtime", "browser-replica"}, {"pyo3", "go", "wasm"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        auto resolved = resolve_all(c.spellings);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->targets, c.targets) << ::testing::PrintToString(c.spellings);
        EXPECT_TRUE(resolved->warnings.empty());
    }
}

// The old name `typescript` and the current `node-sdk` meet in one target, but the warning for the
// old name stays. Warnings follow the order of the input.
TEST(Targets, AliasesResolveWithAWarning) {
    auto resolved = resolve_all({"typescript", "node-sdk", "wasm"});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->targets, (Spellings{"typescript", "wasm"}));
    EXPECT_EQ(resolved->warnings,
              (Spellings{"`[generate].targets` value `typescript` was renamed to `node-sdk` (the spelling `generate "
                         "node --sdk` uses). It still works; update it when convenient.",
                         "`[generate].targets` value `wasm` was renamed to `browser-replica` (the spelling `generate "
                         "browser --replica` uses). It still works; update it when convenient."}));
}

// Matching is exact: neither case nor a leading blank is forgiven. Of several unknown values the
// first is named, so `rust, x, y` reports `x`.
TEST(Targets, UnknownSpellingFailsTheWholeList) {
    for (const Spellings& spellings : {Spellings{"Rust"}, Spellings{" rust"}, Spellings{"rust", "x", "y"}}) {
        auto resolved = resolve_all(spellings);
        ASSERT_FALSE(resolved);
        const std::string unknown = spellings.size() == 1 ? spellings[0] : "x";
        EXPECT_EQ(resolved.error().text(),
                  "Unknown `[generate].targets` value `" + unknown + "`.\n\nLegal values:\n" + legal_values_list());
    }
}

// The longest spelling shown, `browser-replica`, has 15 characters and is followed by two blanks;
// shorter ones are padded to the same column. Renamed spellings such as `typescript` are still
// accepted but not listed.
TEST(Targets, LegalValuesListEverySpellingPadded) {
    const std::string list = legal_values_list();
    EXPECT_TRUE(list.starts_with("  all              (generate all)\n  rust             (generate rust)\n"));
    EXPECT_TRUE(list.ends_with("  browser-replica  (generate browser --replica)\n"));
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 16);
    EXPECT_EQ(list.find("typescript "), std::string::npos);
}

}  // namespace
