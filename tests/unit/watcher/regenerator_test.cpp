// Re-parsing the schema after a change: each failure becomes a message.

#include <gtest/gtest.h>

#include <watcher/regenerator.hpp>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brintdb::testkit::TempDir;
using brintdb::watcher::SchemaRegenerator;

TEST(SchemaRegenerator, ParsedSchemaCountsModelsAndNamesTheOutput) {
    TempDir dir("brintdb-regen");
    // The two blocks, User and Post, are what the message below counts as "2 models".
    const fs::path schema = dir.write("schema.brint",
                                      "User {\n    id: +uuid\n}\n\nPost {\n    id: +uuid\n}\n");
    const auto result = SchemaRegenerator(schema, dir.path() / "generated").regenerate();
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Schema parsed (2 models) \u2014 regenerating");
    EXPECT_EQ(result.output_dir, dir.path() / "generated");
}

TEST(SchemaRegenerator, FailuresAreMessages) {
    TempDir dir("brintdb-regen");
    const fs::path missing = dir.path() / "missing.brint";
    const auto gone = SchemaRegenerator(missing, dir.path()).regenerate();
    EXPECT_FALSE(gone.success);
    // A failed run leaves output_dir empty, so it can be read only after success is checked.
    EXPECT_FALSE(gone.output_dir.has_value());
    EXPECT_EQ(gone.message, "Schema file not found: " + missing.string());

    // A directory does exist, so it gets past the not-found case and fails at reading instead,
    // with a different message prefix.
    const auto directory = SchemaRegenerator(dir.path(), dir.path()).regenerate();
    EXPECT_FALSE(directory.success);
    EXPECT_TRUE(directory.message.starts_with("Failed to read schema: ")) << directory.message;

    // An empty file counts as a parser error, not as a valid schema with zero models.
    const auto broken = SchemaRegenerator(dir.write("broken.brint", ""), dir.path()).regenerate();
    EXPECT_FALSE(broken.success);
    EXPECT_TRUE(broken.message.starts_with("Parser error: ")) << broken.message;

    // A syntax error says where it is, as `validate` does.
    const auto syntax =
        SchemaRegenerator(dir.write("syntax.brint", "User {\n    id: +uuid\n    name string\n}\n"), dir.path()).regenerate();
    EXPECT_EQ(syntax.message, "Parser error: Error at line 3, column 5: Expected Colon, found TypeString");

    // The control byte is refused before parsing begins, hence the lexer prefix although the
    // braces and the field are well formed.
    const auto lexed = SchemaRegenerator(dir.write("lex.brint", "User {\n    id: +uuid \x01\n}\n"), dir.path()).regenerate();
    EXPECT_FALSE(lexed.success);
    EXPECT_TRUE(lexed.message.starts_with("Lexer error: ")) << lexed.message;
}

}  // namespace
