/*
 * Checks the naming rules for fields and models: predicates that accept or refuse a name,
 * conversions between the two styles, and validators that combine them into an error with a
 * suggested name. The validators return nothing for a good name.
 */
#include <validation/case.hpp>
#include <validation/names.hpp>

#include <gtest/gtest.h>

namespace {

using namespace brintdb::validation;

TEST(CaseTests, SnakeCase) {
    // Leading, trailing and doubled underscores are all allowed, and lower-case letters need not
    // be ASCII.
    for (const char* name : {"id", "_id", "a__b", "x_", "user_name2", "éclair", "_"}) {
        EXPECT_TRUE(is_snake_case(name)) << name;
    }
    for (const char* name : {"", "2fa", "userName", "User", "a-b", "a b", "ÉCLAIR"}) {
        EXPECT_FALSE(is_snake_case(name)) << name;
    }
}

TEST(CaseTests, PascalCase) {
    for (const char* name : {"User", "HTTPServer", "Model2", "Ünïcode", "A"}) {
        EXPECT_TRUE(is_pascal_case(name)) << name;
    }
    // A digit may appear later in a name, as in `Model2`, but not first.
    for (const char* name : {"", "user", "Bad-Name", "Order_Item", "_User", "2Fa"}) {
        EXPECT_FALSE(is_pascal_case(name)) << name;
    }
}

TEST(CaseConversions, ToSnakeCase) {
    struct Case {
        const char* in;
        const char* out;
    };
    // In a run of capitals the last one starts a new word if a lower-case letter follows:
    // `HTTPServer` splits before `S` and `ABCd` before `C`, while `userID` keeps its ending whole.
    // Only underscores are added; a hyphen stays.
    for (const auto& c : std::vector<Case>{
             {"myField", "my_field"},
             {"HTTPServer", "http_server"},
             {"Field2Name", "field2_name"},
             {"userID", "user_id"},
             {"ABCd", "ab_cd"},
             {"my-Field", "my-field"},
             {"2fa", "2fa"},
             {"already_snake", "already_snake"},
             {"UserName", "user_name"},
             {"ÜberName", "über_name"},
             // A multi-character lower mapping keeps its first character: İ -> i + U+0307.
             {"İd", "id"},
         }) {
        EXPECT_EQ(to_snake_case(c.in), c.out) << c.in;
    }
}

TEST(CaseConversions, ToPascalCase) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Each piece between underscores gets its first character raised and the rest kept, so `HTTP`
    // survives and empty pieces vanish: `a__b` becomes `AB`.
    for (const auto& c : std::vector<Case>{
             {"user_name", "UserName"},
             {"userName", "UserName"},
             {"a__b", "AB"},
             {"HTTP_server", "HTTPServer"},
             {"order_item_", "OrderItem"},
             {"bad-name", "Bad-name"},
             {"point", "Point"},
             // ß upper-cases to "SS"; only the first character is kept.
             {"ßtraße", "Straße"},
             {"éclair", "Éclair"},
         }) {
        EXPECT_EQ(to_pascal_case(c.in), c.out) << c.in;
    }
}

TEST(NameChecks, FieldNames) {
    EXPECT_FALSE(validate_field_name("user_name", Position{1, 1}));
    auto error = validate_field_name("UserName", Position{3, 5});
    ASSERT_TRUE(error);
    // The position appears in the heading only when one is given; the digit case below passes none
    // and gets a plain `Error:`.
    EXPECT_EQ(error->display(), "Error at line 3, column 5: Field name 'UserName' must be in snake_case\n"
                                "  Suggestion: Consider using 'user_name'");
    auto digit = validate_field_name("2fa", std::nullopt);
    ASSERT_TRUE(digit);
    EXPECT_EQ(digit->display(), "Error: Field name '2fa' must be in snake_case\n  Suggestion: Consider using '2fa'");
}

TEST(NameChecks, ModelNames) {
    EXPECT_FALSE(validate_model_name("User", std::nullopt));
    auto error = validate_model_name("Bad-Name", Position{2, 1});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Model name 'Bad-Name' must be in PascalCase");
    EXPECT_EQ(error->suggestion, "Consider using 'Bad-Name'");
    EXPECT_EQ(validate_model_name("point", std::nullopt)->suggestion, "Consider using 'Point'");
}

}  // namespace
