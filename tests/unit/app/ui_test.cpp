// The output kinds at each verbosity level, and the diagnostics printer.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <unistd.h>

#include "brintdb/diagnostics.hpp"
#include "brintdb/ui.hpp"

namespace brintdb {
namespace {

// What one run wrote, kept apart by stream so that tests can check where a message went.
struct Captured {
    std::string out;
    std::string err;
};

// Reads the whole file from the start and closes it, so the caller must not use the handle again.
// Closing also deletes a file made by tmpfile.
std::string slurp(std::FILE* file) {
    std::fflush(file);
    // Writing through the duplicated descriptor moved the shared file offset to the end; without
    // the rewind nothing would be read.
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Runs `body` with standard output and error sent to temporary files.
Captured capture(const std::function<void()>& body) {
    // Empties the buffers first, or text printed earlier would land in the temporary files.
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Duplicates keep the real streams reachable while descriptors 1 and 2 point at the files.
    int saved_out = dup(STDOUT_FILENO);
    int saved_err = dup(STDERR_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    body();
    // Must happen before the descriptors are restored; text still buffered would otherwise go to
    // the real output and be missing from the result.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    // The restored descriptors are independent copies, so the saved ones can be closed; leaving
    // them open would leak two per call.
    close(saved_out);
    close(saved_err);
    return {slurp(out), slurp(err)};
}

class Ui : public testing::Test {
protected:
    // The colour decision is taken once per process; take it without colour.
    static void SetUpTestSuite() {
        // Both variables are set before the first call to colour_enabled(), because its answer
        // then holds for the whole process.
        unsetenv("CLICOLOR_FORCE");
        setenv("NO_COLOR", "1", 1);
        ASSERT_FALSE(ui::colour_enabled());
    }
    // Verbosity outlives a test, so the normal level is put back for the next one.
    void TearDown() override { ui::set_verbosity(false, false); }
};

// Makes one call of each output kind with a distinct short text, so a single comparison shows
// which kinds appeared and in what order.
void every_kind() {
    ui::info("i");
    ui::success("s");
    ui::warning("w");
    ui::error("e");
    ui::warning_diagnostic("wd");
    ui::detail("d");
    ui::step("🔍", "st");
    ui::line("l");
    // raw adds no line feed, so the text brings its own.
    ui::raw("r\n");
}

TEST_F(Ui, EachLevelShowsItsKinds) {
    // Expected at every level, quiet included: error and warning_diagnostic write to standard
    // error. A plain warning goes to standard output and is hidden by quiet.
    const std::string errors = "✗ e\n⚠ wd\n";
    struct Row {
        bool verbose;
        bool quiet;
        std::uint8_t level;
        std::string out;
    };
    // Verbose differs from normal only in the "· d" line that detail prints.
    const std::vector<Row> rows{
        {false, true, ui::kQuiet, ""},
        {true, true, ui::kQuiet, ""},  // quiet wins
        {false, false, ui::kNormal, "ℹ i\n✓ s\n⚠ w\n🔍 st\nl\nr\n"},
        {true, false, ui::kVerbose, "ℹ i\n✓ s\n⚠ w\n· d\n🔍 st\nl\nr\n"},
    };
    for (const auto& row : rows) {
        ui::set_verbosity(row.verbose, row.quiet);
        EXPECT_EQ(ui::verbosity(), row.level);
        auto captured = capture(every_kind);
        EXPECT_EQ(captured.out, row.out) << int(row.level);
        EXPECT_EQ(captured.err, errors) << int(row.level);
    }
}

TEST_F(Ui, ReportPrintsWarningsBeforeErrors) {
    using validation::ValidationError;
    // The warning stands between two errors in the list but is printed first; the errors then keep
    // their own order. An entry without a position loses the "at line" part, and a suggestion gets
    // an indented line of its own.
    std::vector<ValidationError> list{
        ValidationError::error("broken").with_position(3, 1),
        ValidationError::warning("odd").with_position(1, 2).with_suggestion("fix"),
        ValidationError::error("unplaced"),
    };
    diagnostics::ReportCounts counts;
    // The counts come back through the reference capture, since capture returns only the two
    // texts.
    auto captured = capture([&] { counts = diagnostics::report(list); });
    EXPECT_EQ(counts.errors, 2u);
    EXPECT_EQ(counts.warnings, 1u);
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err,
              "⚠ Warning at line 1, column 2: odd\n  Suggestion: fix\n"
              "✗ Error at line 3, column 1: broken\n"
              "✗ Error: unplaced\n");

    // An empty list prints nothing at all, not even a summary.
    auto empty = capture([&] { counts = diagnostics::report({}); });
    EXPECT_EQ(counts.errors + counts.warnings, 0u);
    EXPECT_EQ(empty.out + empty.err, "");
}

TEST_F(Ui, ReportIsShownWhenQuiet) {
    // The second argument is quiet. Diagnostics must still reach standard error.
    ui::set_verbosity(false, true);
    auto captured =
        capture([] { diagnostics::report({validation::ValidationError::warning("odd")}); });
    EXPECT_EQ(captured.err, "⚠ Warning: odd\n");
}

}  // namespace
}  // namespace brintdb
