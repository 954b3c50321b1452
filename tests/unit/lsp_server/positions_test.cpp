// Where things land in a text: numbers in lexer messages, diagnostic
// ranges, editor columns, and the store key of a URI.
#include <lsp_server/diagnostics.hpp>
#include <lsp_server/document_key.hpp>
#include <lsp_server/text.hpp>
#include <lsp_server/utf16.hpp>

#include <gtest/gtest.h>

namespace {

using namespace brintdb::lsp_server;

// The number must come straight after the first marker, with only white space between them. "line
// x3" has a marker but a letter follows, so the result is empty, and a sign counts as no digit
// either. Digits end at the first other character, so "12x" gives 12. The largest 64-bit value is
// accepted and one more gives no result instead of wrapping round.
TEST(NumberAfter, FindsTheFirstNumberAfterTheMarker) {
    struct Case {
        std::string_view text;
        std::string_view marker;
        std::optional<uint64_t> expected;
    } cases[] = {
        {"Unexpected character '$' at line 4, column 1", "line ", 4},
        {"Unexpected character '$' at line 4, column 1", "column ", 1},
        {"line \t\n 12x", "line ", 12},
        {"line\u00a07", "line", 7},  // no-break space is white space
        {"no marker here", "line ", std::nullopt},
        {"line x3", "line ", std::nullopt},
        {"line 18446744073709551615", "line ", 18446744073709551615ull},
        {"line 18446744073709551616", "line ", std::nullopt},
        {"line 2 and line 9", "line ", 2},
        {"line -3", "line ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(number_after(c.text, c.marker), c.expected) << c.text;
}

TEST(LexerErrorDiagnostic, IsOneCharacterWideAtTheNamedPlace) {
    struct Case {
        std::string_view message;
        Range expected;
    } cases[] = {
        {"Unexpected character '$' at line 4, column 1", {{3, 0}, {3, 1}}},
        {"Unterminated string literal starting at line 2, column 9", {{1, 8}, {1, 9}}},
        {"something at line 3 only", {{0, 0}, {0, 1}}},
        {"column 5 without a line", {{0, 0}, {0, 1}}},
        {"at line 0, column 0", {{0, 0}, {0, 1}}},
    };
    for (const auto& c : cases) {
        const Diagnostic d = lexer_error_diagnostic(c.message);
        // The range is worked out from the text of the message, yet the message itself must reach
        // the editor unchanged.
        EXPECT_EQ(d.range, c.expected) << c.message;
        EXPECT_EQ(d.message, c.message);
        EXPECT_EQ(d.severity, DiagnosticSeverity::Error);
        EXPECT_EQ(d.source, "brintdb");
    }
}

TEST(ErrorRange, CoversTheIdentifierOrOneCharacter) {
    const std::string_view text = "A {\n  abc_defg: string\n}\n";
    const std::string_view crlf = "A {\r\n  x\r\n";
    const std::string_view wide = "é中x {\n  éa中_b: u32\n";
    struct Case {
        std::string_view text;
        uint64_t line;
        uint64_t column;
        Range expected;
    } cases[] = {
        {text, 2, 3, {{1, 2}, {1, 10}}},   // the identifier's first character
        {text, 1, 3, {{0, 2}, {0, 3}}},    // the brace
        {text, 2, 6, {{1, 5}, {1, 10}}},   // inside the identifier
        {text, 4, 1, {{3, 0}, {3, 1}}},    // the line after the last one
        {text, 0, 0, {{0, 0}, {0, 1}}},    // 0 as 1: "A"
        {text, 2, 99, {{1, 98}, {1, 99}}}, // past the end of the line
        {crlf, 2, 3, {{1, 2}, {1, 3}}},    // the CR is no character
        {crlf, 1, 4, {{0, 3}, {0, 4}}},
        {wide, 1, 1, {{0, 0}, {0, 3}}},
        {wide, 2, 3, {{1, 2}, {1, 7}}},
    };
    for (const auto& c : cases) {
        // split_lines hands out views into c.text, so the text has to outlive the lines. Here the
        // texts are string literals.
        EXPECT_EQ(diagnostics::error_range(split_lines(c.text), c.line, c.column), c.expected)
            << c.text << " " << c.line << ":" << c.column;
    }
}

// A suggestion is joined to the message on a line of its own, since it has no separate place in
// the diagnostic checked here.
TEST(ToLspDiagnostic, CarriesSeverityAndSuggestion) {
    using brintdb::validation::ValidationError;
    const auto lines = split_lines("A {\n}\n");
    const auto error = ValidationError::error("bad").with_position(1, 1);
    // No position is set here, which leads to the empty range expected below.
    const auto warning = ValidationError::warning("odd").with_suggestion("do this");
    const Diagnostic e = diagnostics::to_lsp_diagnostic(error, lines);
    const Diagnostic w = diagnostics::to_lsp_diagnostic(warning, lines);
    EXPECT_EQ(e.message, "bad");
    EXPECT_EQ(e.severity, DiagnosticSeverity::Error);
    EXPECT_EQ(e.range, (Range{{0, 0}, {0, 1}}));
    EXPECT_EQ(w.message, "odd\nSuggestion: do this");
    EXPECT_EQ(w.severity, DiagnosticSeverity::Warning);
    // Without a position the range is empty, {0, 0} to {0, 0}, whereas the error at 1:1 covers one
    // character.
    EXPECT_EQ(w.range, (Range{{0, 0}, {0, 0}}));
}

// A line feed ends a line and does not open a new one, so "a\n" is one line and the empty text has
// none. A carriage return is dropped only when a line feed follows it: the last "b\r" keeps its
// own. Empty lines in the middle stay, which keeps later line numbers right.
TEST(SplitLines, CutsAtLineFeeds) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(split_lines(""), Lines{});
    EXPECT_EQ(split_lines("a\n"), Lines{"a"});
    EXPECT_EQ(split_lines("a\r\nb"), (Lines{"a", "b"}));
    EXPECT_EQ(split_lines("a\n\nb\r"), (Lines{"a", "", "b\r"}));
}

// Editors count UTF-16 units, where a character such as 😀 takes two. In "a😀b😀c", 4 units are a
// (1), 😀 (2) and b (1), so 3 characters.
TEST(Utf16, ColumnsAndCharactersConvertBothWays) {
    struct Case {
        std::string_view line;
        uint32_t units;
        uint32_t character;
    } to_character[] = {
        {"abc", 2, 2},
        {"éx", 1, 1},
        {"中x", 1, 1},
        {"😀x", 2, 1},
        {"😀x", 1, 0},   // inside the surrogate pair: that character
        {"a😀b😀c", 4, 3},
        {"ab", 5, 5},    // past the end: one for one
        {"😀", 4, 3},
        {"", 0, 0},
    };
    // Past the end each further unit counts as one character: for "😀" and 4 units, the first 2
    // make one character and the other 2 add two, giving 3.
    for (const auto& c : to_character) EXPECT_EQ(utf16_to_character(c.line, c.units), c.character) << c.line;
    struct Back {
        std::string_view line;
        uint32_t character;
        uint32_t units;
    } to_units[] = {
        {"abc", 3, 3}, {"éx", 1, 1}, {"中x", 2, 2}, {"😀User", 1, 2}, {"😀User", 5, 6}, {"😀", 3, 4}, {"", 2, 2},
    };
    // The way back follows the same rule past the end: character 3 of "😀" is 2 units plus 2 more,
    // so 4.
    for (const auto& c : to_units) EXPECT_EQ(character_to_utf16(c.line, c.character), c.units) << c.line;
}

// Two spellings of one file must give one key. For file and untitled URIs the scheme is put in
// lower case, and escapes of plain characters are decoded, so %7e becomes ~. Other escapes stay,
// with upper-case hex digits: decoding %2f would turn a character of a name into a path separator.
// Dot segments are resolved and cannot climb above the root. The https URI, the text that is no
// URI and the one with a broken escape come back as they were.
TEST(DocumentKey, NormalisesTheSchemesEditorsSend) {
    struct Case {
        std::string_view uri;
        std::string_view key;
    } cases[] = {
        {"file:///a/./b/../c.brint", "file:///a/c.brint"},
        {"FILE:///x", "file:///x"},
        {"file:///%7euser/a.brint", "file:///~user/a.brint"},
        {"file:///~user/a.brint", "file:///~user/a.brint"},
        {"file:///a%2fb%c3%a9", "file:///a%2Fb%C3%A9"},
        {"file://HOST/x", "file://host/x"},
        {"file:///a/b/..", "file:///a/"},
        {"file:///../../x", "file:///x"},
        {"untitled:Untitled-1", "untitled:Untitled-1"},
        {"Untitled:%41", "untitled:A"},
        {"https://Example.com/%7e/./x", "https://Example.com/%7e/./x"},
        {"not a uri", "not a uri"},
        {"file:///a%", "file:///a%"},
    };
    for (const auto& c : cases) EXPECT_EQ(document_key(c.uri), c.key) << c.uri;
}

}  // namespace
