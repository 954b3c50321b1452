/*
 * Parses small Rust sources with `parse_file` and checks either the exact tree, mere acceptance,
 * or the exact error with its position. The tree tests use `expr_tree`, which wraps an expression
 * in a function, walks down to it and dumps it with each node in parentheses behind its kind and
 * each token bare. The last tests put the parser under load with deep nesting and very long
 * operator chains. No test depends on another, as each parses its own text.
 */
#include <codegen/support/rust_syntax/parser.hpp>

#include <gtest/gtest.h>

#include <string>

namespace brintdb::codegen::rust_syntax {
namespace {

// The tree of the expression in `fn f() { <expr> }`, as an S-expression.
std::string expr_tree(const std::string& expr) {
    // A parse error is returned as text instead of failing here, so the caller's comparison shows
    // the message next to the expected tree.
    auto tree = parse_file("fn f() { " + expr + " }");
    if (!tree) return "error: " + tree.error().message();
    // File > Fn > Block > ExprStmt > expression
    const SyntaxTree& t = *tree;
    // Children are reached by position and include punctuation and keywords, so a change in the
    // order in which the parser stores them breaks this walk.
    std::uint32_t fn = t.children_of(t.root)[0].index();
    auto fn_kids = t.children_of(fn);
    // The body is the function's last child, after its keyword, name and parameters.
    std::uint32_t block = fn_kids[fn_kids.size() - 1].index();
    // Child 0 of a block is its `{`, so the first statement is child 1. Any later statements are
    // ignored.
    std::uint32_t stmt = t.children_of(block)[1].index();
    return t.dump(t.children_of(stmt)[0].index());
}

TEST(RustParser, ExpressionPrecedence) {
    struct Case {
        std::string expr;
        std::string tree;
    };
    // The nesting shows what binds tighter. `a & b == c` groups as `(a & b) == c`, the reverse of
    // C, and `1 << 2 + 3` shifts by the sum. Assignment groups to the right and subtraction to the
    // left. In `t.0.1` the two indices become two nested field accesses.
    const Case cases[] = {
        {"a + b * c", "(Binary (PathExpr (Path (PathSeg a))) + (Binary (PathExpr (Path (PathSeg b))) * (PathExpr (Path (PathSeg c)))))"},
        {"a - b - c", "(Binary (Binary (PathExpr (Path (PathSeg a))) - (PathExpr (Path (PathSeg b)))) - (PathExpr (Path (PathSeg c))))"},
        {"a = b = c", "(Assign (PathExpr (Path (PathSeg a))) = (Assign (PathExpr (Path (PathSeg b))) = (PathExpr (Path (PathSeg c)))))"},
        {"-x as u8", "(Cast (Unary - (PathExpr (Path (PathSeg x)))) as (PathType (Path (PathSeg u8))))"},
        {"a || b && c", "(Binary (PathExpr (Path (PathSeg a))) || (Binary (PathExpr (Path (PathSeg b))) && (PathExpr (Path (PathSeg c)))))"},
        {"a..b + 1", "(Range (PathExpr (Path (PathSeg a))) .. (Binary (PathExpr (Path (PathSeg b))) + (Lit 1)))"},
        {"x?.y.await", "(Await (FieldExpr (Try (PathExpr (Path (PathSeg x))) ?) . y) . await)"},
        {"&mut *p", "(RefExpr & mut (Unary * (PathExpr (Path (PathSeg p)))))"},
        {"a & b == c", "(Binary (Binary (PathExpr (Path (PathSeg a))) & (PathExpr (Path (PathSeg b)))) == (PathExpr (Path (PathSeg c))))"},
        {"1 << 2 + 3", "(Binary (Lit 1) << (Binary (Lit 2) + (Lit 3)))"},
        {"v.iter::<u8>()", "(MethodCall (PathExpr (Path (PathSeg v))) . iter :: (GenericArgs < (GenericArg (PathType (Path (PathSeg u8)))) >) (Args ( )))"},
        {"|x| x + 1", "(Closure (ClosureParams | (Param (IdentPat x)) |) (Binary (PathExpr (Path (PathSeg x))) + (Lit 1)))"},
        {"t.0.1", "(FieldExpr (FieldExpr (PathExpr (Path (PathSeg t))) . 0) . 1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(expr_tree(c.expr), c.tree) << c.expr;
}

// After `==` in a condition, `S {` could start a struct literal. The brace has to open the body
// there, while the same form outside a condition is a literal.
TEST(RustParser, IfConditionBraceIsTheBlockNotAStructLiteral) {
    EXPECT_EQ(expr_tree("if x == S {}"),
              "(If if (Binary (PathExpr (Path (PathSeg x))) == (PathExpr (Path (PathSeg S)))) (Block { }))");
    EXPECT_EQ(expr_tree("S { a: 1 }"), "(StructLit (Path (PathSeg S)) (Args { (FieldInit a : (Lit 1)) }))");
}

// The value matched by `let` ends before `&&`. The `let` condition therefore covers only `Some(x)
// = a` and becomes the left operand of the `&&`, with `b` on the right.
TEST(RustParser, LetChainsBindTighterThanAnd) {
    EXPECT_EQ(expr_tree("if let Some(x) = a && b {}"),
              "(If if (Binary (LetCond let (TupleStructPat (Path (PathSeg Some)) ( (IdentPat x) )) = (PathExpr (Path "
              "(PathSeg a)))) && (PathExpr (Path (PathSeg b)))) (Block { }))");
}

TEST(RustParser, SplitsGluedClosingAngles) {
    // The lexer takes the longest operator, so closing angles arrive joined as `>>` or, before the
    // `=` of the `let`, as `>=`. The parser has to take one `>` off such a token and leave the
    // rest for what follows.
    auto tree = parse_file("type A = Vec<Vec<Option<u8>>>; fn f() -> Vec<Vec<u8>>{ let x: Vec<u8>= vec![]; x }");
    ASSERT_TRUE(tree) << tree.error().message();
}

TEST(RustParser, AcceptsEveryCorpusConstructInIsolation) {
    // Only acceptance is checked, not the shape of the tree. Several entries hinge on context:
    // `union` is both an item keyword and an ordinary name, `match x {}` ends its statement so
    // that `(a, b) = (1, 2)` starts a new one, and an `if` on the right of an assignment can be
    // the left operand of `+`.
    const char* sources[] = {
        "pub(crate) struct S<'a, T: 'a + ?Sized, const N: usize = 3>(&'a T, [u8; N]) where T: Send;",
        "impl<T> !Send for S<T> {}",
        "trait T { type A: Clone where Self: Sized; fn f(&self) -> impl Sized + use<'_, Self>; }",
        "fn f(_: u8, (a, b): (u8, u8), mut c: u8, S { x, .. }: S) {}",
        "fn f() { let f: fn(u8) -> u8 = |x| x; let g: &dyn for<'a> Fn(&'a u8) -> &'a u8 = &|x| x; }",
        "fn f() { match x { A | B if c => {} C { d: 1, .. } => (), ref mut e @ 1..=9 => {}, _ => return } }",
        "extern \"C\" { fn printf(fmt: *const u8, ...) -> i32; }",
        "macro_rules! m { () => {}; ($($t:tt)*) => { $($t)* } }",
        "fn f() { m! { a b c } m!(x); let _ = m![1; 2]; }",
        "#[cfg(test)] mod tests { use super::*; #[test] fn t() { assert!(true); } }",
        "fn f() -> Result<(), E> { async move { x.await? }; Ok(()) }",
        "static S: &[&str] = &[\"a\", \"b\"];",
        "fn f() { let x = loop { break 1 }; let y = 'a: { break 'a 2 }; }",
        "fn f() { if a { } else if b { } else { } }",
        "fn f() { x = if a { 1 } else { 2 } + 3; }",
        "fn f() { match x {} (a, b) = (1, 2); }",
        "union U { a: u8 } fn union() { let union = 1; }",
        "fn f() { let _ = <T as Tr<U>>::f::<u8>(); let _ = <[u8]>::len(&[]); }",
        "#![no_std]\n//! docs\n",
        "fn f() -> u8 { #[allow(unused)] let x = 1; #[rustfmt::skip] x }",
        "fn f() { g(#[cfg(x)] &a, #[cfg(y)] -b); }",
        "const L: usize = core::mem::size_of::<<R as S>::Seed>(); type T = Vec<<R as S>::Seed>;",
        "impl Display for dyn Expected + '_ {}",
        "fn f() { let s = match x { 0 => { 1 }.to_string(), _ => String::new() }; }",
    };
    for (const char* src : sources) {
        auto tree = parse_file(src);
        EXPECT_TRUE(tree.has_value()) << src << "\n  " << (tree ? "" : tree.error().message());
    }
}

// Malformed inputs rustc's parser refuses, with where the error is reported.
TEST(RustParser, RefusesMalformedInputAtItsPosition) {
    struct Case {
        std::string src;
        std::uint32_t line, column;
        std::string message;
    };
    // An unexpected token is reported where it starts, and an unclosed delimiter where it was
    // opened. When the input runs out, the position is one past the last character: `use a::b` has
    // eight, so the error is at column 9. In `a < b < c` it is the second `<` that is refused.
    const Case cases[] = {
        {"fn f() {\n    let x = 1;\n", 1, 8, "unclosed delimiter `{`"},
        {"fn f() { (1, 2]; }", 1, 15, "mismatched closing delimiter: `]` (the `(` on line 1, column 10 is not closed)"},
        {"fn f() {} }", 1, 11, "unexpected closing delimiter: `}`"},
        {"pub struct S { pub type: u32 }", 1, 20, "expected identifier, found keyword `type`"},
        {"fn match() {}", 1, 4, "expected identifier, found keyword `match`"},
        {"enum E { Self }", 1, 10, "expected identifier, found keyword `Self`"},
        {"fn f() { let fn = 1; }", 1, 14, "expected pattern, found keyword `fn`"},
        {"fn f() { let x = 1\n    let y = 2; }", 2, 5, "expected `;`, found keyword `let`"},
        {"fn f() { a b }", 1, 12, "expected `;`, found `b`"},
        {"struct S { a: u32 b: u32 }", 1, 19, "expected `}`, found `b`"},
        {"use a::b", 1, 9, "expected `;`, found end of file"},
        {"fn f() { x.match }", 1, 12, "expected identifier, found keyword `match`"},
        {"const X: u32 = ;", 1, 16, "expected expression, found `;`"},
        {"fn f() { let x = let y = 1; }", 1, 18, "expected expression, found `let` statement"},
        {"fn f() { a < b < c; }", 1, 16, "comparison operators cannot be chained; use parentheses"},
        {"fn f() { match x { A => 1 B => 2 } }", 1, 27, "expected `,`, found `B`"},
        {"impl S { struct X; }", 1, 10, "expected associated item, found keyword `struct`"},
        {"fn f() -> { }", 1, 11, "expected type, found `{`"},
        {"@", 1, 1, "expected item, found `@`"},
        {"type T = Box<Send + Sync>;", 1, 19, "expected `dyn` before a trait object type with `+` bounds"},
        {"fn f(x: u32 { }", 1, 5, "unclosed delimiter `(`"},
    };
    for (const auto& c : cases) {
        auto tree = parse_file(c.src);
        ASSERT_FALSE(tree.has_value()) << c.src;
        // The whole message is compared, including the line and column prefix that the parser puts
        // in front of the reason.
        EXPECT_EQ(tree.error().message(), "line " + std::to_string(c.line) + ", column " + std::to_string(c.column) + ": " + c.message)
            << c.src;
    }
}

TEST(RustParser, ABlockLikeArmBodyEndsTheArm) {
    // `{}` then `(1)` is the next arm, not a call.
    auto tree = parse_file("fn f() { match x { 0 => {} (1) => {} _ => {} } }");
    ASSERT_TRUE(tree) << tree.error().message();
    // Searches the dump for a second arm whose pattern is `(1)`. Had the parentheses been taken as
    // call arguments, no such pattern would appear.
    EXPECT_NE(tree->dump().find("(MatchArm (ParenPat ( (LitPat 1) )) => (BlockExpr (Block { })))"), std::string::npos)
        << tree->dump();
}

TEST(RustParser, DeepNestingIsAnErrorNotACrash) {
    // The parentheses are balanced, so depth is the only reason to refuse this input.
    std::string deep = "fn f() { " + std::string(5000, '(') + "1" + std::string(5000, ')') + "; }";
    auto tree = parse_file(deep);
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().what, "nesting too deep");
    // Types nest as well, here as references to references, and need the same protection as
    // expressions. Only the refusal is checked, not its wording.
    std::string types = "type T = " + std::string(3000, '&') + "u8;";
    EXPECT_FALSE(parse_file(types).has_value());
}

// Counterpart to the nesting test: `+` groups to the left, so 20000 of them make a very deep tree
// from flat source. The chain must still parse, which means its length may not count towards the
// limit that stops 5000 parentheses.
TEST(RustParser, LongOperatorChainsParse) {
    std::string chain = "const X: u64 = 1";
    for (int i = 0; i < 20000; ++i) chain += " + 1";
    chain += ";";
    EXPECT_TRUE(parse_file(chain).has_value());
}

}  // namespace
}  // namespace brintdb::codegen::rust_syntax
