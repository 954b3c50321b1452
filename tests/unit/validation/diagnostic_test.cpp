/*
 * Checks the text a validation diagnostic renders to and the rule that a repeated builder call
 * replaces the earlier value.
 */
#include <validation/diagnostic.hpp>

#include <gtest/gtest.h>

namespace {

using brintdb::validation::Severity;
using brintdb::validation::ValidationError;

TEST(ValidationError, DisplayForms) {
    EXPECT_EQ(ValidationError::warning("slow").display(), "Warning: slow");
    EXPECT_EQ(ValidationError::error("bad").display(), "Error: bad");
    // The position sits between the severity and the colon, line before column. A suggestion goes
    // on a line of its own, indented by two spaces.
    EXPECT_EQ(ValidationError::error("bad").with_position(3, 5).display(), "Error at line 3, column 5: bad");
    EXPECT_EQ(ValidationError::warning("w").with_suggestion("fix").display(), "Warning: w\n  Suggestion: fix");
    EXPECT_EQ(ValidationError::error("e").with_position(1, 2).with_suggestion("s").display(),
              "Error at line 1, column 2: e\n  Suggestion: s");
}

TEST(ValidationError, BuildersReplaceEarlierValues) {
    auto error = ValidationError::error("m").with_position(1, 1).with_position(4, 2).with_suggestion("a").with_suggestion("b");
    EXPECT_EQ(error.line(), 4u);
    EXPECT_EQ(error.column(), 2u);
    EXPECT_EQ(error.suggestion, "b");
    EXPECT_EQ(error.severity, Severity::Error);
    auto fresh = ValidationError::warning("m");
    EXPECT_FALSE(fresh.position);
    EXPECT_FALSE(fresh.suggestion);
    // With no position set, line() tests false, so a caller has to check it before use.
    EXPECT_FALSE(fresh.line());
}

}  // namespace
