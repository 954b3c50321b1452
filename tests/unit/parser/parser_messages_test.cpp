// Every syntax message of the parser, with the position at which the
// recovering parse records it (the start of the failed item or line).
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace {

using brintdb::parser::Parser;
using parser_test::all_displays;
using parser_test::model_with;
using parser_test::recover;

// The message must come out of both parses. Line and column are checked on the recovering parse
// only, as the strict one returns bare text.
struct MessageCase {
    std::string source;
    std::string message;
    uint64_t line;
    uint64_t column;
};

TEST(ParserMessages, EverySyntaxErrorWithItsPosition) {
    // A diagnostic points at the start of the failed item, not at the offending token: a bad type
    // in a model field is reported at 3:3, where the field begins, and a broken enum at its
    // keyword. A struct without fields is reported at its name, 1:8. When a field is already
    // complete, the leftover token starts a new item: in "author: *User?" the field ends after
    // User, so the error is at the question mark, 3:16. Messages that contain a position of their
    // own name the type instead: for string(0) the text says column 9 while the diagnostic says 3.
    const std::vector<MessageCase> cases = {
        // Declarations.
        {"M {\n  id uuid\n}\n", "Expected Colon, found TypeUuid", 2, 3},
        {"enum 5 { A }\n", "Expected enum name, found Number(5)", 1, 1},
        {"enum Status { Active 5 }\n", "Expected enum variant name in enum 'Status', found Number(5)", 1, 1},
        {"enum Status { }\n", "Enum 'Status' has no variants", 1, 1},
        {"enum Status {\n  Active\n", "Expected RBrace, found Eof", 1, 1},
        {"struct { x: u32 }\n", "Expected struct name, found LBrace", 1, 1},
        {"struct Point { }\n", "Struct 'Point' has no fields", 1, 8},
        {"@index(a, b)\n", "Expected model name, found At", 1, 1},
        {"Empty {\n}\n", "Model 'Empty' has no fields", 1, 1},
        {"M Other {\n  id: +uuid\n}\n", "Expected LBrace, found Ident(\"Other\")", 1, 1},
        // Field lines.
        {"M {\n  id: +uuid, name: string\n}\n", "Expected field name, found Comma", 2, 12},
        {model_with("author: *User?"), "Expected field name, found Question", 3, 16},
        {"struct P {\n  @index(a, b)\n}\n", "Expected field name, found At", 2, 3},
        {model_with("author: *5"), "Expected model name after '*', found Number(5)", 3, 3},
        {model_with("x: 5"), "Expected type, found Number(5)", 3, 3},
        {model_with("x: [bytes 2]"), "Expected ';' or ']' after type name, found Number(2)", 3, 3},
        {model_with("b: bytes(x)"), "Expected size after 'bytes(', found Ident(\"x\")", 3, 3},
        {model_with("b: char()"), "Expected size after 'char(', found RParen", 3, 3},
        {model_with("b: bytes(4"), "Expected RParen, found Newline", 3, 3},
        {model_with("s: string(x)"), "Expected a character count after 'string(', found Ident(\"x\")", 3, 3},
        {model_with("code: string(0)"),
         "Inline string width must be between 1 and 255 characters, found 0 at line 3, column 9. For an unbounded "
         "value use bare `string`.",
         3, 3},
        {model_with("code: string(256)"),
         "Inline string width must be between 1 and 255 characters, found 256 at line 3, column 9. For an unbounded "
         "value use bare `string`.",
         3, 3},
        {model_with("code: string(10 x)"), "Expected RParen, found Ident(\"x\")", 3, 3},
        {model_with("at: timestamp(ns)"),
         "Unknown timestamp precision `ns` at line 3, column 7. The precisions are `s`, `ms` and `us`; a bare "
         "`timestamp` means `timestamp(ms)`. Nanoseconds are not offerable — the on-disk unit is microseconds.",
         3, 3},
        {model_with("at: timestamp(5)"),
         "Unknown timestamp precision `Number(5)` at line 3, column 7. The precisions are `s`, `ms` and `us`; a bare "
         "`timestamp` means `timestamp(ms)`. Nanoseconds are not offerable — the on-disk unit is microseconds.",
         3, 3},
        {model_with("tags: [string]"), "Expected Semicolon, found RBracket", 3, 3},
        {model_with("keys: [bytes(16); x]"), "Expected array count, found Ident(\"x\")", 3, 3},
        {model_with("dims: [f64; x]"), "Expected array count, found Ident(\"x\")", 3, 3},
        {model_with("dims: [f64; 3 x]"), "Expected RBracket, found Ident(\"x\")", 3, 3},
        {model_with("slots: [Slot; x]"), "Expected array count after ';', found Ident(\"x\")", 3, 3},
        {model_with("slots: [Slot x]"), "Expected ';' or ']' after type name, found Ident(\"x\")", 3, 3},
        {model_with("m: ?5"), "Expected model name or primitive type after '?', found Number(5)", 3, 3},
        {model_with("c: tsx:/a"), "Expected Slash, found Ident(\"a\")", 3, 3},
        {model_with("c: tsx://a/"), "Expected path component (identifier), found Newline", 3, 3},
        {model_with("c: api://5"), "Expected path component (identifier), found Number(5)", 3, 3},
        {model_with("n: +i32"),
         "Auto-generate symbol '+' cannot be used with type I32. Only u32, u64, uuid, and timestamp support "
         "auto-generation",
         3, 3},
        {model_with("n: +u32?"),
         "Auto-generate symbol '+' cannot be used with type Nullable(U32). Only u32, u64, uuid, and timestamp "
         "support auto-generation",
         3, 3},
        // Sizes and counts below 1 would wrap when stored unsigned.
        {model_with("b: bytes(0)"), "Size of bytes(N) must be at least 1, found 0 at line 3, column 6", 3, 3},
        {model_with("b: char(-4)"), "Size of char(N) must be at least 1, found -4 at line 3, column 6", 3, 3},
        {model_with("k: [bytes(-1); 2]"), "Size of bytes(N) must be at least 1, found -1 at line 3, column 7", 3, 3},
        {model_with("d: [f64; 0]"), "Array length must be at least 1, found 0 at line 3, column 6", 3, 3},
        {model_with("d: [Slot; -3]"), "Array length must be at least 1, found -3 at line 3, column 6", 3, 3},
        {model_with("k: [bytes(4); -2]"), "Array length must be at least 1, found -2 at line 3, column 6", 3, 3},
        // Constraints.
        {model_with("n: u32 @5"), "Expected constraint name after '@', found Number(5)", 3, 3},
        {model_with("n: u32 @min()"), "Expected constraint parameter, found RParen", 3, 3},
        {model_with("n: u32 @x(a: *)"), "Expected a value after 'a:' in constraint parameters, found Asterisk", 3, 3},
        {model_with("n: u32 @min(>x)"), "Expected a number after '>' in constraint parameters, found Ident(\"x\")", 3,
         3},
        {model_with("n: u32 @max(<\"1\")"), "Expected a number after '<' in constraint parameters, found Str(\"1\")",
         3, 3},
        {model_with("n: u32 @min(1 2)"), "Expected ',' or ')' in constraint parameters, found Number(2)", 3, 3},
        {model_with("s: string @length(3, max: 64)"),
         "@length takes either positional numbers or named arguments, not both — write `@length(min: a, max: b)`", 3,
         3},
        {model_with("s: string @length(mn: 3)"),
         "Unknown @length argument `mn` — the accepted names are `min` and `max`, as in `@length(min: 3, max: 64)`",
         3, 3},
        {model_with("s: string @length(min: 2.5)"),
         "@length argument `min` must be a number, as in `@length(min: 20)`", 3, 3},
        {model_with("s: string @length(min: 3, min: 4)"), "duplicate @length argument `min`", 3, 3},
        {model_with("s: string @length(min: 10, max: 5)"),
         "@length min (10) is greater than max (5) — no value can satisfy it", 3, 3},
        {model_with("s: string @relations(*)"), "@relations directive can only be used with component fields", 3, 3},
        {model_with("c: tsx://a @relations"), "@relations directive requires parameters", 3, 3},
        {model_with("c: tsx://a @relations(5)"), "@relations parameter must be a field name or *", 3, 3},
        {model_with("c: tsx://a @relations(a, 5)"), "@relations parameters must be field names", 3, 3},
        // Model directives.
        {model_with("@5"), "Expected directive name after '@', found Number(5)", 3, 3},
        {model_with("@index(5, a)"), "Expected field name in @index directive, found Number(5)", 3, 3},
        {model_with("@index(a b)"), "Expected ',' or ')' in @index directive, found Ident(\"b\")", 3, 3},
        {model_with("@index(a,\n b)"), "Expected field name in @index directive, found Newline", 3, 3},
        {model_with("@index(id)"), "Composite index must include at least 2 fields", 3, 3},
        {model_with("@index id"), "Expected LParen, found Ident(\"id\")", 3, 3},
        {model_with("@projection summary(id)"), "Expected LParen, found Ident(\"summary\")", 3, 3},
        {model_with("@projection(summary)"), "Expected Colon, found RParen", 3, 3},
        {model_with("@projection(5: a)"), "Expected projection name in @projection directive, found Number(5)", 3, 3},
        {model_with("@projection(s: 5)"), "Expected field name in @projection directive, found Number(5)", 3, 3},
        {model_with("@projection(s: a b)"), "Expected ',' or ')' in @projection directive, found Ident(\"b\")", 3, 3},
        {model_with("@archived"), "Unknown model directive: @archived", 3, 3},
    };
    // Some cases show rules that are easy to miss. A newline ends an argument list, so "@index(a,"
    // cannot go on in the next line. Structs take no directives, hence "found At" there. The +
    // marker is judged against the finished type, so +u32? is refused as Nullable(U32) although
    // u32 is allowed. Width limits are inclusive: string(1) is accepted in the grammar test and
    // string(0) fails, as does string(256).
    for (const auto& c : cases) {
        // Adds the source to any failure in this round; the assertions below do not print it
        // themselves.
        SCOPED_TRACE(c.source);
        auto strict = Parser::create(c.source);
        // The sources have to pass the lexer, since a lexer error would show up here and never
        // reach the grammar.
        ASSERT_TRUE(strict) << strict.error();
        auto parsed = strict->parse();
        // The strict parse gives up with a single error, so the message compared next is the whole
        // result.
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.message);

        const auto diagnostics = recover(c.source);
        // Recovery goes on after an error and may record more than one diagnostic, so the expected
        // message is searched for and need not be the first.
        const auto found = std::find_if(diagnostics.begin(), diagnostics.end(),
                                        [&](const auto& d) { return d.message == c.message; });
        // Guards the dereferences below; on failure it lists what was recorded instead. Being an
        // ASSERT, it also ends the loop, so later cases do not run.
        ASSERT_NE(found, diagnostics.end()) << all_displays(diagnostics);
        EXPECT_EQ(found->severity, brintdb::validation::Severity::Error);
        // The position is optional and must be present before it is read.
        ASSERT_TRUE(found->position);
        EXPECT_EQ(found->position->line, c.line);
        EXPECT_EQ(found->position->column, c.column);
    }
}

// Warnings, unlike the errors above, leave the parse successful. They point at the part that draws
// them, not at the start of the field.
TEST(ParserMessages, ParserWarnings) {
    struct WarningCase {
        std::string source;
        std::string message;
        std::string suggestion;
        uint64_t line;
        uint64_t column;
    };
    // For char(20) that part is the type, at column 9. For @length(5) it is the name after the @
    // sign: the sign is at column 16 and the position says 17. The suggestion holds just the
    // replacement text. One positional number in @length demands exactly that length, while max: 5
    // sets an upper limit.
    const std::vector<WarningCase> cases = {
        {model_with("blob: char(20)"),
         "`char(20)` is deprecated and will be removed in the next major version. The type stores raw bytes — there "
         "is no UTF-8 guarantee and no text semantics, unlike SQL's CHAR(N), which is fixed-length text. If this "
         "field holds text, use `string` instead.",
         "bytes(20)", 3, 9},
        {model_with("slug: string @length(5)"),
         "`@length(5)` now means an EXACT length of 5; it previously meant a maximum of 5. Write `@length(max: 5)` to "
         "keep the old meaning, or `@length(5)` deliberately to require exactly 5.",
         "@length(max: 5)", 3, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto strict = Parser::create(c.source);
        auto schema = strict->parse();
        // The schema has to be valid in all other respects, or the warnings would be mixed with an
        // error.
        ASSERT_TRUE(schema) << schema.error();
        // Exactly one, so the deprecated spelling is not reported twice and nothing else in the
        // wrapper model draws a warning.
        ASSERT_EQ(strict->warnings().size(), 1u);
        const auto& warning = strict->warnings()[0];
        EXPECT_EQ(warning.severity, brintdb::validation::Severity::Warning);
        EXPECT_EQ(warning.message, c.message);
        EXPECT_EQ(warning.suggestion, c.suggestion);
        ASSERT_TRUE(warning.position);
        EXPECT_EQ(warning.position->line, c.line);
        EXPECT_EQ(warning.position->column, c.column);

        const auto diagnostics = recover(c.source);
        // The recovering parse has no separate list: warnings go among the diagnostics together
        // with errors, so this one must be the only entry.
        ASSERT_EQ(diagnostics.size(), 1u) << all_displays(diagnostics);
        // Compares the whole diagnostic, so severity, message, suggestion and position must be the
        // same by both routes.
        EXPECT_EQ(diagnostics[0], warning);
    }
}

TEST(ParserMessages, MissingFinalBraceIsReportedAtEof) {
    // The last line has no newline and the brace is missing, so the end of input has to finish the
    // field as well.
    const std::string source = "User {\n  id: +uuid\n  name: string";
    auto parser = Parser::create(source);
    auto result = parser->parse_recover();
    ASSERT_EQ(result.diagnostics.size(), 1u) << all_displays(result.diagnostics);
    EXPECT_EQ(result.diagnostics[0].display(), "Error at line 3, column 15: Expected RBrace, found Eof");
    // The model is kept with both fields, although its closing brace never came; recovery does not
    // discard what was already read.
    ASSERT_EQ(result.schema.models.size(), 1u);
    EXPECT_EQ(result.schema.models[0].fields.size(), 2u);

    auto strict = Parser::create(source);
    // The strict parse gives the same message but no schema.
    EXPECT_EQ(strict->parse().error(), "Expected RBrace, found Eof");
}

}  // namespace
