/*
 * Checks the two ways of filling `$name$` placeholders: a template object holding a set of
 * variables, and a printer that appends successive pieces to one text and also accepts callbacks
 * as values. Both carry the indentation of the placeholder's line over to the later lines of a
 * value. Failures come back as error values from the rendering calls or as exceptions from the
 * throwing forms, and a wrapper at the generator's entry turns those exceptions back into error
 * values.
 */
#include <codegen/support/template/template.hpp>

#include <gtest/gtest.h>

namespace brintdb::codegen::support {
namespace {

TEST(Template, SubstitutesNamedVariables) {
    Template t{{"model", "User"}, {"ty", "u64"}};
    // The closing dollar ends the name, so `$model$Id` joins the value and the literal `Id` into
    // `UserId` with no separator.
    auto out = t.render("pub struct $model$Id($ty$);\nimpl $model$ {}");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "pub struct UserId(u64);\nimpl User {}");
}

TEST(Template, MultiLineValuesKeepTheInsertionIndent) {
    Template t;
    // The value spans three lines. The third gets the four spaces that stand before `$fields$`,
    // while the empty second line must stay empty instead of gaining trailing spaces.
    t.set("fields", "pub a: u32,\n\npub b: u32,");
    auto out = t.render("struct S {\n    $fields$\n}");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "struct S {\n    pub a: u32,\n\n    pub b: u32,\n}");
}

TEST(Template, DollarsThatAreNotVariablesStay) {
    Template t{{"name", "m"}};
    // `$x:expr` and `$x * 2` have no dollar right after the name, so they pass through as Rust
    // macro syntax. A doubled dollar is the escape and yields a single one.
    auto out = t.render("macro_rules! $name$ { ($x:expr) => { $x * 2 }; } // costs $$5");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "macro_rules! m { ($x:expr) => { $x * 2 }; } // costs $5");
}

TEST(Template, AVariableWithoutValueIsAnError) {
    Template t{{"a", "1"}};
    auto out = t.render("$a$ + $missing$");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "template variable `$missing$` has no value");
    // The throwing form names the place that rendered it.
    try {
        (void)t.render_or_throw("$a$ + $missing$");
        // Reached only if the call above returns normally, which would otherwise let the test pass
        // without an exception.
        ADD_FAILURE() << "no TemplateFailure";
    } catch (const TemplateFailure& failure) {
        EXPECT_EQ(failure.error().kind, CodegenError::Kind::Template);
        // Only the file name at the start and the reason at the end are fixed; whatever location
        // text stands between them may change as this file is edited.
        EXPECT_TRUE(failure.error().message.starts_with("template template_test.cpp:")) << failure.error().message;
        EXPECT_TRUE(failure.error().message.ends_with(": template variable `$missing$` has no value"));
    }
}

TEST(Printer, SubstitutesTextAndCallbackValues) {
    Printer p;
    p.emit("pub struct $Model$ {\n    $fields$\n}\n",
           {{"Model", "User"},
            {"fields", [](Printer& nested) {
                 // This piece ends in a newline and the next does not, since the outer template
                 // supplies the newline after `$fields$`. The indent of `pub name` comes from the
                 // outer line, as the nested text contains none.
                 nested.emit("pub $a$: u32,\n", {{"a", "id"}});
                 nested.emit("pub name: $ty$,", {{"ty", std::string("String")}});
             }}});
    p.print("// end\n");
    EXPECT_EQ(p.text(), "pub struct User {\n    pub id: u32,\n    pub name: String,\n}\n// end\n");
}

TEST(Printer, NestedPiecesKeepTheIndentationOfTheirLine) {
    // Three levels: each callback's lines line up under the line it starts on,
    // blank lines stay blank, and a later emit continues the same text.
    Printer p;
    // Indents add up: `$items$` stands at four spaces and `$body$` four further in, so `let a`,
    // `a` and `+ 1` all land at eight.
    p.emit("mod m {\n    $items$\n}", {{"items", [](Printer& items) {
                                              items.emit("fn f() {\n    $body$\n}\n\nfn g() {}",
                                                         {{"body", [](Printer& body) {
                                                               body.emit("let a = 1;\n$tail$", {{"tail", "a\n+ 1"}});
                                                           }}});
                                          }}});
    p.emit("\n    $x$", {{"x", "y\nz"}});
    EXPECT_EQ(p.text(),
              "mod m {\n    fn f() {\n        let a = 1;\n        a\n        + 1\n    }\n\n    fn g() {}\n}"
              "\n    y\n    z");
    // The copy is needed because `take` hands over the text and leaves the printer empty.
    const std::string whole = p.text();
    EXPECT_EQ(p.take(), whole);
    EXPECT_TRUE(p.empty());
}

TEST(Printer, MissingAndUnusedVariablesAreCodegenErrors) {
    struct Case {
        std::string_view text;
        TemplateVars vars;
        std::string message;
    };
    // An unused variable is refused just like a missing one. The last case shows that a callback
    // counts as used only when its placeholder appears in the text.
    const std::vector<Case> cases = {
        {"$a$ + $missing$", {{"a", "1"}}, "template t.rs has no value for `$missing$`"},
        {"$a$", {{"a", "1"}, {"extra", "2"}}, "template t.rs does not use `$extra$`"},
        {"$a$", {{"a", [](Printer& p) { p.print("x"); }}, {"cb", [](Printer&) {}}},
         "template t.rs does not use `$cb$`"},
    };
    for (const auto& c : cases) {
        auto out = render("t.rs", c.text, c.vars);
        ASSERT_FALSE(out) << c.text;
        EXPECT_EQ(out.error(), CodegenError::template_error(c.message));
    }
    // Read from the left, the first two dollars form the escape and the remaining `$a$` is a
    // variable, giving `$` and then `1`.
    EXPECT_EQ(render("t.rs", "$$$a$", {{"a", "1"}}).value(), "$1");
}

TEST(Printer, TheThrowingFormsNameTheirEmittersPlace) {
    // A fault inside a nested callback reaches the generator's entry as its result.
    const auto generate = [] {
        return catch_template_errors([]() -> std::expected<std::string, CodegenError> {
            Printer p;
            // `fill` throws before `inner.print` runs, and the exception passes through the outer
            // `emit`. Its call lacks `x` and also has an unused `y`; the missing one is what gets
            // reported.
            p.emit("$outer$", {{"outer", [](Printer& inner) { inner.print(fill("$x$", {{"y", "1"}})); }}});
            return p.take();
        });
    };
    auto result = generate();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CodegenError::Kind::Template);
    EXPECT_TRUE(result.error().message.starts_with("template template_test.cpp:")) << result.error().message;
    EXPECT_TRUE(result.error().message.ends_with(" has no value for `$x$`")) << result.error().message;
    // A successful result passes through the wrapper unchanged.
    EXPECT_EQ(catch_template_errors([]() -> std::expected<std::string, CodegenError> { return fill("$a$", {{"a", "b"}}); }),
              "b");
}

TEST(Template, JoinPutsSeparatorsBetweenFragments) {
    EXPECT_EQ(join({"a", "b", "c"}, "\n\n"), "a\n\nb\n\nc");
    // No fragments give empty text, without a stray separator.
    EXPECT_EQ(join({}, ","), "");
}

}  // namespace
}  // namespace brintdb::codegen::support
