#include <codegen/support/template/template.hpp>

#include <gtest/gtest.h>

namespace brintdb::codegen::support {
namespace {

TEST(Template, SubstitutesNamedVariables) {
    Template t{{"model", "User"}, {"ty", "u64"}};
    auto out = t.render("pub struct $model$Id($ty$);\nimpl $model$ {}");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "pub struct UserId(u64);\nimpl User {}");
}

TEST(Template, MultiLineValuesKeepTheInsertionIndent) {
    Template t;
    t.set("fields", "pub a: u32,\n\npub b: u32,");
    auto out = t.render("struct S {\n    $fields$\n}");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "struct S {\n    pub a: u32,\n\n    pub b: u32,\n}");
}

TEST(Template, DollarsThatAreNotVariablesStay) {
    Template t{{"name", "m"}};
    auto out = t.render("macro_rules! $name$ { ($x:expr) => { $x * 2 }; } // costs $$5");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "macro_rules! m { ($x:expr) => { $x * 2 }; } // costs $5");
}

TEST(Template, AVariableWithoutValueIsAnError) {
    Template t{{"a", "1"}};
    auto out = t.render("$a$ + $missing$");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "template variable `$missing$` has no value");
}

TEST(Template, JoinPutsSeparatorsBetweenFragments) {
    EXPECT_EQ(join({"a", "b", "c"}, "\n\n"), "a\n\nb\n\nc");
    EXPECT_EQ(join({}, ","), "");
}

}  // namespace
}  // namespace brintdb::codegen::support
