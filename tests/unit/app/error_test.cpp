/*
 * Pins the message text and exit status that CliError gives for the kinds built here. Factory
 * functions produce the errors, and the tests read them back through display(), exit_code(),
 * kind() and io_code(). Most kinds put a fixed label before the caller's text, while Other,
 * ConfigParse and Message pass it through unchanged.
 */
#include <gtest/gtest.h>

#include "brintdb/error.hpp"

namespace brintdb {
namespace {

TEST(CliError, DisplayAndExitStatusPerKind) {
    struct Row {
        CliError error;
        // The full expected text, label included; a changed prefix fails the comparison even if
        // the detail is right.
        std::string display;
        // Kinds may share a status: ProjectExists and SchemaNotFound both give 11.
        int status;
    };
    const std::vector<Row> rows{
        {CliError::Io(std::make_error_code(std::errc::no_such_file_or_directory)), "IO error: No such file or directory", 1},
        {CliError::Other("top message"), "top message", 1},
        {CliError::Validation("Schema validation failed"), "Schema validation error: Schema validation failed", 2},
        {CliError::Codegen("x"), "Code generation error: x", 3},
        {CliError::Build("x"), "Build error: x", 4},
        {CliError::Config("x"), "Configuration error: x", 10},
        {CliError::ConfigParse("path:\nx"), "path:\nx", 10},
        {CliError::ProjectExists("app"), "Project already exists: app", 11},
        {CliError::SchemaNotFound("x"), "Schema file not found: x", 11},
        {CliError::Migration("x"), "Migration error: x", 5},
        {CliError::Compaction("x"), "Compaction error: x", 6},
        {CliError::Backup("x"), "Backup error: x", 7},
        {CliError::Message("as is"), "as is", 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.display(), row.display);
        // The display text is streamed so that a failure names its row.
        EXPECT_EQ(row.error.exit_code(), row.status) << row.display;
    }
}

TEST(CliError, IoKeepsTheSystemCode) {
    auto error = CliError::Io(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(error.kind(), CliError::Kind::Io);
    EXPECT_EQ(error.io_code(), std::make_error_code(std::errc::permission_denied));
    // Io also takes plain text, which gets the same label as a system error.
    EXPECT_EQ(CliError::Io("terminal closed").display(), "IO error: terminal closed");
}

}  // namespace
}  // namespace brintdb
