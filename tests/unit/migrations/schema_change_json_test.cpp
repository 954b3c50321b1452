/*
 * Tests the JSON form of single schema changes: what is written exactly, which variations are
 * accepted on reading, and which error and position a refused text gives. every_kind() supplies
 * the sample values for both the round-trip test and the random damage test, so a kind left out
 * there is missed by both. Reading is more lenient than writing: it takes arrays in place of
 * objects, skips unknown members and fills in absent optional ones, while the writer has one fixed
 * layout. The last test joins the two sides by requiring that whatever is still readable after
 * damage survives being written and read again.
 */
#include <migrations/migration.hpp>

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace brintdb::migrations {
namespace {

using C = SchemaChange;

// One change of every kind, with and without answers, empty and full lists.
std::vector<SchemaChange> every_kind() {
    return {
        C::AddModel{"User"},
        C::RemoveModel{"Legacy"},
        C::AddField{"User", "email", SimpleType::StringN{64, true}, false, "\"a@b.c\"",
                    Answer{Answer::Constant{"\"a@b.c\""}}},
        C::AddField{"User", "nick", SimpleType::String{}, true, std::nullopt, std::nullopt},
        C::RemoveField{"User", "fax"},
        C::ChangeFieldType{"User", "age", SimpleType::U32{}, SimpleType::I64{},
                           Answer{Answer::Escape{EscapeLanguage::TypeScript, "transform.ts",
                                                 "fnv1a64:0123456789abcdef"}}},
        C::ChangeFieldNullability{"User", "email", true, false, Answer{Answer::CopyField{"mail"}}},
        C::RenameField{"User", "mail", "email"},
        C::RenameModel{"Person", "User"},
        C::AddIndex{"User", "email", "BTree"},
        C::RemoveIndex{"User", "nick"},
        C::AddUniqueConstraint{"User", "email"},
        C::RemoveUniqueConstraint{"User", "nick"},
        C::AddCompositeIndex{"User", {"email", "name"}},
        C::RemoveCompositeIndex{"User", {}},
        C::AddConstraint{"User", "age", "max", {"Number(10)"}},
        C::AddConstraint{"User", "email", "email", {}},
        C::RemoveConstraint{"User", "age", "min"},
        C::ChangeEnumVariants{"Order", "status", "Status", {"New"}, {"New", "Done"}, std::nullopt},
        C::ChangeStructLayout{"User", "home", "Address", {{"street", "string"}},
                              {{"street", "string"}, {"zip", "string?"}}, std::nullopt},
        C::ChangeStructLayout{"User", "home", "Address", {}, {}, std::nullopt},
        C::ChangeEnumVariants{"Order", "status", "Status", {"A", "B"}, {"A"},
                              Answer{Answer::Escape{EscapeLanguage::Python, "transform.py", "fnv1a64:00"}}},
        C::ChangeStructLayout{"User", "home", "Address", {{"a", "u32"}}, {{"a", "u64"}},
                              Answer{Answer::Escape{EscapeLanguage::Rust, "transform.rs", "fnv1a64:01"}}},
    };
}

// Turns the pretty form into what the compact form should be. Expects well-formed JSON. Only
// spaces and newlines are dropped, so a tab used for indenting would survive and make the
// comparison fail.
std::string without_whitespace_outside_strings(const std::string& text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            out += c;
            // Copies the escaped character along with its backslash, so the quote in \" does not
            // end the string. Otherwise the tracking would flip and spaces inside later strings
            // would be removed.
            if (c == '\\') out += text[++i];
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

TEST(SchemaChangeJsonTest, EveryKindRoundTripsInBothForms) {
    for (const auto& change : every_kind()) {
        std::string pretty = to_pretty_json(change);
        std::string compact = to_compact_json(change);
        // The two forms may differ in layout alone: same members, same order, same escapes.
        EXPECT_EQ(without_whitespace_outside_strings(pretty), compact);
        // Each form is read back separately and compared by value, because matching texts alone
        // would not show that a member was lost in both.
        auto from_pretty = read_schema_change(pretty);
        ASSERT_TRUE(from_pretty) << from_pretty.error();
        EXPECT_EQ(*from_pretty, change) << pretty;
        auto from_compact = read_schema_change(compact);
        ASSERT_TRUE(from_compact) << from_compact.error();
        EXPECT_EQ(*from_compact, change) << compact;
    }
}

TEST(SchemaChangeJsonTest, CompactFormsAreExact) {
    // An unset answer is omitted here, yet the next check expects an unset default_value as null.
    // Changing either one alters the text of existing records.
    EXPECT_EQ(to_compact_json(C::ChangeFieldNullability{"User", "email", true, false, std::nullopt}),
              R"({"ChangeFieldNullability":{"model_name":"User","field_name":"email","old_nullable":true,"new_nullable":false}})");
    EXPECT_EQ(to_compact_json(C::AddField{"User", "age", SimpleType::U32{}, false, std::nullopt,
                                          Answer{Answer::CopyField{"email"}}}),
              R"({"AddField":{"model_name":"User","field_name":"age","field_type":"u32","nullable":false,"default_value":null,"answer":{"CopyField":{"field":"email"}}}})");
    // The answer comes last in its change and names its own kind as the key of a nested object,
    // the same shape the change itself has.
    EXPECT_EQ(to_compact_json(C::ChangeFieldType{"U", "f", SimpleType::U32{}, SimpleType::U64{},
                                                 Answer{Answer::Escape{EscapeLanguage::TypeScript,
                                                                       "transform.ts", "fnv1a64:x"}}}),
              R"({"ChangeFieldType":{"model_name":"U","field_name":"f","old_type":"u32","new_type":"u64","answer":{"Escape":{"language":"TypeScript","file":"transform.ts","scaffold_checksum":"fnv1a64:x"}}}})");
}

TEST(SchemaChangeJsonTest, PrettyFormLaysOutPairsAndEmptyLists) {
    // An empty list stays on one line as [], and a name/type pair is an array of two that is
    // broken over lines like any other array.
    SchemaChange change = C::ChangeStructLayout{"User", "home", "Address", {}, {{"zip", "string?"}}, std::nullopt};
    EXPECT_EQ(to_pretty_json(change), R"({
  "ChangeStructLayout": {
    "model_name": "User",
    "field_name": "home",
    "struct_name": "Address",
    "old_fields": [],
    "new_fields": [
      [
        "zip",
        "string?"
      ]
    ]
  }
})");
}

TEST(SchemaChangeJsonTest, LenientReadings) {
    struct Case {
        std::string json;
        SchemaChange expected;
    };
    // Array forms follow the written member order and may stop before the answer: AddField is
    // complete with five elements, ChangeEnumVariants with five. Member names are matched by exact
    // case, so "Model_name" counts as unknown and is neither used nor seen as a duplicate of
    // "model_name". An answer of null means the same as no answer.
    const std::vector<Case> cases = {
        // Missing optional members, null answer, unknown members of any shape.
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":false}})",
         C::AddField{"U", "f", SimpleType::U32{}, false, std::nullopt, std::nullopt}},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":true,"default_value":null,"answer":null}})",
         C::AddField{"U", "f", SimpleType::U32{}, true, std::nullopt, std::nullopt}},
        {R"({"RemoveModel":{"x":{"y":[1,2,{"z":null}]},"model_name":"A","Model_name":"B"}})",
         C::RemoveModel{"A"}},
        // Positional forms.
        {R"({"RenameModel":["Old","New"]})", C::RenameModel{"Old", "New"}},
        {R"({"AddField":["U","f","u32",false,null]})",
         C::AddField{"U", "f", SimpleType::U32{}, false, std::nullopt, std::nullopt}},
        // Layout changes read from before they had an answer slot, and with a null one.
        {R"({"ChangeEnumVariants":["M","f","E",["A"],[]]})",
         C::ChangeEnumVariants{"M", "f", "E", {"A"}, {}, std::nullopt}},
        {R"({"ChangeEnumVariants":["M","f","E",["A"],[],null]})",
         C::ChangeEnumVariants{"M", "f", "E", {"A"}, {}, std::nullopt}},
        {R"({"ChangeStructLayout":{"model_name":"M","field_name":"f","struct_name":"S","old_fields":[],"new_fields":[],"answer":null}})",
         C::ChangeStructLayout{"M", "f", "S", {}, {}, std::nullopt}},
        {R"({"ChangeStructLayout":["M","f","S",[],[],{"Escape":["Rust","transform.rs","c"]}]})",
         C::ChangeStructLayout{"M", "f", "S", {}, {}, Answer{Answer::Escape{EscapeLanguage::Rust, "transform.rs", "c"}}}},
        // A type text no form recognises is kept as it is.
        {R"j({"ChangeFieldType":{"model_name":"U","field_name":"f","old_type":"weird(1)","new_type":"u32"}})j",
         C::ChangeFieldType{"U", "f", SimpleType::Other{"weird(1)"}, SimpleType::U32{}, std::nullopt}},
        // Escape languages in both accepted forms; escaped texts decoded.
        {R"({"AddField":{"model_name":"U\u00e9\n","field_name":"f","field_type":"u32","nullable":false,"answer":{"Escape":{"language":{"Python":null},"file":"transform.py","scaffold_checksum":"c"}}}})",
         C::AddField{"U\u00e9\n", "f", SimpleType::U32{}, false, std::nullopt,
                     Answer{Answer::Escape{EscapeLanguage::Python, "transform.py", "c"}}}},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":false,"answer":{"Escape":["Python","transform.py","c"]}}})",
         C::AddField{"U", "f", SimpleType::U32{}, false, std::nullopt,
                     Answer{Answer::Escape{EscapeLanguage::Python, "transform.py", "c"}}}},
    };
    for (const auto& c : cases) {
        auto read = read_schema_change(c.json);
        // The input is printed on failure because the cases share these lines and would otherwise
        // be indistinguishable.
        ASSERT_TRUE(read) << c.json << "\n" << read.error();
        EXPECT_EQ(*read, c.expected) << c.json;
    }
}

TEST(SchemaChangeJsonTest, ReadErrors) {
    struct Case {
        std::string json;
        std::string message;  // without the position
    };
    // The message lists the names in a fixed order, so adding, renaming or moving a kind means
    // changing this text as well.
    const std::string kinds =
        "`AddModel`, `RemoveModel`, `AddField`, `RemoveField`, `ChangeFieldType`, "
        "`ChangeFieldNullability`, `RenameField`, `RenameModel`, `AddIndex`, `RemoveIndex`, "
        "`AddUniqueConstraint`, `RemoveUniqueConstraint`, `AddCompositeIndex`, "
        "`RemoveCompositeIndex`, `AddConstraint`, `RemoveConstraint`, `ChangeEnumVariants`, "
        "`ChangeStructLayout`";
    // Too few array elements give "invalid length" with the full count, while too many stop at the
    // surplus and give "trailing characters". AddField with four elements fails although the
    // object form may omit default_value: in an array just the answer can be left off. For an
    // empty object the first required member is the one reported. A second key beside the kind is
    // refused with "expected value".
    const std::vector<Case> cases = {
        {R"("AddModel")", "invalid type: unit variant, expected struct variant"},
        {R"({"AddTable":{}})", "unknown variant `AddTable`, expected one of " + kinds},
        {R"({"addModel":{}})", "unknown variant `addModel`, expected one of " + kinds},
        {R"({"AddModel":"User"})",
         "invalid type: string \"User\", expected struct variant SchemaChange::AddModel"},
        {R"({"AddModel":{"model_name":"A"},"RemoveModel":{"model_name":"A"}})", "expected value"},
        {R"({})", "expected value"},
        {R"({5:1})", "key must be a string"},
        {R"({"AddModel" {}})", "expected `:`"},
        {R"({"AddModel":)", "EOF while parsing a value"},
        {R"({"AddModel":{"model_name":"A"})", "EOF while parsing an object"},
        {R"(5)", "expected value"},
        {R"()", "EOF while parsing a value"},
        {R"({"RemoveField":{}})", "missing field `model_name`"},
        {R"({"RemoveField":{"field_name":"f"}})", "missing field `model_name`"},
        {R"({"RemoveField":{"Model_name":"A","field_name":"f"}})", "missing field `model_name`"},
        {R"({"RemoveField":{"model_name":"A","model_name":"B","field_name":"f"}})",
         "duplicate field `model_name`"},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":false,"answer":null,"answer":null}})",
         "duplicate field `answer`"},
        {R"({"RenameModel":["Old"]})",
         "invalid length 1, expected struct variant SchemaChange::RenameModel with 2 elements"},
        {R"({"RenameModel":["A","B","C"]})", "trailing characters"},
        {R"({"RenameModel":["A","B",]})", "trailing comma"},
        {R"({"AddField":["U","f","u32",false]})",
         "invalid length 4, expected struct variant SchemaChange::AddField with 6 elements"},
        {R"({"ChangeEnumVariants":["M","f","E",[]]})",
         "invalid length 4, expected struct variant SchemaChange::ChangeEnumVariants with 6 elements"},
        {R"({"ChangeStructLayout":["M","f","S",[]]})",
         "invalid length 4, expected struct variant SchemaChange::ChangeStructLayout with 6 elements"},
        {R"({"AddModel":{"model_name":5}})", "invalid type: integer `5`, expected a string"},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":5,"nullable":false}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":"no"}})",
         "invalid type: string \"no\", expected a boolean"},
        {R"({"AddCompositeIndex":{"model_name":"U","fields":"a"}})",
         "invalid type: string \"a\", expected a sequence"},
        {R"({"ChangeStructLayout":{"model_name":"U","field_name":"f","struct_name":"S","old_fields":[["a"]],"new_fields":[]}})",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"ChangeStructLayout":{"model_name":"U","field_name":"f","struct_name":"S","old_fields":[["a","b","c"]],"new_fields":[]}})",
         "trailing characters"},
        {R"({"ChangeStructLayout":{"model_name":"U","field_name":"f","struct_name":"S","old_fields":["a"],"new_fields":[]}})",
         "invalid type: string \"a\", expected a tuple of size 2"},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":false,"answer":"Constant"}})",
         "invalid type: unit variant, expected struct variant"},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":false,"answer":{"Constant":{"json":5}}}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":false,"answer":{"Fixed":{}}}})",
         "unknown variant `Fixed`, expected one of `Constant`, `CopyField`, `Escape`"},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":false,"answer":5}})",
         "expected value"},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":false,"answer":{"Constant":"x"}}})",
         "invalid type: string \"x\", expected struct variant Answer::Constant"},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":false,"answer":{"Escape":["Rust"]}}})",
         "invalid length 1, expected struct variant Answer::Escape with 3 elements"},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":false,"answer":{"Escape":{"language":"typescript","file":"t","scaffold_checksum":"c"}}}})",
         "unknown variant `typescript`, expected one of `Rust`, `TypeScript`, `Python`"},
        {R"({"AddField":{"model_name":"U","field_name":"f","field_type":"u32","nullable":false,"answer":{"Escape":{"language":"Rust","file":"t"}}}})",
         "missing field `scaffold_checksum`"},
        {R"({"AddModel":{"model_name":"A\x"}})", "invalid escape"},
        {"{\"AddModel\":{\"model_name\":\"A\nB\"}}",
         "control character (\\u0000-\\u001F) found while parsing a string"},
    };
    // Positions are checked for shape alone here; exact numbers are the next test's subject.
    const std::regex position(R"( at line \d+ column \d+$)");
    for (const auto& c : cases) {
        auto read = read_schema_change(c.json);
        ASSERT_FALSE(read) << c.json;
        // Including " at line " in the prefix makes the message end exactly where expected, so
        // extra wording after it would fail.
        EXPECT_TRUE(read.error().starts_with(c.message + " at line "))
            << c.json << "\n got: " << read.error() << "\n want: " << c.message;
        EXPECT_TRUE(std::regex_search(read.error(), position)) << read.error();
    }
}

TEST(SchemaChangeJsonTest, PositionsNameWhereReadingStopped) {
    // The error is placed at the brace that closes the inner object, since only there is it
    // certain that the member will not come.
    EXPECT_EQ(read_schema_change("{\"RemoveField\":{\n  \"model_name\": \"A\"\n}}").error(),
              "missing field `field_name` at line 3 column 1");
    // Column 27 is the 5 itself, counted from 1.
    EXPECT_EQ(read_schema_change("{\"AddModel\":{\"model_name\":5}}").error(),
              "invalid type: integer `5`, expected a string at line 1 column 27");
    EXPECT_EQ(read_schema_change("{\"AddModel\":{\"model_name\":\"A\"}}\n\n x").error(),
              "trailing characters at line 3 column 2");
    // Column 0 means that nothing has been read since the last newline.
    EXPECT_EQ(read_schema_change("  \n").error(), "EOF while parsing a value at line 2 column 0");
}

TEST(SchemaChangeJsonTest, DeepNestingInAnUnknownMemberIsRefusedNotRecursedInto) {
    // Unknown members are skipped whatever their shape, so their nesting is not bounded by any
    // known type. Recursing once per bracket for 100000 levels could exhaust the stack. The
    // brackets are never closed either, so the depth limit has to be reported before the end of
    // input is.
    std::string deep(100000, '[');
    auto read = read_schema_change(R"({"AddModel":{"x":)" + deep);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("recursion limit exceeded")) << read.error();
}

TEST(SchemaChangeJsonTest, DamagedFilesGiveAnErrorOrARecordThatWritesBackTheSame) {
    // One record with every kind in it gives the random edits all the readers to hit.
    Migration m = Migration::with_id("20260115102030", "Every kind", every_kind(), 4, 5);
    const std::string good = to_pretty_json(m);
    // Characters that matter to a JSON reader, then a control character and the two bytes of a
    // UTF-8 é, which can land apart and form invalid text. The literal is split before "ab"
    // because the hex escape would otherwise take those letters as further digits.
    const std::string alphabet = "{}[]:,\"\\ \n0123456789-.eEtrufalsn\x01\xc3\xa9" "ab";
    // The seed is fixed and the engine's raw output is specified by the standard, whereas the
    // standard distributions may differ between libraries. Hence the plain remainders below; their
    // slight bias does not matter here.
    std::mt19937_64 rng(20260115);
    int read_ok = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = good;
        // Makes one to three edits. The empty check guards the next line, where a remainder by a
        // size of 0 would be undefined; truncating at position 0 can produce such a text.
        for (int edit = 1 + static_cast<int>(rng() % 3); edit > 0 && !text.empty(); --edit) {
            std::size_t at = rng() % text.size();
            switch (rng() % 4) {
                case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
                // Removes one to eight characters; erase() stops at the end of the text if fewer
                // remain.
                case 1: text.erase(at, 1 + rng() % 8); break;
                case 2: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                default: text.resize(at); break;
            }
        }
        auto read = read_migration(text);
        if (!read) {
            // A refusal is an acceptable outcome as long as it says where reading stopped.
            EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
            continue;
        }
        ++read_ok;
        // Compares records and not texts: damage may leave extra blanks or an unknown member that
        // the writer does not reproduce. The damaged value itself must come through unchanged.
        auto again = read_migration(to_pretty_json(*read));
        ASSERT_TRUE(again) << text << "\n" << again.error();
        EXPECT_EQ(*again, *read) << text;
    }
    // If every damaged text were refused, the comparison above would never run and the test would
    // prove nothing about writing back.
    EXPECT_GT(read_ok, 0);
}

}  // namespace
}  // namespace brintdb::migrations
