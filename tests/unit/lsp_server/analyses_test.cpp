// Completion, hover, definition and rename on small schema texts.
#include <lsp_server/backend.hpp>
#include <lsp_server/completion.hpp>
#include <lsp_server/hover.hpp>
#include <lsp_server/navigation.hpp>

#include <gtest/gtest.h>

namespace {

using namespace brintdb::lsp_server;
using brintdb::parser::ast::Schema;

// Keeps just the schema of the analysis, so errors in a test's text do not show up here.
Schema parse(std::string text) { return analyse(std::move(text)).document.schema; }

std::vector<std::string> labels(const std::vector<CompletionItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.label);
    return out;
}

// The order matters: the tests compare whole lists with it, and use its size as the offset of the
// first item that comes from a schema.
const std::vector<std::string> kFixed = {"+",   "&",   "^",   "*",       "?",    "string", "bool",      "u32",      "u64",
                                         "i32", "i64", "f64", "decimal", "json", "uuid",   "timestamp", "bytes(100)"};

TEST(Completion, PrefixDecidesTheList) {
    const Schema empty;
    enum class Want { Directives, Types, Nothing };
    struct Case {
        // The blanks after a bare "@" do not end the directive, but a finished one such as
        // "@min(1) " offers nothing. An open "[" or a "*" after the colon still waits for a type.
        std::string_view line;
        Want want;
    } cases[] = {
        {"  email: string @", Want::Directives},
        {"  email: string @   ", Want::Directives},
        {"  email: string @min(1) ", Want::Nothing},
        {"  email: ", Want::Types},
        {"  author: *", Want::Types},
        {"  tags: [", Want::Types},
        {"  email", Want::Nothing},
        {"@index(a, b", Want::Nothing},
        {"@", Want::Directives},
        {"", Want::Nothing},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(c.line) + "\n";
        // The cursor is put at the end of the line. The size in bytes serves as the column because
        // these lines are plain ASCII.
        const auto items = completion::get_completions(text, 0, static_cast<uint32_t>(c.line.size()), empty);
        switch (c.want) {
            case Want::Directives:
                // Stops the test on a wrong count, so front and back below are not called on an
                // empty list.
                ASSERT_EQ(items.size(), 14u) << c.line;
                EXPECT_EQ(items.front().label, "@email");
                EXPECT_EQ(items.back().label, "@projection(name: fields)");
                break;
            case Want::Types: EXPECT_EQ(labels(items), kFixed) << c.line; break;
            case Want::Nothing: EXPECT_TRUE(items.empty()) << c.line; break;
        }
    }
}

TEST(Completion, EdgesOfThePosition) {
    const Schema empty;
    // The empty line after a final line feed is past the last line.
    EXPECT_TRUE(completion::get_completions("  a: \n", 1, 0, empty).empty());
    // A column past the end is the end of the line.
    EXPECT_EQ(completion::get_completions("  a: \n", 0, 40, empty).size(), kFixed.size());
    // The prefix ends before the ":" here.
    EXPECT_TRUE(completion::get_completions("  a: \n", 0, 3, empty).empty());
    // Characters, not bytes: "é" is one character before the ":".
    EXPECT_EQ(completion::get_completions("é: \n", 0, 2, empty).size(), kFixed.size());
    // Two characters in, the prefix is "éé" and stops before the colon, so no types are offered.
    EXPECT_TRUE(completion::get_completions("éé: \n", 0, 2, empty).empty());
}

TEST(Completion, SchemaNamesFollowTheFixedItems) {
    // The struct and the enum come first in the text, yet the list below starts with the models,
    // each followed by its list form, then structs, then enums.
    Schema schema = parse(
        "struct Address {\n  street: string\n  city: string\n}\nenum Role {\n  Admin\n  Member\n}\n"
        "User {\n  id: +uuid\n}\nPost {\n  id: +uuid\n}\n");
    // Added by hand at the front, so it comes before Role and gives an enum without variants.
    schema.enums.insert(schema.enums.begin(), brintdb::parser::ast::EnumDef{std::nullopt, "Empty", {}});
    const auto items = completion::get_completions("  a: \n", 0, 5, schema);
    auto expected = kFixed;
    for (const char* name : {"User", "[User]", "Post", "[Post]", "Address", "Empty", "Role"}) expected.push_back(name);
    EXPECT_EQ(labels(items), expected);
    // Offsets count from the end of the fixed items: 0 to 3 are User, [User], Post and [Post], so
    // 4 is Address, 5 is Empty and 6 is Role.
    const CompletionItem& address = items[kFixed.size() + 4];
    EXPECT_EQ(address.kind, CompletionItemKind::Struct);
    EXPECT_EQ(address.detail, "Struct type (2 fields)");
    EXPECT_EQ(address.documentation, "Fields: street, city");
    const CompletionItem& none = items[kFixed.size() + 5];
    EXPECT_EQ(none.detail, "Enum type (0 variants)");
    // Without variants there is no documentation at all, rather than a bare "Variants: " heading.
    EXPECT_EQ(none.documentation, std::nullopt);
    EXPECT_EQ(items[kFixed.size() + 6].documentation, "Variants: Admin, Member");
    EXPECT_EQ(items[kFixed.size() + 1].detail, "One-to-many relation");
    const CompletionItem& bytes = items[kFixed.size() - 1];
    // The label shows bytes(100), but the inserted text has a tab stop in place of the number. The
    // snippet flag must go with it, or an editor would insert "$1" literally.
    EXPECT_EQ(bytes.insert_text, "bytes($1)");
    EXPECT_TRUE(bytes.snippet);
}

std::optional<std::string> hover_at(std::string_view line, uint32_t column, const Schema& schema = {}) {
    const auto hover = hover::get_hover_info(std::string(line) + "\n", 0, column, schema);
    if (!hover) return std::nullopt;
    return hover->contents;
}

std::string first_line(const std::optional<std::string>& text) {
    // When there is no line feed, find gives npos and substr returns the whole text.
    return text ? text->substr(0, text->find('\n')) : "<none>";
}

TEST(Hover, WordUnderTheCursor) {
    // A word is hit from its first character to just after its last: decimal fills columns 9 to
    // 15, so 16 still finds it and 8 does not. The "@" in front decides the meaning, so email is a
    // directive at column 20 but a plain field name, without a text, at column 3.
    struct Case {
        std::string_view line;
        uint32_t column;
        std::string_view heading;  // the text's first line, or "<none>"
    } cases[] = {
        {"  price: decimal", 9, "**decimal** — Exact fixed-point decimal"},
        {"  price: decimal", 16, "**decimal** — Exact fixed-point decimal"},
        {"  price: decimal", 8, "<none>"},
        {"  age: u32 @min(13)", 12, "**@min(n)** — Minimum numeric value (ENFORCED)"},
        {"  age: u32 @min(13)", 15, "**@min(n)** — Minimum numeric value (ENFORCED)"},
        {"  age: u32 @min(13)", 11, "<none>"},
        {"  age: u32 @min(13)", 17, "<none>"},
        {"  p: string @regex(\"x\")", 14, "**@pattern(\"…\")** — Regex validation (ENFORCED)"},
        {"  p: string @pattern(\"x\")", 14, "**@pattern(\"…\")** — Regex validation (ENFORCED)"},
        {"  p: u32 @@min(1)", 12, "**@min(n)** — Minimum numeric value (ENFORCED)"},
        {"  name: string(64)", 10, "**string** — Variable-length string"},
        {"  code: char(4)", 9, "**char(n)** — ⚠️ Deprecated spelling of `bytes(n)`"},
        {"  email: &string @email", 3, "<none>"},
        {"  email: &string @email", 10, "**string** — Variable-length string"},
        {"  email: &string @email", 9, "<none>"},
        {"  email: &string @email", 20, "**@email** — Email validation"},
        {"  at: timestamp", 6, "**timestamp** — Unix timestamp"},
        {"  x: u32", 99, "<none>"},
        {"  x: u32 @nothing", 12, "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_line(hover_at(c.line, c.column)), c.heading) << c.line << " @" << c.column;
}

TEST(Hover, SummariesOfTheSchemasNames) {
    // Covers many field forms in one model, so the summary below shows how each is printed.
    const Schema schema = parse(
        "struct Address {\n  street: string\n}\nenum Role {\n  Admin\n  Member\n}\n"
        "Empty {\n  id: +uuid\n}\n"
        "User {\n  id: +uuid\n  posts: [Post]\n  boss: ?User\n  code: &string(32!)\n  at: timestamp(ms)\n"
        "  key: bytes(16)\n  home: Address?\n  role: Role\n  grid: [u32; 4]\n  note: string? @length(3)\n}\n"
        "Post {\n  id: +uuid\n  author: *User\n}\n");
    // The summary prints types, not markers or directives: +uuid becomes uuid, &string(32!) loses
    // its "&", timestamp(ms) loses its unit and @length(3) is dropped. An optional relation keeps
    // its "?" in front, while other optional types carry it behind.
    EXPECT_EQ(hover_at("  author: *User", 12, schema),
              "## Model: User\n\n### Fields:\n- **id**: uuid\n- **posts**: [Post]\n- **boss**: ?User\n"
              "- **code**: string(32!)\n- **at**: timestamp\n- **key**: bytes(16)\n- **home**: Address?\n"
              "- **role**: Role\n- **grid**: [u32; 4]\n- **note**: string?\n");
    EXPECT_EQ(hover_at("Address", 0, schema),
              "## Struct: Address\n\nInline, fixed-size struct type. Fields are stored inline in the parent "
              "model.\n\n### Fields:\n- **street**: string\n");
    EXPECT_EQ(hover_at("Role", 2, schema),
              "## Enum: Role\n\nStored as a 1-byte discriminant, serialized as the variant name.\n\n### "
              "Variants:\n- Admin\n- Member\n");
}

TEST(Hover, ReferenceTextsAreWholeAndMarkersHaveTexts) {
    EXPECT_EQ(hover_at("u32", 0), "**u32** — Unsigned 32-bit integer\n\nRange: 0 to 4,294,967,295. Auto-incrementable with `+`.");
    EXPECT_EQ(hover_at("@relations", 3),
              "**@relations(\\*|fields)** — Component relations\n\nSelects which relations a component field "
              "includes.\n\n```\ncard: tsx://pages/user/card @relations(posts)\n```");
    EXPECT_EQ(hover_at("@pattern", 3),
              "**@pattern(\"…\")** — Regex validation (ENFORCED)\n\nRejects non-matching values at runtime (422). "
              "`@regex` is an alias.\n\n```\nphone: string @pattern(\"^\\\\+?[1-9]\\\\d{1,14}$\")\n```");
    EXPECT_EQ(first_line(hover::marker_docs("&")), "**&** Unique");
    // An unknown marker has no text, which is told apart from an empty one.
    EXPECT_EQ(hover::marker_docs("x"), std::nullopt);
}

TEST(Hover, FieldTypeTexts) {
    using brintdb::parser::ast::FieldType;
    using brintdb::parser::ast::RelationType;
    // The types are built directly, without the parser. In the nested case the "?" belongs to the
    // element and so stands before the count: [bytes(8)?; 3].
    struct Case {
        FieldType type;
        std::string_view text;
    } cases[] = {
        {FieldType::relation(RelationType::Kind::ManyToMany, "Tag"), "[Tag] (many-to-many)"},
        {FieldType::fixed_array(FieldType::nullable(FieldType::Bytes{8}), 3), "[bytes(8)?; 3]"},
        {FieldType::StringN{20, false}, "string(20)"},
        {FieldType::OptionalStructType{"Point"}, "Point?"},
    };
    for (const auto& c : cases) EXPECT_EQ(hover::format_field_type(c.type), c.text);
    // Only the path is set, and the path alone names the component in the text.
    FieldType::Component component;
    component.reference.path = "pages/user/card";
    EXPECT_EQ(hover::format_field_type(FieldType(component)), "component → pages/user/card");
}

TEST(WordAtPosition, FromTheFirstCharacterToJustAfterTheLast) {
    const std::string_view text = "  author: *User @min(1)\n  éa_1 x\n";
    // Columns count characters, so "éa_1" spans 2 to 5 and column 6 is just after it, although "é"
    // takes two bytes. Column 15 belongs to User, which ends there, while 16, just before "min"
    // and on the "@", gives nothing. A column or line past the end gives no word instead of being
    // pulled back to the last one.
    struct Case {
        uint32_t line;
        uint32_t character;
        std::optional<std::string> word;
    } cases[] = {
        {0, 11, "User"}, {0, 15, "User"}, {0, 13, "User"}, {0, 10, std::nullopt}, {0, 1, std::nullopt},
        {0, 17, "min"},  {0, 16, std::nullopt}, {1, 2, "éa_1"}, {1, 6, "éa_1"}, {1, 99, std::nullopt},
        {2, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(word_at_position(text, c.line, c.character), c.word) << c.line << ":" << c.character;
}

TEST(Definition, NamesOfModelsStructsAndEnums) {
    const Schema schema = parse(
        "struct Address {\n  street: string\n}\nUser {\n  id: +uuid\n  home: Address\n}\nenum Role {\n  A\n}\n");
    // The range covers the name alone. Models have no keyword and start at column 0, while "struct
    // " and "enum " push the names to columns 7 and 5.
    EXPECT_EQ(definition_range(schema, "User"), (Range{{3, 0}, {3, 4}}));
    EXPECT_EQ(definition_range(schema, "Address"), (Range{{0, 7}, {0, 14}}));
    EXPECT_EQ(definition_range(schema, "Role"), (Range{{7, 5}, {7, 9}}));
    // Field names and built-in types have no definition to jump to.
    EXPECT_EQ(definition_range(schema, "street"), std::nullopt);
    EXPECT_EQ(definition_range(schema, "string"), std::nullopt);
}

TEST(Rename, WholeWordsOnly) {
    const std::string_view text = "User {\n  a: *User\n  b: [User]\n  c: ?UserProfile\n";
    const auto edits = rename_edits(text, "User", "Person");
    // Edits come in the order of the text. UserProfile on the last line is left alone because its
    // letters run on after "User".
    const std::vector<TextEdit> expected = {
        {{{0, 0}, {0, 4}}, "Person"}, {{{1, 6}, {1, 10}}, "Person"}, {{{2, 6}, {2, 10}}, "Person"}};
    EXPECT_EQ(edits, expected);
    // The first and last words match. User_1 is joined by the underscore and SuperUser by the
    // letters in front.
    EXPECT_EQ(rename_edits("x User User_1 SuperUser User\n", "User", "").size(), 2u);
    const auto two = rename_edits("ab ab\n", "ab", "");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].range.start.character, 0u);
    // Positions refer to the text before any edit: the second "ab" stays at column 3 although the
    // first edit removes two characters.
    EXPECT_EQ(two[1].range.start.character, 3u);
    EXPECT_EQ(two[1].new_text, "");
    // Characters before the occurrence are counted as characters.
    EXPECT_EQ(rename_edits("中é User\n", "User", "P").at(0).range, (Range{{0, 3}, {0, 7}}));
    // Line ends on either side are boundaries; the CR is no character.
    const std::vector<TextEdit> crlf = {
        {{{0, 0}, {0, 4}}, "P"}, {{{2, 0}, {2, 4}}, "P"}, {{{2, 5}, {2, 9}}, "P"}, {{{3, 1}, {3, 5}}, "P"}};
    EXPECT_EQ(rename_edits("User\r\n\r\nUser User\r\n\tUser", "User", "P"), crlf);
    // A letter outside ASCII joins the word.
    EXPECT_TRUE(rename_edits("éUser\n", "User", "P").empty());
}

}  // namespace
