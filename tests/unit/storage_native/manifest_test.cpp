// The manifest reader against serde-style expectations: what reads, what
// each refusal says, and where it says it.

#include <gtest/gtest.h>

#include <storage_native/manifest.hpp>

#include "temp_dir.hpp"

namespace {

using brintdb::storage_native::ColumnKind;
using brintdb::storage_native::ColumnType;
using brintdb::storage_native::Manifest;

// Message and position are compared as one exact string, so a change in wording, field order or
// column counting fails a row. Columns count from 1 and mark how far reading had got: `{}` is
// reported at column 2, its closing brace, because a missing field is only known once the object
// ends.
TEST(ManifestReader, AcceptsOrRefusesWithTheReadersMessage) {
    struct Row {
        const char* text;
        const char* error;  // empty: reads
    };
    // Structs read as objects or as arrays in field order. A manifest array needs its first four
    // elements and holds at most nine, so `[1,2,0]` is too short and the `9` at column 29 is a
    // tenth element. Unknown fields are skipped but must still be well-formed JSON: in `"x":tru}`
    // the brace at column 8 stands where `e` was due. Numbers fail just past their range:
    // 4294967296 is one above the largest u32, and 18446744073709551616, one above the largest
    // 64-bit value, is reported as floating point. A whole-valued `1.0` is no integer either.
    const Row rows[] = {
        {"{\"row_count\":0,\"columns\":[]}", ""},
        {"{\"row_count\":0,\"columns\":[],\"schema_version\":7}", ""},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":null}", ""},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":{\"relative_path\":\"t.bin\"}}", "missing field `bytes_per_row` at line 1 column 66"},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":{\"bytes_per_row\":1}}", "missing field `relative_path` at line 1 column 60"},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":{}}", "missing field `relative_path` at line 1 column 43"},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":{\"relative_path\":\"a\",\"relative_path\":\"b\",\"bytes_per_row\":1}}", "duplicate field `relative_path` at line 1 column 77"},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":[\"t.bin\"]}", "invalid length 1, expected struct RowAnchor with 2 elements at line 1 column 50"},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":[\"t.bin\",1,2]}", "trailing characters at line 1 column 53"},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":{\"relative_path\":\"t\",\"bytes_per_row\":1,\"x\":[{\"a\":[1,{}]}]}}", ""},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":{\"relative_path\":\"t\",\"bytes_per_row\":-1}}", "invalid value: integer `-1`, expected usize at line 1 column 80"},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":{\"relative_path\":\"t\",\"bytes_per_row\":1.0}}", "invalid type: floating point `1.0`, expected usize at line 1 column 81"},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":{\"relative_path\":\"t\",\"bytes_per_row\":\"1\"}}", "invalid type: string \"1\", expected usize at line 1 column 81"},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":\"t\"}", "invalid type: string \"t\", expected struct RowAnchor at line 1 column 44"},
        {"{\"row_count\":0,\"columns\":[],\"row_anchor\":5}", "invalid type: integer `5`, expected struct RowAnchor at line 1 column 42"},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":\"String\",\"column_index\":0}]}", ""},
        {"{\"row_count\":0,\"columns\":[[\"a\",\"U32\",0]]}", ""},
        {"{\"row_count\":0,\"columns\":[[\"a\",\"U32\"]]}", "invalid length 2, expected struct ColumnMetadata with 6 elements at line 1 column 37"},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":{\"FixedBytes\":16},\"column_index\":0}]}", ""},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":\"FixedBytes\",\"column_index\":0}]}", "invalid type: unit variant, expected newtype variant at line 1 column 64"},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":{\"U32\":null},\"column_index\":0}]}", ""},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":\"u32\",\"column_index\":0}]}", "unknown variant `u32`, expected one of `U32`, `U64`, `I32`, `I64`, `F64`, `Bool`, `Uuid`, `Timestamp`, `String`, `FixedBytes` at line 1 column 57"},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":{\"U32\":5},\"column_index\":0}]}", "invalid type: integer `5`, expected unit at line 1 column 60"},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":{\"U32\":null,\"U64\":null},\"column_index\":0}]}", "expected value at line 1 column 63"},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":7,\"column_index\":0}]}", "expected value at line 1 column 53"},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":\"U32\",\"column_index\":0,\"kind\":\"fixed\"}]}", "unknown variant `fixed`, expected `Fixed` or `Variable` at line 1 column 89"},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":\"U32\",\"column_index\":0,\"kind\":{\"Variable\":null}}]}", ""},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":\"U32\",\"column_index\":-1}]}", "invalid value: integer `-1`, expected usize at line 1 column 75"},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":\"U32\",\"column_index\":0},]}", "trailing comma at line 1 column 77"},
        {"{\"row_count\":0,\"columns\":[5]}", "invalid type: integer `5`, expected struct ColumnMetadata at line 1 column 27"},
        {"{\"row_count\":0,\"columns\":{}}", "invalid type: map, expected a sequence at line 1 column 25"},
        {"{\"format_version\":4294967296,\"row_count\":0,\"columns\":[]}", "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        {"{\"row_count\":-1,\"columns\":[]}", "invalid value: integer `-1`, expected usize at line 1 column 15"},
        {"{\"row_count\":1.0,\"columns\":[]}", "invalid type: floating point `1.0`, expected usize at line 1 column 16"},
        {"{\"row_count\":18446744073709551616,\"columns\":[]}", "invalid type: floating point `1.8446744073709552e+19`, expected usize at line 1 column 33"},
        {"{\"row_count\":0,\"row_count\":0,\"columns\":[]}", "duplicate field `row_count` at line 1 column 26"},
        {"{\"row_count\":0,\"columns\":[],\"auto_sequences\":{\"a\":1,\"a\":2}}", ""},
        {"{\"columns\":[]}", "missing field `row_count` at line 1 column 14"},
        {"{}", "missing field `row_count` at line 1 column 2"},
        {"{\"row_count\":0,\"columns\":[],\"wal_enabled\":null}", "invalid type: null, expected a boolean at line 1 column 46"},
        {"[1,2,0,[]]", ""},
        {"[1,2,0]", "invalid length 3, expected struct Manifest with 9 elements at line 1 column 7"},
        {"[1,2,0,[],false,0,0,null,{},9]", "trailing characters at line 1 column 29"},
        {"\"\"", "invalid type: string \"\", expected struct Manifest at line 1 column 2"},
        {"{\"row_count\":0,\"columns\":[]}{}", "trailing characters at line 1 column 29"},
        {"{\"row_count\":0,\"columns\":[]}  \n ", ""},
        {"{\"row_count\":0,\n\"columns\":[],\n\"x\":tru}", "expected ident at line 3 column 8"},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":{},\"column_index\":0}]}", "expected value at line 1 column 54"},
        {"{\"row_count\":0,\"columns\":[{\"name\":\"a\",\"column_type\":{\"FixedBytes\":-3},\"column_index\":0}]}", "invalid value: integer `-3`, expected usize at line 1 column 68"},
    };
    // A variant without data may be written as `"U32"` or `{"U32":null}`, while `FixedBytes` needs
    // the object form with its length. Such an object holds exactly one entry. Null stands for an
    // absent `row_anchor`, but `wal_enabled` refuses it.
    for (const auto& row : rows) {
        auto m = Manifest::parse(row.text);
        // A terminator as the first character means the expected error is empty, so the text must
        // be accepted.
        if (*row.error == 0) {
            EXPECT_TRUE(m.has_value()) << row.text << "\n" << (m ? "" : m.error().message);
        } else {
            // This has to stop the test, since the lines below read an error that exists only when
            // parsing failed.
            ASSERT_FALSE(m.has_value()) << row.text;
            EXPECT_EQ(m.error().message, row.error) << row.text;
            // Bad content sets this flag; a file that cannot be opened leaves it clear, as the
            // file test below checks.
            EXPECT_TRUE(m.error().invalid_data);
        }
    }
}

TEST(ManifestReader, DefaultsAndValues) {
    // Only `row_count` and `columns` are required. Both versions default to 1, and the other
    // fields to false, zero, empty or absent.
    auto bare = Manifest::parse(R"({"row_count":0,"columns":[]})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->format_version, 1u);
    EXPECT_EQ(bare->engine_version, 1u);
    EXPECT_FALSE(bare->wal_enabled);
    EXPECT_EQ(bare->last_checkpoint, 0u);
    EXPECT_EQ(bare->compaction_epoch, 0u);
    EXPECT_FALSE(bare->row_anchor);
    EXPECT_TRUE(bare->auto_sequences.empty());

    // One column is an object and the other an array, which shows that the two forms may be mixed
    // within a list. The array gives name, type, index, value size, kind and path in that order.
    auto full = Manifest::parse(R"({"row_count":2,"columns":[
        {"name":"a","column_type":"String","column_index":0},
        ["b",{"FixedBytes":16},1,16,"Variable","variable/string_data_1.bin"]],
        "compaction_epoch":4,"row_anchor":["tombstones.bin",1],"auto_sequences":{"id":1,"id":9,"b":2}})");
    ASSERT_TRUE(full) << full.error().message;
    ASSERT_EQ(full->columns.size(), 2u);
    // The first column leaves out its size, kind and path, so these three checks pin the
    // per-column defaults.
    EXPECT_EQ(full->columns[0].value_size, 0u);
    EXPECT_EQ(full->columns[0].kind, ColumnKind::Fixed);
    EXPECT_EQ(full->columns[0].relative_path, "");
    EXPECT_EQ(full->columns[1].column_type, (ColumnType{ColumnType::Kind::FixedBytes, 16}));
    EXPECT_EQ(full->columns[1].kind, ColumnKind::Variable);
    EXPECT_EQ(full->compaction_epoch, 4u);
    ASSERT_TRUE(full->row_anchor);
    EXPECT_EQ(full->row_anchor->bytes_per_row, 1u);
    // Three entries were written but two remain, because `id` occurs twice. Repeated keys in this
    // map are data, unlike repeated struct fields, which are refused.
    EXPECT_EQ(full->auto_sequences.size(), 2u);
    // The later value 9 replaces the earlier 1.
    EXPECT_EQ(full->auto_sequences.at("id"), 9u);

    // Zero is a legal width at this level: the reader passes it on and sets no minimum.
    auto zero = Manifest::parse(R"({"row_count":0,"columns":[],"row_anchor":{"relative_path":"t","bytes_per_row":0}})");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->row_anchor->bytes_per_row, 0u);
}

// The generated database writes its version as `schema_version`; an
// explicit `format_version` wins, and the array form knows neither.
TEST(ManifestReader, VersionFromEitherKey) {
    EXPECT_EQ(Manifest::parse(R"({"row_count":0,"columns":[],"schema_version":9})")->format_version, 9u);
    // The two keys count as different fields, so giving both is no duplicate. Here the winning key
    // comes second.
    EXPECT_EQ(Manifest::parse(R"({"schema_version":9,"format_version":4,"row_count":0,"columns":[]})")->format_version,
              4u);
    // The alternative key has the same u32 range check as `format_version`, and the message names
    // the type and not the key. Column 47 is the last character of `-1`.
    EXPECT_EQ(Manifest::parse(R"({"row_count":0,"columns":[],"schema_version":-1})").error().message,
              "invalid value: integer `-1`, expected u32 at line 1 column 47");
    // Column 63 is the closing quote of the second key, so the repeat is refused before its value
    // is read.
    EXPECT_EQ(Manifest::parse(R"({"row_count":0,"columns":[],"schema_version":1,"schema_version":2})").error().message,
              "duplicate field `schema_version` at line 1 column 63");
}

// Every reader joins these paths to the model's directory: none may leave it.
TEST(ManifestReader, RefusesPathsOutOfTheModelDirectory) {
    // The path is pasted into the JSON unescaped, so test paths must not contain quotes or
    // backslashes.
    auto column = [](const std::string& path) {
        return R"({"row_count":0,"columns":[{"name":"title","column_type":"String","column_index":0,"kind":"Variable",)"
               R"("relative_path":")" + path + R"("}]})";
    };
    // These are absolute paths or ones that climb above their start. `variable/../../x` goes down
    // one level and up two, so looking at its first component would not be enough.
    for (const char* path : {"../secret.txt", "../../secret.txt", "variable/../../x", "/etc/passwd", ".."}) {
        auto m = Manifest::parse(column(path));
        ASSERT_FALSE(m) << path;
        // Escaping paths have their own flag, which lets a caller tell them from other bad content
        // without comparing messages.
        EXPECT_TRUE(m.error().path_escapes);
        EXPECT_EQ(m.error().message,
                  std::string("column `title` names \"") + path + "\", a path outside its model directory");
    }
    // Dots inside a name, as in `a..b`, are not a parent step, and a leading `./` stays in place.
    // The empty path must pass because it is also the default of a column that gives none.
    for (const char* path : {"variable/string_data_1.bin", "a..b/c", "./fixed/x.bin", ""}) {
        EXPECT_TRUE(Manifest::parse(column(path))) << path;
    }
    // The anchor's path goes through the same rule, but its message names `row_anchor` since there
    // is no column to name.
    auto anchor = Manifest::parse(R"({"row_count":0,"columns":[],"row_anchor":{"relative_path":"../t","bytes_per_row":1}})");
    ASSERT_FALSE(anchor);
    EXPECT_EQ(anchor.error().message, "row_anchor names \"../t\", a path outside its model directory");
}

TEST(ManifestReader, FileFailures) {
    brintdb::testkit::TempDir dir;
    // Nothing has been written to the new directory yet, so the open fails with the system's own
    // error code and the content flag stays clear.
    auto missing = Manifest::load_from(dir.path() / "manifest.json");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().invalid_data);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);

    // The byte 0xFF never occurs in UTF-8. It sits in a field the reader would otherwise skip, so
    // the encoding is checked for the whole input, and the message carries no line or column.
    auto binary = Manifest::load_from(dir.write("bad.json", "{\"row_count\":0,\"columns\":[],\"x\":\"\xff\"}"));
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error().message, "stream did not contain valid UTF-8");

    // No character was read, hence column 0, the one place here where a column is not at least 1.
    auto empty = Manifest::load_from(dir.write("empty.json", ""));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "EOF while parsing a value at line 1 column 0");

    // A final newline after the closing brace is allowed.
    EXPECT_TRUE(Manifest::load_from(dir.write("ok.json", "{\"row_count\":1,\"columns\":[]}\n")));
}

}  // namespace
