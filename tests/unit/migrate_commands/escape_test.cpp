// Authored transform scaffolds, their language, and the bridge and typed
// model files beside TypeScript and Python transforms.

#include "brintdb/commands/migrate/escape.hpp"

#include <codegen/migrate/escape_bridges.hpp>
#include <migrations/file_io.hpp>
#include <migrations/migration.hpp>

#include <algorithm>

#include "support.hpp"
#include "temp_dir.hpp"

namespace brintdb::commands::migrate {
namespace {

namespace fs = std::filesystem;
using migrations::EscapeLanguage;
using migrations::SchemaChange;
using migrations::SimpleType;
using fixture::parse;
using C = SchemaChange;

// Counts line feeds, so a last line without one is not counted.
std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// TypeScript wins over Python wherever it stands in the list, and Python wins over Rust. Rust is
// also the answer for an empty list. Names are compared with their case, so "TypeScript" is not
// recognised and falls to Rust.
TEST(EscapeTest, LanguageFromTheTargets) {
    struct Case {
        std::vector<std::string> targets;
        EscapeLanguage language;
    };
    const std::vector<Case> cases{
        {{"pyo3", "napi"}, EscapeLanguage::TypeScript}, {{"python-sdk"}, EscapeLanguage::Python},
        {{"rust", "api"}, EscapeLanguage::Rust},        {{}, EscapeLanguage::Rust},
        {{"TypeScript"}, EscapeLanguage::Rust},         {{"pyo3", "typescript"}, EscapeLanguage::TypeScript},
        {{"rust", "pyo3"}, EscapeLanguage::Python},
    };
    for (const auto& c : cases) EXPECT_EQ(escape::language_for(c.targets), c.language) << ::testing::PrintToString(c.targets);
}

// Post has two open changes but needs one case, and Author is listed before it although it comes
// later in the changes. Tag is a new model without old rows, so it must not appear at all.
TEST(EscapeTest, ScaffoldsListAuthoredModelsInByteOrderAndAreWrittenOnce) {
    const std::vector<SchemaChange> changes{
        C::AddField{"Post", "a", SimpleType::U32{}, false, std::nullopt, std::nullopt},
        C::AddField{"Author", "b", SimpleType::U32{}, false, std::nullopt, std::nullopt},
        C::AddField{"Post", "c", SimpleType::U32{}, false, std::nullopt, std::nullopt},
        C::AddModel{"Tag"},
    };
    const std::string ts = escape::render_scaffold(EscapeLanguage::TypeScript, changes, 3, 4);
    EXPECT_TRUE(ts.starts_with("// Authored transform for this migration.\n"));
    EXPECT_LT(ts.find("    case \"Author\": {"), ts.find("    case \"Post\": {"));
    // The versions 3 and 4 given to the renderer choose the files from which the old and new types
    // are imported.
    EXPECT_NE(ts.find("import type * as From from \"./v3\";\nimport type * as To from \"./v4\";\n\n"), std::string::npos);
    EXPECT_NE(ts.find("      const from = row as unknown as From.Post;\n"), std::string::npos);
    EXPECT_TRUE(
        ts.ends_with("// stdin/stdout; you never edit below this line.\nrunTransform(transform);\n"));
    EXPECT_EQ(ts.find("Tag"), std::string::npos);

    const std::string py = escape::render_scaffold(EscapeLanguage::Python, changes, 3, 4);
    EXPECT_TRUE(py.starts_with("# Authored transform for this migration.\n"));
    EXPECT_NE(py.find("        source: v3.Author = row  # type: ignore[assignment]\n"), std::string::npos);
    EXPECT_NE(py.find("        # result: v4.Post = {**source, \"...\": ...}\n"), std::string::npos);
    EXPECT_TRUE(py.ends_with("if __name__ == \"__main__\":\n    run_transform(transform)\n"));

    // Nothing authored: the bodies keep only their fall-through.
    const std::string rs = escape::render_scaffold(EscapeLanguage::Rust, {C::AddModel{"Tag"}}, 1, 2);
    EXPECT_NE(rs.find("    match model {\n        _ => row,\n    }\n}\n"), std::string::npos);
    // The same input must give the same text, because the checksum of a scaffold is taken from a
    // rendering.
    EXPECT_EQ(rs, escape::render_scaffold(EscapeLanguage::Rust, {C::AddModel{"Tag"}}, 1, 2));

    testkit::TempDir dir;
    auto first = escape::write_scaffold(dir.path(), "20260101000000", EscapeLanguage::Python, changes, 3, 4);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->path, dir.path() / "20260101000000" / "transform.py");
    // The checksum covers exactly the bytes that were written.
    EXPECT_EQ(first->checksum, migrations::checksum::compute(py));
    EXPECT_EQ(*migrations::read_file_bytes(first->path), py);
    // This stands for a user's edit. The second call must leave it alone, or running the command
    // again would destroy authored work.
    dir.write("20260101000000/transform.py", "edited");
    auto second = escape::write_scaffold(dir.path(), "20260101000000", EscapeLanguage::Python, changes, 3, 4);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->checksum, first->checksum);  // the fresh rendering's, not the file's
    EXPECT_EQ(*migrations::read_file_bytes(first->path), "edited");

    // A plain file stands where a directory is needed, so creating the directory below it fails
    // whatever rights the test runs with.
    dir.write("blocked", "a file");
    auto blocked = escape::write_scaffold(dir.path() / "blocked", "1", EscapeLanguage::Rust, changes, 1, 2);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().text().starts_with("could not create ")) << blocked.error().text();
}

TEST(EscapeTest, SupportFilesAndTypedModels) {
    // The schema mixes the kinds of field whose stored form differs from the declared one. A
    // reference is typed by the key of its target: owner points to a +u64 id and becomes a number,
    // while Loose declares no id and its reference becomes a string. The two list fields, posts
    // and tags, hold no value in the row and are left out.
    const auto schema = parse(
        "enum Status {\n    Open\n    Closed\n}\nTarget {\n    id: +u64\n}\nLoose {\n    name: string\n}\n"
        "Tag {\n    id: +uuid\n    posts: [Post]\n}\nPost {\n    id: +uuid\n    tags: [Tag]\n    owner: *Target\n"
        "    loose: ?Loose\n    state: Status\n    score: f64?\n    data: bytes(4)\n}\n");
    // The result is a pair of file name and text, and the version number goes into the name.
    const auto py = codegen::escape::python_types(schema, 2);
    EXPECT_EQ(py.first, "v2.py");
    EXPECT_NE(py.second.find("Status = Literal[\"Open\", \"Closed\"]\n"), std::string::npos);
    EXPECT_NE(py.second.find("class Tag(TypedDict):\n    id: str\n"), std::string::npos);
    // The fields are matched as one block, so their order and the absence of anything between them
    // are checked too. bytes(4) is a list of integers here, not a Python bytes value.
    EXPECT_NE(py.second.find("    owner: int\n    loose: Optional[str]\n    state: Status\n    score: Optional[float]\n"
                             "    data: List[int]\n"),
              std::string::npos);
    EXPECT_EQ(py.second.find("tags"), std::string::npos);
    const auto ts = codegen::escape::typescript_types(schema, 2);
    EXPECT_EQ(ts.first, "v2.ts");
    EXPECT_NE(ts.second.find("export type Status = \"Open\" | \"Closed\";\n"), std::string::npos);
    EXPECT_NE(ts.second.find("  owner: number;\n  loose: string | null;\n  state: Status;\n  score: number | null;\n"
                             "  data: number[];\n}\n"),
              std::string::npos);
    // A and B refer to each other only through lists, so nothing but the id is left in the type.
    const auto only_lists = parse("A {\n    id: +uuid\n    bs: [B]\n}\nB {\n    id: +uuid\n    as: [A]\n}\n");
    EXPECT_NE(codegen::escape::typescript_types(only_lists, 1).second.find("export interface A {\n  id: string;\n}\n"),
              std::string::npos);
    // The variant holds a quote, a backslash and a line feed. Each must come out escaped, or the
    // generated literal would end early or break across lines.
    EXPECT_EQ(codegen::escape::quoted_variants({"a\"b\\c\n"}), std::vector<std::string>{"\"a\\\"b\\\\c\\n\""});
    // The line counts pin the host files, so a line added to or taken from either one has to be
    // matched here.
    EXPECT_EQ(lines(codegen::escape::python_host().second), 32u);
    EXPECT_EQ(lines(codegen::escape::typescript_host().second), 42u);
    // With stream set, the decoder keeps the first bytes of a split character until the next read.
    // Without it, a character across two reads would be decoded as replacement characters.
    EXPECT_NE(codegen::escape::typescript_host().second.find("decoder.decode(buf.subarray(0, n), { stream: true })"),
              std::string::npos);

    testkit::TempDir dir;
    // Rust needs no support files. Not even the directory may be created, which the check on "m"
    // proves.
    auto none = escape::write_support_files(dir.path() / "m", "1", EscapeLanguage::Rust, {{1, &schema}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(fs::exists(dir.path() / "m"));
    auto written = escape::write_support_files(dir.path() / "m", "1", EscapeLanguage::TypeScript,
                                               {{1, &only_lists}, {2, &schema}});
    ASSERT_TRUE(written) << written.error().display();
    const fs::path body = dir.path() / "m" / "1";
    // The host file comes first, then one type file per version in the order given.
    EXPECT_EQ(*written, (std::vector<fs::path>{body / "host.ts", body / "v1.ts", body / "v2.ts"}));
    EXPECT_EQ(*migrations::read_file_bytes(body / "v2.ts"), ts.second);
}

}  // namespace
}  // namespace brintdb::commands::migrate
