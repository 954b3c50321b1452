// The TypeScript and Python bridges under their real interpreters: an
// unedited scaffold is an identity transform, so a request line longer
// than one read, with a character split at the read boundary, must come
// back unchanged. Then tsc type-checks the TypeScript files, an edited
// transform included, and python3 imports the Python ones.

#include "brintdb/commands/migrate/escape.hpp"

#include <migrations/file_io.hpp>

#include "run_program.hpp"
#include "support.hpp"
#include "temp_dir.hpp"

namespace brintdb::commands::migrate {
namespace {

namespace fs = std::filesystem;
using migrations::EscapeLanguage;
using migrations::SchemaChange;
using migrations::SimpleType;
using C = SchemaChange;

// The tools are looked up in the source tree and not on the PATH.
const fs::path kTools = testkit::source_dir() / ".tools" / "js" / "node_modules" / ".bin";

// Tag.name is a string in both versions. The edited transform below depends on it when it calls
// toUpperCase on the old row's name.
const std::string kV1 = "Post {\n    id: +u64\n    text: string\n}\nTag {\n    id: +u64\n    name: string\n}\n";
const std::string kV2 =
    "enum Mood {\n    Calm\n    Loud\n}\nPost {\n    id: +u64\n    text: string\n    mood: Mood?\n}\n"
    "Tag {\n    id: +u64\n    name: string\n}\n";

// The scaffold and support files of one hop in a fresh migrations directory.
fs::path write_hop(const testkit::TempDir& dir, EscapeLanguage language) {
    // Both schemas are handed on by address, so they must live until the support files are
    // written.
    const auto v1 = fixture::parse(kV1);
    const auto v2 = fixture::parse(kV2);
    const std::vector<SchemaChange> changes{
        C::AddField{"Post", "mood", SimpleType::Enum{"Mood"}, true, std::nullopt, std::nullopt},
        C::ChangeFieldType{"Tag", "name", SimpleType::U32{}, SimpleType::String{}, std::nullopt}};
    // The version numbers 1 and 2 have to match those given with the schemas below, since the
    // scaffold imports its types from the files named after them.
    auto scaffold = escape::write_scaffold(dir.path(), "20260101000000", language, changes, 1, 2);
    EXPECT_TRUE(scaffold) << scaffold.error().display();
    auto support = escape::write_support_files(dir.path(), "20260101000000", language, {{1, &v1}, {2, &v2}});
    EXPECT_TRUE(support) << support.error().display();
    return scaffold->path;
}

// The driver script itself runs under python3, whichever interpreter it is told to start for the
// transform. The TypeScript test therefore needs python3 as well.
testkit::RunResult drive(const std::string& interpreter, const fs::path& transform) {
    return testkit::run_program(
        "/usr/bin/env",
        {"python3", (testkit::source_dir() / "tests/unit/migrate_commands/bridge_driver.py").string(), interpreter,
         transform.string()});
}

TEST(BridgesTest, TypeScriptUnderBun) {
    // Missing tools skip the test instead of failing it, so a tree without them can still run the
    // rest.
    if (!fs::exists(kTools / "bun") || !fs::exists(kTools / "tsc")) GTEST_SKIP() << "scripts/setup installs bun and tsc";
    testkit::TempDir dir;
    const fs::path transform = write_hop(dir, EscapeLanguage::TypeScript);
    auto driven = drive((kTools / "bun").string(), transform);
    EXPECT_EQ(driven.status, 0) << driven.out << driven.err;
    EXPECT_EQ(driven.out, "ok\n");

    // An edited transform that names both versions' types still type-checks.
    auto text = migrations::read_file_bytes(transform);
    ASSERT_TRUE(text);
    std::string edited = *text;
    // This must match the scaffold's line exactly, indentation and line feed included. If the
    // template changes, the ASSERT stops the test here, before replace is given a position outside
    // the text.
    const std::string from = "      // const to: To.Tag = { ...from, /* your change here */ };\n";
    ASSERT_NE(edited.find(from), std::string::npos);
    // The new lines use To.Tag and To.Mood, so the check covers a model type and an enum type of
    // the new version.
    edited.replace(edited.find(from), from.size(),
                   "      const to: To.Tag = { ...from, name: from.name.toUpperCase() };\n"
                   "      const mood: To.Mood = to.name.length > 3 ? \"Loud\" : \"Calm\";\n"
                   "      if (mood === \"Loud\") return to as unknown as Row;\n");
    // The path is made relative because TempDir::write takes paths below its own directory.
    dir.write(fs::relative(transform, dir.path()), edited);
    const fs::path body = transform.parent_path();
    // Nothing is emitted, only types are checked. The type roots are named because the temporary
    // directory has no node_modules of its own in which the Node types could be found.
    auto checked = testkit::run_program(
        kTools / "tsc", {"--noEmit", "--strict", "--module", "esnext", "--moduleResolution", "bundler", "--types",
                         "node", "--typeRoots", (kTools.parent_path() / "@types").string(), (body / "host.ts").string(),
                         (body / "v1.ts").string(), (body / "v2.ts").string(), (body / "transform.ts").string()});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST(BridgesTest, PythonUnderPython3) {
    testkit::TempDir dir;
    const fs::path transform = write_hop(dir, EscapeLanguage::Python);
    auto driven = drive("python3", transform);
    EXPECT_EQ(driven.status, 0) << driven.out << driven.err;
    EXPECT_EQ(driven.out, "ok\n");
    testkit::RunOptions in_body;
    // With -c, Python looks for modules in the current directory, which is how host, v1 and v2 are
    // found.
    in_body.cwd = transform.parent_path();
    auto imported = testkit::run_program("/usr/bin/env", {"python3", "-c", "import host, v1, v2; print(v2.Mood)"},
                                         in_body);
    EXPECT_EQ(imported.status, 0) << imported.err;
    // The output is Python's own print of the type, so it shows that Mood is a real Literal with
    // its variants in schema order.
    EXPECT_EQ(imported.out, "typing.Literal['Calm', 'Loud']\n");
}

}  // namespace
}  // namespace brintdb::commands::migrate
