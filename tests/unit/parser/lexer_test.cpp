/*
 * Checks the lexer from source text to tokens, positions and error messages. The two table tests
 * run whole sources: accepted ones are flattened by a helper into one string of tokens with
 * positions, rejected ones are compared by their exact message. The other tests cover stepping
 * token by token past the end, agreement between the three ways to tokenize a whole source, input
 * that is not valid UTF-8, and token equality. Each test builds its own lexer, because reading
 * moves it forward through the source.
 */
#include <parser/lexer.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brintdb::parser::lexer::Lexer;
using brintdb::parser::lexer::Token;
using brintdb::parser::lexer::TokenKind;

// "Kind@line:col" for each token, so a whole stream reads as one string.
std::string stream(std::string_view source) {
    Lexer lexer(source);
    auto tokens = lexer.tokenize_with_pos();
    // The error goes into the same string as a token stream would, so a source that unexpectedly
    // fails shows its message in the comparison.
    if (!tokens) return "error: " + tokens.error();
    std::string out;
    for (const auto& t : *tokens) {
        if (!out.empty()) out += " ";
        out += t.token.debug_text() + "@" + std::to_string(t.line) + ":" + std::to_string(t.column);
    }
    return out;
}

TEST(Lexer, TokenStreamsWithPositions) {
    // Expected positions are those of a token's first character, 1-based. Columns count
    // characters, not bytes: in "é: u32" the colon is at column 2 although é takes two bytes. A
    // carriage return makes no token but takes a column, so in "ab\r\n" the Newline is at 1:4.
    struct Case {
        std::string source;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "Eof@1:1"},
        {"ab", "Ident(\"ab\")@1:1 Eof@1:3"},
        {"ab\n", "Ident(\"ab\")@1:1 Newline@1:3 Eof@2:1"},
        {"ab\r\n", "Ident(\"ab\")@1:1 Newline@1:4 Eof@2:1"},
        {"a\rb", "Ident(\"a\")@1:1 Ident(\"b\")@1:3 Eof@1:4"},
        {"\tx", "Ident(\"x\")@1:2 Eof@1:3"},
        {"// note\nid", "Newline@1:8 Ident(\"id\")@2:1 Eof@2:3"},
        {"id: u32  // note", "Ident(\"id\")@1:1 Colon@1:3 TypeU32@1:5 Eof@1:17"},
        {"a//b", "Ident(\"a\")@1:1 Slash@1:2 Slash@1:3 Ident(\"b\")@1:4 Eof@1:5"},
        {"{//x", "LBrace@1:1 Slash@1:2 Slash@1:3 Ident(\"x\")@1:4 Eof@1:5"},
        {"tsx://a/b",
         "Ident(\"tsx\")@1:1 Colon@1:4 Slash@1:5 Slash@1:6 Ident(\"a\")@1:7 Slash@1:8 Ident(\"b\")@1:9 Eof@1:10"},
        {"-5", "Number(-5)@1:1 Eof@1:3"},
        {"x-1", "Ident(\"x\")@1:1 Number(-1)@1:2 Eof@1:4"},
        {"5-3", "Number(5)@1:1 Number(-3)@1:2 Eof@1:4"},
        {"-0.50", "Fractional(\"-0.50\")@1:1 Eof@1:6"},
        {"007", "Number(7)@1:1 Eof@1:4"},
        {"1e5", "Number(1)@1:1 Ident(\"e5\")@1:2 Eof@1:4"},
        {"9223372036854775807", "Number(9223372036854775807)@1:1 Eof@1:20"},
        {"-9223372036854775808", "Number(-9223372036854775808)@1:1 Eof@1:21"},
        {"string decimal char struct enum", "TypeString@1:1 TypeDecimal@1:8 TypeCharDeprecated@1:16 KwStruct@1:21 KwEnum@1:28 Eof@1:32"},
        {"String Decimal model bytes strings",
         "Ident(\"String\")@1:1 Ident(\"Decimal\")@1:8 Ident(\"model\")@1:16 Ident(\"bytes\")@1:22 "
         "Ident(\"strings\")@1:28 Eof@1:35"},
        {"é_1 _x", "Ident(\"é_1\")@1:1 Ident(\"_x\")@1:5 Eof@1:7"},
        {"\"a\\\"b\\\\c\\nd\\re\\tf\"", "Str(\"a\\\"b\\\\c\\nd\\re\\tf\")@1:1 Eof@1:19"},
        {"é: u32", "Ident(\"é\")@1:1 Colon@1:2 TypeU32@1:4 Eof@1:7"},
        {"u32 u64 i32 i64 f64 bool uuid timestamp json",
         "TypeU32@1:1 TypeU64@1:5 TypeI32@1:9 TypeI64@1:13 TypeF64@1:17 TypeBool@1:21 TypeUuid@1:26 "
         "TypeTimestamp@1:31 TypeJson@1:41 Eof@1:45"},
        {"+&^:{}[]*?!@(),;/><",
         "Plus@1:1 Ampersand@1:2 Caret@1:3 Colon@1:4 LBrace@1:5 RBrace@1:6 LBracket@1:7 RBracket@1:8 "
         "Asterisk@1:9 Question@1:10 Bang@1:11 At@1:12 LParen@1:13 RParen@1:14 Comma@1:15 Semicolon@1:16 "
         "Slash@1:17 Gt@1:18 Lt@1:19 Eof@1:20"},
        {"x // a\n// b", "Ident(\"x\")@1:1 Newline@1:7 Eof@2:5"},
    };
    // EXPECT rather than ASSERT, so one wrong stream does not hide the results of the cases after
    // it.
    for (const auto& c : cases) EXPECT_EQ(stream(c.source), c.expected) << "source: " << c.source;
}

TEST(Lexer, ErrorMessages) {
    struct Case {
        std::string source;
        std::string message;
    };
    // The position depends on the kind of error. An unexpected character is reported where it
    // stands, an unterminated string at its opening quote, and a bad escape at the letter after
    // the backslash. A number out of range is reported just past its last digit:
    // 9223372036854775808 fills columns 1 to 19 and the message says 20. A backslash as the last
    // character counts as an unterminated string, not as a bad escape. The source with a NUL
    // passes its length explicitly, because the string constructor would otherwise stop at that
    // byte.
    const std::vector<Case> cases = {
        {"- 5", "Unexpected character '-' at line 1, column 1"},
        {"ab.", "Unexpected character '.' at line 1, column 3"},
        {"1.", "Unexpected character '.' at line 1, column 2"},
        {"x\n  #", "Unexpected character '#' at line 2, column 3"},
        {"a = b", "Unexpected character '=' at line 1, column 3"},
        // Invisible characters are shown escaped, a byte-order mark also named.
        {"\f", "Unexpected character '\\u{c}' at line 1, column 1"},
        {"\v", "Unexpected character '\\u{b}' at line 1, column 1"},
        {std::string("a\0", 2), "Unexpected character '\\u{0}' at line 1, column 2"},
        {"\xEF\xBB\xBFM", "Unexpected character '\\u{feff}' (a byte-order mark; save the file without one) at line 1, "
                            "column 1"},
        {"a\u00a0b", "Unexpected character '\u00a0' at line 1, column 2"},
        {"€", "Unexpected character '€' at line 1, column 1"},
        {"'x'", "Unexpected character ''' at line 1, column 1"},
        {"\\", "Unexpected character '\\' at line 1, column 1"},
        {"x \"abc", "Unterminated string literal starting at line 1, column 3"},
        {"\"abc\\", "Unterminated string literal starting at line 1, column 1"},
        {"\"ab\ncd\"", "Unterminated string literal starting at line 1, column 1 (newline before closing quote)"},
        {"\"a\\u00e9\"", "Invalid escape sequence '\\u' in string literal at line 1, column 4"},
        {"9223372036854775808",
         "Numeric literal '9223372036854775808' is out of range at line 1, column 20: number too large to fit in "
         "target type"},
        {"x -9223372036854775809 y",
         "Numeric literal '-9223372036854775809' is out of range at line 1, column 23: number too small to fit in "
         "target type"},
    };
    for (const auto& c : cases) {
        Lexer lexer(c.source);
        auto tokens = lexer.tokenize();
        // The error may only be read when there is no value, so this must stop the test before the
        // next line.
        ASSERT_FALSE(tokens.has_value()) << c.source;
        EXPECT_EQ(tokens.error(), c.message) << "source: " << c.source;
    }
}

TEST(Lexer, EofRepeatsAtTheSamePosition) {
    Lexer lexer("a");
    ASSERT_EQ(lexer.next_token()->kind, TokenKind::Ident);
    for (int i = 0; i < 3; ++i) {
        auto token = lexer.next_token();
        ASSERT_TRUE(token.has_value());
        EXPECT_EQ(token->kind, TokenKind::Eof);
        // These two describe the token returned last. The source is one character long, so Eof is
        // at column 2, and further calls must not move it.
        EXPECT_EQ(lexer.token_line(), 1u);
        EXPECT_EQ(lexer.token_column(), 2u);
    }
}

TEST(Lexer, PlainAndPositionedTokenizationAgree) {
    // Mixes identifiers, markers, a fraction, an escaped string, a negative number and a component
    // path, so that tokens with and without a payload go through all three forms.
    const std::string source = "User {\n  id: +uuid @min(>0.5) @x(\"s\\n\", -3)\n  card: tsx://a/b\n}\n";
    auto plain = Lexer(source).tokenize();
    auto positioned = Lexer(source).tokenize_with_pos();
    ASSERT_TRUE(plain && positioned);
    auto compact = Lexer(source).tokenize_list();
    ASSERT_TRUE(plain && positioned && compact);
    // Equal sizes must hold before the loop, which uses one index for all three results.
    ASSERT_EQ(plain->size(), positioned->size());
    ASSERT_EQ(plain->size(), compact->size());
    for (size_t i = 0; i < plain->size(); ++i) {
        EXPECT_EQ((*plain)[i], (*positioned)[i].token);
        // The compact list hands out tokens, lines and columns by index. The debug text is
        // compared as well as the token, so the payload must also print alike.
        EXPECT_EQ(compact->token(i), (*plain)[i]);
        EXPECT_EQ(compact->token(i).debug_text(), (*plain)[i].debug_text());
        EXPECT_EQ(compact->line(i), (*positioned)[i].line);
        EXPECT_EQ(compact->column(i), (*positioned)[i].column);
    }
}

TEST(Lexer, InvalidUtf8IsAnUnexpectedCharacterNotACrash) {
    // The byte 0xff never occurs in valid UTF-8. It is reported as the replacement character
    // U+FFFD and takes one column, the fourth here.
    auto tokens = Lexer(std::string("ab \xff")).tokenize();
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error(), "Unexpected character '\uFFFD' at line 1, column 4");
}

TEST(Token, EqualityComparesPayloads) {
    EXPECT_EQ(Token::ident("id"), Token::ident("id"));
    EXPECT_NE(Token::ident("id"), Token::ident("ID"));
    EXPECT_EQ(Token::num(5), Token::num(5));
    EXPECT_NE(Token::num(5), Token::num(6));
    // Both tokens carry the text "a", so only their kind tells them apart.
    EXPECT_NE(Token::str("a"), Token::fractional("a"));
    EXPECT_EQ(Token::bare(TokenKind::Colon), Token::bare(TokenKind::Colon));
}

}  // namespace
