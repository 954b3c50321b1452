/*
 * Runs short pieces of Rust source through `lex` and checks how they are cut into tokens, how each
 * token is classified and where errors are placed. Most tests go through `lex_all`, which reduces
 * the tokens to kind, literal kind and text and drops the end marker, so that counts cover real
 * tokens only. Tests that need a column, the inner flag or an error call `lex` directly. The
 * exhaustive operator test computes its expected answer with a small splitter of its own.
 */
#include <codegen/support/rust_syntax/lexer.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace brintdb::codegen::rust_syntax {
namespace {

// The text is an owned copy, so it outlives a temporary source such as the `"x " + run` used
// below.
struct Lexed {
    TokenKind kind;
    LiteralKind literal;
    std::string text;
};

// A lexing error is recorded as a test failure and yields an empty list. The check is an `EXPECT`
// because GoogleTest's `ASSERT` macros work only in functions that return void.
std::vector<Lexed> lex_all(std::string_view src) {
    auto tokens = lex(src);
    EXPECT_TRUE(tokens.has_value()) << (tokens ? "" : tokens.error().message());
    std::vector<Lexed> out;
    if (!tokens) return out;
    for (const Token& t : *tokens) {
        if (t.kind == TokenKind::Eof) break;
        out.push_back({t.kind, t.literal, std::string(t.text)});
    }
    return out;
}

TEST(RustLexer, SplitsOneTokenPerLiteralForm) {
    struct Case {
        std::string_view src;
        LiteralKind kind;
    };
    // Each source must come back as one token with its text intact, suffix included. The number's
    // form decides its kind, not its suffix: `1f32` has neither point nor exponent and stays an
    // integer, while `3.` is a float.
    const Case cases[] = {
        {"42", LiteralKind::Integer},         {"1_000_u64", LiteralKind::Integer},
        {"0xFF_u8", LiteralKind::Integer},    {"0o17", LiteralKind::Integer},
        {"0b1010_1010i32", LiteralKind::Integer}, {"1.5", LiteralKind::Float},
        {"1e10", LiteralKind::Float},         {"2.5E-3_f64", LiteralKind::Float},
        {"1f32", LiteralKind::Integer},       {"3.", LiteralKind::Float},
        {"'a'", LiteralKind::Char},           {"'\\u{1F600}'", LiteralKind::Char},
        {"'\\''", LiteralKind::Char},         {"'é'", LiteralKind::Char},
        {"b'\\xff'", LiteralKind::Byte},      {"\"s\\n\\\"\"", LiteralKind::Str},
        {"\"a \\\n   b\"", LiteralKind::Str}, {"b\"bytes\\x00\"", LiteralKind::ByteStr},
        {"c\"cstr\"", LiteralKind::CStr},     {"r\"raw\\\"", LiteralKind::RawStr},
        {"r#\"has \"quotes\"\"#", LiteralKind::RawStr}, {"br##\"x\"#y\"##", LiteralKind::RawByteStr},
        {"cr\"raw c\"", LiteralKind::RawCStr}, {"\"suffixed\"sfx", LiteralKind::Str},
    };
    for (const auto& c : cases) {
        auto toks = lex_all(c.src);
        ASSERT_EQ(toks.size(), 1u) << c.src;
        EXPECT_EQ(toks[0].kind, TokenKind::Literal) << c.src;
        EXPECT_EQ(toks[0].literal, c.kind) << c.src;
        EXPECT_EQ(toks[0].text, c.src);
    }
}

TEST(RustLexer, TellsLifetimesFromChars) {
    // A closing quote right after the character makes the difference: `'b'` is a literal, whereas
    // `'a` and `'_` are lifetimes.
    auto toks = lex_all("'a 'static 'r#raw 'b' '_");
    ASSERT_EQ(toks.size(), 5u);
    EXPECT_EQ(toks[0].kind, TokenKind::Lifetime);
    EXPECT_EQ(toks[1].kind, TokenKind::Lifetime);
    EXPECT_EQ(toks[2].kind, TokenKind::Lifetime);
    EXPECT_EQ(toks[3].kind, TokenKind::Literal);
    EXPECT_EQ(toks[4].kind, TokenKind::Lifetime);
}

TEST(RustLexer, TakesTheLongestOperator) {
    std::vector<std::string> want = {"<<=", ">>=", "...", "..=", "::", "->", "=>", "==", "!=", "<=", ">=", "&&", "||",
                                     "+=", "-=", "*=", "/=", "%=", "^=", "&=", "|=", "<<", ">>", "..", "#", "$", "?", "~", "@"};
    std::string src;
    // The space after each operator keeps neighbours from being read together.
    for (auto& w : want) src += w + " ";
    auto toks = lex_all(src);
    ASSERT_EQ(toks.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(toks[i].text, want[i]);
}

// Every run of up to three operator characters splits, from the left, into
// the longest operators Rust has.
TEST(RustLexer, SplitsEveryRunOfOperatorCharactersIntoTheLongestOperators) {
    const std::set<std::string> operators = {
        "<<=", ">>=", "...", "..=", "::", "->", "=>", "<-", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=",
        "%=",  "^=",  "&=",  "|=",  "<<", ">>", "..", ";",  ",",  ".",  "(",  ")",  "{",  "}",  "[",  "]",  "@",  "#",
        "~",   "?",   ":",   "$",   "=",  "!",  "<",  ">",  "-",  "&",  "|",  "+",  "*",  "/",  "^",  "%"};
    // The space at the end of the set lets the three loops also produce shorter runs and operators
    // with gaps between them. With 28 characters there are 28 * 28 * 28 = 21952 combinations.
    const std::string chars = ";,.(){}[]@#~?:$=!<>-&|+*/^% ";
    for (char a : chars)
        for (char b : chars)
            for (char c : chars) {
                const std::string run{a, b, c};
                // These pairs open a comment, so the operator rule does not apply to them.
                if (run.find("//") != std::string::npos || run.find("/*") != std::string::npos) continue;
                std::vector<std::string> want;
                for (std::size_t at = 0; at < run.size();) {
                    if (run[at] == ' ') {
                        ++at;
                        continue;
                    }
                    // Starts from the whole remainder and shortens it until it is a known
                    // operator: `<<-` fails at three characters and gives `<<`, then `-`. The loop
                    // ends at length 1 at the latest, because every character of `chars` except
                    // the space is itself in `operators`. A new character has to be added to both.
                    std::size_t len = run.size() - at;
                    while (!operators.contains(run.substr(at, len))) --len;
                    want.push_back(run.substr(at, len));
                    at += len;
                }
                std::vector<std::string> got;
                // In Rust a `#!` at the very start of a file can begin a shebang line. The leading
                // `x` keeps the run away from that position, and its token is removed again below.
                for (const auto& token : lex_all("x " + run)) got.push_back(token.text);
                // Erasing the first element of an empty vector is undefined, so this has to stop
                // the test first.
                ASSERT_FALSE(got.empty()) << run;
                got.erase(got.begin());
                ASSERT_EQ(got, want) << "run `" << run << "`";
            }
}

TEST(RustLexer, KeepsDocCommentsAndDropsPlainOnes) {
    auto toks = lex_all("// plain\n/// outer\n//! inner\n//// four slashes\n/* block /* nested */ */ /** doc */ /*! idoc */ x");
    ASSERT_EQ(toks.size(), 5u);
    EXPECT_EQ(toks[0].text, "/// outer");
    EXPECT_EQ(toks[1].text, "//! inner");
    EXPECT_EQ(toks[2].text, "/** doc */");
    EXPECT_EQ(toks[3].text, "/*! idoc */");
    EXPECT_EQ(toks[4].text, "x");
    auto tokens = lex("/// x\n//! y");
    ASSERT_TRUE(tokens);
    EXPECT_FALSE((*tokens)[0].inner);
    EXPECT_TRUE((*tokens)[1].inner);
    // Only the `///` marker is removed; the space after it belongs to the body.
    EXPECT_EQ(doc_comment_body((*tokens)[0]), " x");
}

// After a field dot, `0.1` must be read as two indices, which gives the five tokens `t`, `.`, `0`,
// `.`, `1`.
TEST(RustLexer, FieldAccessOnTupleIndexIsNotAFloat) {
    auto toks = lex_all("t.0.1");
    ASSERT_EQ(toks.size(), 5u);
    EXPECT_EQ(toks[2].text, "0");
    EXPECT_EQ(toks[4].text, "1");
    // A dot after a digit does not make a float when another dot or a name follows, so `1..2` is a
    // range and `1.max(2)` starts with the integer `1`.
    auto range = lex_all("1..2");
    ASSERT_EQ(range.size(), 3u);
    EXPECT_EQ(range[1].text, "..");
    auto method = lex_all("1.max(2)");
    EXPECT_EQ(method[0].text, "1");
}

// The `r#` prefix stays in the text, and a lone `_` is classed as an identifier too.
TEST(RustLexer, IdentifiersIncludeRawAndUnicode) {
    auto toks = lex_all("r#type r#match café _x _");
    ASSERT_EQ(toks.size(), 5u);
    EXPECT_EQ(toks[0].text, "r#type");
    EXPECT_EQ(toks[2].text, "café");
    for (auto& t : toks) EXPECT_EQ(t.kind, TokenKind::Ident);
}

TEST(RustLexer, ReportsPositionOfBadInput) {
    struct Case {
        std::string_view src;
        std::uint32_t line, column;
        std::string_view what;
    };
    // Lines and columns count from 1. An unterminated literal or comment is reported where it
    // opens, while a bad digit or character is reported at itself: in `0b102` the `2` is at column
    // 5.
    const Case cases[] = {
        {"let s = \"open", 1, 9, "unterminated double quote string"},
        {"a\n  /* never closed", 2, 3, "unterminated block comment"},
        {"x = '\\q';", 1, 6, "unknown character escape"},
        {"r#\"raw", 1, 1, "unterminated raw string"},
        {"0b102", 1, 5, "invalid digit for a base 2 literal"},
        {"1e+", 1, 2, "expected at least one digit in exponent"},
        {"let €;", 1, 5, "unknown start of token: `€`"},
        {"r#self", 1, 1, "`self` cannot be a raw identifier"},
        {"b\"é\"", 1, 3, "non-ASCII character in byte string literal"},
        {"'ab'", 1, 1, "character literal may only contain one codepoint"},
        {"\xff", 1, 1, "invalid UTF-8 in source text"},
    };
    for (const auto& c : cases) {
        auto r = lex(c.src);
        ASSERT_FALSE(r.has_value()) << c.src;
        EXPECT_EQ(r.error().line, c.line) << c.src;
        EXPECT_EQ(r.error().column, c.column) << c.src;
        EXPECT_EQ(r.error().what, c.what) << c.src;
    }
}

TEST(RustLexer, ColumnsCountCharactersNotBytes) {
    auto tokens = lex("\"éé\" x");
    ASSERT_TRUE(tokens);
    // Each `é` takes two bytes in UTF-8. Counted in characters `x` is at column 6; counted in
    // bytes it would be at 8.
    EXPECT_EQ((*tokens)[1].column, 6u);
}

}  // namespace
}  // namespace brintdb::codegen::rust_syntax
