// The structure pass: one schema per finding, with severity, message,
// suggestion and position, plus the boundary cases that decide a rule.
#include "test_support.hpp"

#include <parser/validate.hpp>

#include <gtest/gtest.h>
#include <fmt/format.h>

namespace {

using brintdb::parser::Parser;
using brintdb::validation::Severity;
using brintdb::validation::ValidationError;
namespace ast = brintdb::parser::ast;

// The structure pass alone over a schema parsed without validation.
std::vector<ValidationError> structure(const std::string& source) {
    auto parser = Parser::create(source);
    EXPECT_TRUE(parser) << parser.error();
    // Parsing without validation keeps the naming pass out of the way, so the returned list holds
    // just what the structure pass appended.
    auto schema = parser->parse_unvalidated();
    EXPECT_TRUE(schema) << schema.error();
    std::vector<ValidationError> out;
    // The expectation above does not stop the function, so this guard keeps a failed parse from
    // being dereferenced. Such a case returns an empty list, and for a source that expects no
    // findings the failed expectation is then the sole sign of trouble.
    if (schema) brintdb::parser::validate::collect_structure_errors(*schema, out);
    return out;
}

// Comparing rendered text checks severity, position, message, suggestion and order in one go, and
// a mismatch prints as readable diagnostics.
std::string render(const std::vector<ValidationError>& list) { return parser_test::all_displays(list); }

// Builds an expected error without a suggestion. Cases that expect one chain `with_suggestion`
// onto the result; leaving it off means that a suggestion in the real finding fails the
// comparison.
ValidationError err(std::string message, uint64_t line, uint64_t column) {
    return ValidationError::error(std::move(message)).with_position(line, column);
}
ValidationError warn(std::string message, uint64_t line, uint64_t column) {
    return ValidationError::warning(std::move(message)).with_position(line, column);
}

// "M {\n  id: +uuid\n  <line>\n}": the field of interest is at (3, 3).
std::string m(const std::string& line) { return parser_test::model_with(line); }

// One source with the complete list of findings it must give, in the order the pass emits them. An
// empty list states that the source must pass without errors or warnings.
struct RuleCase {
    std::string source;
    std::vector<ValidationError> expected;
};

void check(const std::vector<RuleCase>& cases) {
    // A mismatch does not end the loop, so one run shows each failing case, with its source
    // printed to tell it from the others.
    for (const auto& c : cases) {
        EXPECT_EQ(render(structure(c.source)), render(c.expected)) << c.source;
    }
}

// Bounds are judged by the field's type. Integers refuse fractions and exclusive bounds, and
// `@min(>0.5)` on an `i64` breaks both rules, giving two errors with the exclusive one first.
// `f64` accepts fractions and exclusive bounds, but `@min` must use `>` and `@max` must use `<`.
TEST(StructureRules, NumericBounds) {
    // The decimal cases sit on both sides of two limits: 28 fractional digits pass and 29 fail,
    // and the size limit applies to the digits with the point removed, whatever the sign. The
    // digit message prints the bound without its `>`, unlike the integer messages. The last two
    // cases show what is skipped: numeric bounds on a `string`, a fractional `@length`, and `@min`
    // with a word or a named argument in place of a plain number.
    check({
        {m("age: u32 @min(0.5)"),
         {err("Field 'M.age' is an integer type, so @min(0.5) cannot be fractional — use a whole number", 3, 3)}},
        {m("age: u32? @max(-1.25)"),
         {err("Field 'M.age' is an integer type, so @max(-1.25) cannot be fractional — use a whole number", 3, 3)}},
        {m("age: u32 @min(>0)"),
         {err("Field 'M.age' is an integer type, so the exclusive bound @min(>0) is redundant — shift the value and "
              "write an inclusive bound instead",
              3, 3)}},
        {m("age: i64 @min(>0.5)"),
         {err("Field 'M.age' is an integer type, so the exclusive bound @min(>0.5) is redundant — shift the value and "
              "write an inclusive bound instead",
              3, 3),
          err("Field 'M.age' is an integer type, so @min(>0.5) cannot be fractional — use a whole number", 3, 3)}},
        {m("x: f64 @min(<0)"), {err("Field 'M.x': @min takes '>' for an exclusive bound, found '<'", 3, 3)}},
        {m("x: f64 @max(>0) @max(<2.5) @min(0.5)"),
         {err("Field 'M.x': @max takes '<' for an exclusive bound, found '>'", 3, 3)}},
        {m("price: decimal @min(0.1234567890123456789012345678)"), {}},
        {m("price: decimal @min(0.12345678901234567890123456789)"),
         {err("Field 'M.price': @min(0.12345678901234567890123456789) has 29 fractional digits, but a decimal holds at "
              "most 28",
              3, 3)}},
        // 2^96 - 1 = 79228162514264337593543950335 passes; 2^96 does not.
        {m("price: decimal @max(7922816251426433759354395033.5)"), {}},
        {m("price: decimal @max(7922816251426433759354395033.6)"),
         {err("Field 'M.price': @max(7922816251426433759354395033.6) is too large to represent as a decimal", 3, 3)}},
        {m("price: decimal @max(-7922816251426433759354395033.6)"),
         {err("Field 'M.price': @max(-7922816251426433759354395033.6) is too large to represent as a decimal", 3,
              3)}},
        {m("price: decimal @min(>0.12345678901234567890123456789)"),
         {err("Field 'M.price': @min(0.12345678901234567890123456789) has 29 fractional digits, but a decimal holds at "
              "most 28",
              3, 3)}},
        {m("price: decimal @max(>9.5)"),
         {err("Field 'M.price': @max takes '<' for an exclusive bound, found '>'", 3, 3)}},
        {m("name: string @min(0.5) @max(>1)"), {}},
        {m("age: u32 @length(0.5) @min(3) @min(x) @min(a: 1.5)"), {}},
    });
}

// A declared width is already an upper bound, so a directive that states another maximum is
// refused while a lone minimum is kept. With `string(8!)` the length is fixed at both ends, so
// `@min` is refused as well; `@email` beside it says nothing about length and draws no finding.
TEST(StructureRules, InlineStrings) {
    // This tail is shared by the `string(65)` and `string(65!)` cases, because the warning prints
    // the width without the `!`. The limit is inclusive: 64 gives no warning, 65 does.
    const std::string width_note =
        "reserves a 65-character slot in every row. Above 64 characters that generally costs more than the 16-byte "
        "pointer pair a bare `string` uses (#261) — prefer `string` unless the value has to be a fixed-width key.";
    // The suggested width is the directive's maximum, not the declared one: `string(8)` with
    // `@length(2, 6)` leads to `string(6)`. The named form `max: 6` and the second positional
    // argument are the same bound but are worded differently. For `[string(10); 3]` the message
    // names the element type, and the same rule holds in models and structs.
    check({
        {m("name: string @utf8"),
         {err("Field 'M.name': @utf8 only applies to an inline `string(N)`, where it widens each character to four "
              "bytes. A bare `string` is already UTF-8, and a non-string field has no characters to widen.",
              3, 3)}},
        {m("name: string(10)? @utf8"), {}},
        {"struct S { n: u32 @utf8 }\n",
         {err("Struct 'S' field 'n': @utf8 only applies to an inline `string(N)`, where it widens each character to "
              "four bytes. A bare `string` is already UTF-8, and a non-string field has no characters to widen.",
              1, 12)}},
        {m("tags: [string(10); 3]"),
         {err("Field 'M.tags' is `string(10)`, but a by-value container stores its fields as the Rust value's bytes "
              "and an inline string materialises as a heap `String` — embedding one would persist a pointer, not the "
              "text. Use `bytes(10)` for fixed-size bytes there.",
              3, 3)}},
        {m("code: string(8) @max(8)"),
         {err("Field 'M.code': the width in `string(8)` is already the upper bound, so @max(8) states a second one. "
              "Declare the width you mean — `string(8)` — and drop the directive.",
              3, 3)}},
        {m("code: string(8) @max"),
         {err("Field 'M.code': the width in `string(8)` is already the upper bound, so @max() states a second one. "
              "Declare the width you mean — `string()` — and drop the directive.",
              3, 3)}},
        {m("code: string(8) @length(min: 2, max: 6)"),
         {err("Field 'M.code': the width in `string(8)` is already the upper bound, so @length(max: 6) states a second "
              "one. Declare the width you mean — `string(6)` — and drop the directive.",
              3, 3)}},
        {m("code: string(8) @length(2, 6)"),
         {err("Field 'M.code': the width in `string(8)` is already the upper bound, so the max component of "
              "@length(2, 6) states a second one. Declare the width you mean — `string(6)` — and drop the directive.",
              3, 3)}},
        {m("code: string(8) @length(min: 2)"), {}},
        {m("code: string(8) @min(2)"), {}},
        {m("code: string(8!) @length(8)"),
         {err("Field 'M.code': `string(8!)` fixes the length at exactly 8 characters, so @length can never change the "
              "outcome — drop it.",
              3, 3)}},
        {m("code: string(8!) @min(1) @email"),
         {err("Field 'M.code': `string(8!)` fixes the length at exactly 8 characters, so @min can never change the "
              "outcome — drop it.",
              3, 3)}},
        {m("note: string(64)"), {}},
        {m("note: string(65)"), {warn("Field 'M.note': `string(65)` " + width_note, 3, 3)}},
        {m("note: string(65!)"), {warn("Field 'M.note': `string(65)` " + width_note, 3, 3)}},
        {"struct S { tags: [string(10); 3] }\n",
         {err("Struct 'S' field 'tags' is `string(10)`, but a by-value container stores its fields as the Rust "
              "value's bytes and an inline string materialises as a heap `String` — embedding one would persist a "
              "pointer, not the text. Use `bytes(10)` for fixed-size bytes there.",
              1, 12)}},
    });

    // The width error for a single positional @length on an open width.
    auto found = structure(m("code: string(8) @length(8)"));
    // A lone positional argument means an exact length, so the advice here is to switch to
    // `string(8!)`, where the other width errors keep the open form. The size must be asserted
    // first because the next line indexes the list.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message,
              "Field 'M.code': @length(8) means exactly 8 characters (#235), which is what `string(8!)` spells directly "
              "— write the type, not the directive.");
}

TEST(StructureRules, IdentityTypes) {
    // The closing part of each refusal in the table below. The bare `string` and `@utf8` cases at
    // the end of the test have their own messages and do not use it.
    const std::string allowed =
        "An identity must be one of: `uuid`, `u32`, `u64`, `i32`, `i64`, `timestamp`, `string(N)` / `string(N!)`, or "
        "a required foreign key (`*Model`).";
    // `type` is what the schema text says and `shown` is how the message prints it. They differ
    // for structs and enums, which gain a note of their kind, and for a component, which is
    // described in words. `reason` carries its own leading dash, so an empty one leaves the
    // sentence well formed.
    struct IdCase {
        std::string type;
        std::string shown;
        std::string reason;
    };
    // Where two reasons could apply, the table fixes which one wins: `Point?` is both a struct and
    // optional, and the message must give the optional reason, not the composite one.
    const std::vector<IdCase> refused = {
        {"f64", "f64", " — a float has no total equality, so it cannot key the row map"},
        {"bool", "bool", " — two rows would exhaust the key space"},
        {"json", "json", " — it has no single canonical byte form, so equal values could key different rows"},
        {"decimal", "decimal", " — it has no single canonical byte form, so equal values could key different rows"},
        {"bytes(16)", "bytes(16)",
         " — the identifiers that motivate a non-uuid key (ULIDs, nanoids, prefixed vendor keys, ISINs) are text, so "
         "they are `string(N)`"},
        {"[u32; 2]", "[u32; 2]", " — a composite value is not a key"},
        {"Point", "Point (a struct)", " — a composite value is not a key"},
        {"Point?", "Point? (a struct)", " — the key would be `Option<K>`, and a nullable identity is not a key"},
        {"u32?", "u32?", " — the key would be `Option<K>`, and a nullable identity is not a key"},
        {"?Other", "?Other", " — the key would be `Option<K>`, and a nullable identity is not a key"},
        {"[Other]", "[Other]", " — a collection is not a key"},
        {"Kind", "Kind (an enum)", ""},
        {"tsx://a", "a component reference", ""},
    };
    for (const auto& c : refused) {
        const std::string source = "struct Point { x: f64 }\nenum Kind { A }\nOther { id: +uuid }\nM {\n  id: " +
                                   c.type + "\n}\n";
        auto found = structure(source);
        // Exactly one finding is required: a refused identity type must not also set off another
        // rule. This assertion ends the test at the first bad entry, since the next statement
        // reads element 0.
        ASSERT_EQ(found.size(), 1u) << source << render(found);
        EXPECT_EQ(found[0].display(), "Error at line 5, column 3: Field 'M.id' is the model's identity, so its type "
                                      "cannot be `" + c.shown + "`" + c.reason + ". " + allowed +
                                          "\n  Suggestion: id: +uuid");
    }
    // None of these carries the auto-generate marker, so the types are accepted on their own
    // merits. `*Other` passes because its target ends at a `uuid`.
    for (const char* ok : {"u32", "u64", "i32", "i64", "uuid", "timestamp", "string(26!)", "string(8)", "*Other"}) {
        EXPECT_EQ(render(structure(std::string("Other { id: +uuid }\nM {\n  id: ") + ok + "\n}\n")), "") << ok;
    }
    // The `@utf8` message works out the cost from the width: 26 characters at four bytes each make
    // 104 bytes. The directive is written twice on that field and must still be reported once.
    check({
        {"M {\n  id: string\n}\n",
         {err("Field 'M.id' is the model's identity, and a bare `string` cannot be one: the generated code passes a key "
              "by value, which needs a fixed-width `Copy` type. Declare the width — `string(N)` for at most N "
              "characters, `string(N!)` for exactly N.",
              2, 3)
              .with_suggestion("give 'id' a declared width, e.g. `id: string(26!)`")}},
        {"M {\n  id: string(26!) @utf8 @utf8\n}\n",
         {err("Field 'M.id' is the model's identity, so `@utf8` cannot apply to it: an identity's value must survive a "
              "URL path segment unencoded, which admits only ASCII. `@utf8` would reserve 104 bytes per row to hold "
              "characters the write path refuses.",
              2, 3)
              .with_suggestion("drop `@utf8` from 'id' (it stays `string(26!)`)")}},
    });
}

// An identity that is a foreign key takes its key type from the target, so the pass has to follow
// references until it meets a concrete type. The cases cover walks that return to a model already
// seen, walks that are too long, and widths picked up along the way.
TEST(StructureRules, IdentityChainsAndInheritedWidth) {
    // `chain` lists the models in walking order and ends with the first one met twice, so a model
    // that points at itself reads `A -> A`.
    const auto cycle = [](const std::string& chain) {
        return "Identity cycle: " + chain +
               ". An identity field that is itself a foreign key resolves to the target's identity, so the chain must "
               "terminate at a concrete key type — give one of these models a concrete identity (e.g. `id: +uuid`).";
    };
    // The walk starts afresh from each model, so a loop of two gives two errors, each at its own
    // `id`. In the last case `C` is not part of the loop but leads into it: its walk is C, A, B
    // and then A again, so the chain ends at `A` and never returns to `C`.
    check({
        {"A {\n  id: *B\n}\nB {\n  id: *A\n}\n", {err(cycle("A -> B -> A"), 2, 3), err(cycle("B -> A -> B"), 5, 3)}},
        {"A {\n  id: *A\n}\n", {err(cycle("A -> A"), 2, 3)}},
        {"C {\n  id: *A\n}\nA {\n  id: *B\n}\nB {\n  id: *A\n}\n",
         {err(cycle("C -> A -> B -> A"), 2, 3), err(cycle("A -> B -> A"), 5, 3), err(cycle("B -> A -> B"), 8, 3)}},
    });

    // A chain of 18 models M0 -> M1 -> ... -> M17 with a concrete key at the end.
    std::string chain;
    // The loop writes M0 to M16, each pointing at the next, one per line. With M17 added, the walk
    // from M0 takes 17 references to reach the concrete key.
    for (int i = 0; i < 17; ++i) chain += fmt::format("M{} {{ id: *M{} }}\n", i, i + 1);
    chain += "M17 { id: +uuid }\n";
    auto found = structure(chain);
    // One finding pins the limit exactly. M1 needs 16 references to reach M17 and passes; M0 needs
    // 17 and fails. A limit one lower would report M1 as well, and one higher would report
    // nothing.
    ASSERT_EQ(found.size(), 1u) << render(found);
    EXPECT_EQ(found[0].display(),
              "Error at line 1, column 6: Identity chain from 'M0' is deeper than 16 models. The generator resolves a "
              "foreign key to the key it ultimately backs onto and stops at that depth; shorten the chain or give 'M0' "
              "a concrete identity.");

    // The width warning as seen from a referring field. It names the model the field points at and
    // appears at that field, so a wide key is reported where it is declared and again where it is
    // copied.
    const std::string inherited =
        "Field 'owner' on model 'Doc' inherits 'Key's identity width: `string(80)` reserves a 80-character slot in "
        "every row. Above 64 characters that generally costs more than the 16-byte pointer pair a bare `string` uses "
        "(#261) — prefer `string` unless the value has to be a fixed-width key.";
    // The first case shows that an optional reference inherits the width as a required one does.
    // In the second, `Doc.owner` points at `Mid`, whose identity points at `Key`; the width of 80
    // comes from `Key`, but the message names `Mid`, the direct target.
    check({
        {"Key {\n  id: string(80!)\n}\nDoc {\n  id: +uuid\n  owner: ?Key\n}\n",
         {warn("Field 'Key.id': `string(80)` reserves a 80-character slot in every row. Above 64 characters that "
               "generally costs more than the 16-byte pointer pair a bare `string` uses (#261) — prefer `string` "
               "unless the value has to be a fixed-width key.",
               2, 3),
          warn(inherited, 6, 3)}},
        {"Key {\n  id: string(80!)\n}\nMid {\n  id: *Key\n}\nDoc {\n  id: +uuid\n  owner: *Mid\n}\n",
         {warn("Field 'Key.id': `string(80)` reserves a 80-character slot in every row. Above 64 characters that "
               "generally costs more than the 16-byte pointer pair a bare `string` uses (#261) — prefer `string` "
               "unless the value has to be a fixed-width key.",
               2, 3),
          // Mid's own identity is a reference to Key, so it inherits the width too.
          warn("Field 'id' on model 'Mid' inherits 'Key's identity width: `string(80)` reserves a 80-character "
               "slot in every row. Above 64 characters that generally costs more than the 16-byte pointer pair a bare "
               "`string` uses (#261) — prefer `string` unless the value has to be a fixed-width key.",
               5, 3),
          warn("Field 'owner' on model 'Doc' inherits 'Mid's identity width: `string(80)` reserves a 80-character "
               "slot in every row. Above 64 characters that generally costs more than the 16-byte pointer pair a bare "
               "`string` uses (#261) — prefer `string` unless the value has to be a fixed-width key.",
               9, 3)}},
    });
}

// For a repeated name the first declaration stands and each later one is reported at its own
// position. Variants are the exception in placement: `Red` occurs three times, giving two errors,
// both at the enum's name in column 6.
TEST(StructureRules, DuplicatesStructsEnumsAndModels) {
    // In a struct, text, json, references, components and arrays of `string` count as
    // variable-length, while the array of `Point` and the optional `Kind` draw no finding. In a
    // model, the wording follows how the name is used: `*Ghost`, `?Ghost` and `[Ghost]` ask for a
    // model, while a plain `Shape` or `Shape?` asks for a struct or enum. No finding is expected
    // for the fixed array `[Shape; 2]`.
    check({
        {"User {\n  id: +uuid\n}\nUser {\n  id: +uuid\n}\nstruct User { x: u32 }\n",
         {err("Duplicate model name 'User'", 4, 1),
          err("struct name `User` is also the name of a model, and the generated Rust code gives both one type; "
              "rename one of them",
              7, 8)}},
        {"struct P { x: u32 }\nstruct P { y: u32 }\nenum E { A }\nenum E { B }\n",
         {err("Duplicate struct name 'P'", 2, 8), err("Duplicate enum name 'E'", 4, 6)}},
        {"struct P {\n  x: u32\n  x: f64\n  s: string\n  j: json\n  r: *User\n  c: tsx://a\n  l: [string; 2]\n  ok: "
         "[Point; 2]\n  e: Kind?\n}\n",
         {err("Duplicate field name 'x' in struct 'P'", 3, 3),
          err("Struct 'P' field 's' contains variable-length type. Structs can only contain fixed-size types.", 4, 3),
          err("Struct 'P' field 'j' contains variable-length type. Structs can only contain fixed-size types.", 5, 3),
          err("Struct 'P' field 'r' contains variable-length type. Structs can only contain fixed-size types.", 6, 3),
          err("Struct 'P' field 'c' contains variable-length type. Structs can only contain fixed-size types.", 7, 3),
          err("Struct 'P' field 'l' contains variable-length type. Structs can only contain fixed-size types.", 8,
              3)}},
        {"enum Color { Red Green Red Red }\n",
         {err("Duplicate variant 'Red' in enum 'Color'", 1, 6), err("Duplicate variant 'Red' in enum 'Color'", 1, 6)}},
        {"M {\n  id: +uuid\n  id: u32\n  a: *Ghost\n  b: [Ghost]\n  c: Shape\n  d: Shape?\n  e: [Shape; 2]\n  f: "
         "?Ghost\n}\n",
         {err("Duplicate field name 'id' in model 'M'", 3, 3),
          err("Model 'M' field 'a' references undefined model 'Ghost'", 4, 3),
          err("Model 'M' field 'b' references undefined model 'Ghost'", 5, 3),
          err("Model 'M' field 'c' references unknown type 'Shape' (no such struct or enum)", 6, 3),
          err("Model 'M' field 'd' references unknown type 'Shape' (no such struct or enum)", 7, 3),
          err("Model 'M' field 'f' references undefined model 'Ghost'", 9, 3)}},
    });
}

// A model's identity is the field named `id` or, failing that, one marked `+`. That second route
// makes `created` and `key` identities here, and the timestamp rule then refuses `created` because
// a generated timestamp may be a key only under the name `id`.
TEST(StructureRules, ModelIdentityMarkersAndDirectives) {
    // The unit in the timestamp message follows the declaration: `ms` says millisecond, `s` says
    // second, and `us` passes. `&^uuid` carries both markers but expects one warning, for `&`; the
    // `^` warning appears when it stands without `&`. Errors in `@index` and `@projection` are
    // placed at the model's name, not at the directive's line, with one error per undefined field.
    // A reused projection name is an error even when its fields exist.
    check({
        {"M {\n  name: string\n}\n",
         {err("Model 'M' has no identity field. Every model needs one: a field named 'id', or any field marked "
              "auto-generate ('+').",
              1, 1)
              .with_suggestion("id: +uuid")}},
        {"M {\n  id: +timestamp(ms)\n}\n",
         {err("Model 'M' declares 'id: +timestamp(ms)'. An auto-generate timestamp identity must be declared 'us': the "
              "key is allocated monotonically rather than read from the clock, and at a coarser quantum a burst "
              "pushes allocated keys into the future one millisecond at a time.",
              2, 3)
              .with_suggestion("id: +timestamp(us)")}},
        {"M {\n  id: +timestamp(s)\n}\n",
         {err("Model 'M' declares 'id: +timestamp(s)'. An auto-generate timestamp identity must be declared 'us': the "
              "key is allocated monotonically rather than read from the clock, and at a coarser quantum a burst pushes "
              "allocated keys into the future one second at a time.",
              2, 3)
              .with_suggestion("id: +timestamp(us)")}},
        {"M {\n  id: +timestamp(us)\n  at: timestamp\n}\n", {}},
        {"M {\n  created: +timestamp(us)\n}\n",
         {err("Model 'M' resolves its identity to 'created', an auto-generate timestamp. A '+timestamp' is a stamp, "
              "not a key, unless the field is named 'id' — name it 'id' if it really is the key, or add an identity "
              "field so this one stays a stamp.",
              2, 3)
              .with_suggestion("id: +uuid")}},
        {"M {\n  id: &^uuid\n}\n",
         {warn("Field 'M.id' is the model's identity, so '&' has no effect — identity uniqueness is already enforced by "
               "the primary key.",
               2, 3)
              .with_suggestion("drop the '&' from 'id'")}},
        {"M {\n  key: ^+u64\n}\n",
         {warn("Field 'M.key' is the model's identity, so '^' has no effect — identity uniqueness is already enforced "
               "by the primary key.",
               2, 3)
              .with_suggestion("drop the '^' from 'key'")}},
        {"M {\n  id: +uuid\n  a: u32\n  @index(a, b)\n  @index(c, a, d)\n  @projection(p: a, x)\n  @projection(p: "
         "id)\n}\n",
         {err("Composite index in model 'M' references undefined field 'b'", 1, 1),
          err("Composite index in model 'M' references undefined field 'c'", 1, 1),
          err("Composite index in model 'M' references undefined field 'd'", 1, 1),
          err("@projection 'p' in model 'M' references undefined field 'x'", 1, 1),
          err("Duplicate @projection name 'p' in model 'M'", 1, 1)}},
    });
}

TEST(StructureRules, DeletePoliciesPatternsAndProjectionColumns) {
    // The `{}` is a plain marker that the lambda below replaces by hand; this string does not go
    // through a formatting library.
    const std::string no_column =
        "cannot include field '{}': relation and virtual fields have no column and are not projectable (use "
        "eager-load / relation traversal for related records)";
    // `replace` edits the string it is called on, so it works on a temporary copy and leaves
    // `no_column` intact. The count 2 is the length of the `{}` marker.
    const auto projection = [&](const std::string& field) {
        return "@projection 'Card' on model 'User' " + std::string(no_column).replace(no_column.find("{}"), 2, field);
    };
    check({
        {"Tag { id: +uuid }\nUser { id: +uuid\n tags: [Tag]\n @projection(Card: tags) }", {err(projection("tags"), 2, 1)}},
        {"U { id: +uuid }\nP { id: +uuid\n u: *U @on_delete }",
         {err("@on_delete on 'P.u' requires a policy argument (restrict | cascade | set_null)", 3, 2)}},
        {"U { id: +uuid }\nP { id: +uuid\n u: *U @on_delete(explode) }",
         {err("@on_delete('explode') on 'P.u' is not a valid policy (expected restrict | cascade | set_null)", 3, 2)}},
        {"P { id: +uuid\n n: u64 @on_delete(cascade) }",
         {err("@on_delete on 'P.n' is only valid on a foreign-key field (`*Target` required or `?Target` optional)", 2,
              2)}},
        {"U { id: +uuid }\nP { id: +uuid\n u: *U @on_delete(set_null) }",
         {err("@on_delete(set_null) on 'P.u' is invalid: the field is a required foreign key (`*`) and cannot be set "
              "to null \u2014 use an optional FK (`?Target`), or choose `cascade`/`restrict`",
              3, 2)}},
        {"User {\n id: u32\n nick: string? @pattern(\"([a-z]+\")\n}\n",
         {err("@pattern \"([a-z]+\" on 'User.nick' is not a valid regular expression: an unbalanced group", 3, 2)}},
        // What passes: text, json, a uuid-keyed reference and a fixed struct
        // project; set_null on an optional reference; a pattern that compiles.
        {"struct Pt { x: u32 }\nU { id: +uuid\n name: string?\n meta: json\n at: Pt\n @projection(Card: name, meta, at) "
         "}\nP { id: +uuid\n u: ?U @on_delete(set_null)\n o: *U\n nick: string @regex(\"a{,3}\")\n @projection(Row: "
         "o) }",
         {}},
    });
}

// Schema names end up as Rust names, so they are checked against reserved words, against items the
// generated code already has, and against names derived from other models. Structs that hold
// themselves by value are refused here too.
TEST(StructureRules, NamesTheGeneratedCodeCannotTake) {
    // `what` brings both the kind and the quoted name, so fields, models and enum variants can
    // share one sentence. The second lambda does the same for names already in use.
    const auto reserved = [](const std::string& what) {
        return what + " is a reserved word of the generated Rust code; rename it";
    };
    const auto taken = [](const std::string& what) {
        return what + " is the name of an item the generated Rust code defines or imports; rename it";
    };
    // Derived names are worked out per model: projection `card_view` of `Foo` yields
    // `FooCardView`, which clashes with a struct of that name, and `Seq` clashes through its
    // lower-case member `seq`. For structs, neither a fixed array nor an optional breaks a
    // by-value loop, so `[B; 2]` with `A?` is still one, reported once from each struct with the
    // path starting there. `Outer` holding `Inner` twice passes, since repetition alone is not a
    // loop.
    check({
        {m("type: u32"), {err(reserved("field name `type`"), 3, 3)}},
        {m("_: u32"), {err(reserved("field name `_`"), 3, 3)}},
        {"struct S {\n  async: u32\n}\n", {err(reserved("field name `async`"), 2, 3)}},
        {"Match {\n  id: +uuid\n}\n", {err(reserved("model name `Match`"), 1, 1)}},
        {"Self {\n  id: +uuid\n}\n", {err(reserved("model name `Self`"), 1, 1)}},
        {"Box {\n  id: +uuid\n}\n", {err(reserved("model name `Box`"), 1, 1)}},
        {"enum E { A Self }\n", {err(reserved("enum variant `E.Self`"), 1, 6)}},
        {"Value {\n  id: +uuid\n}\n", {err(taken("model name `Value`"), 1, 1)}},
        {"struct Database { x: u32 }\n", {err(taken("struct name `Database`"), 1, 8)}},
        {"enum Option { A }\n", {err(taken("enum name `Option`"), 1, 6)}},
        {"Seq {\n  id: +uuid\n}\n",
         {err("model name `Seq` gives the generated database handle a member `seq`, which it has already; rename it",
              1, 1)}},
        {"Foo {\n  id: +uuid\n}\nFooScanRef {\n  id: +uuid\n}\n",
         {err("model name `FooScanRef` is the name the generated Rust code gives to an item of model `Foo`; rename one "
              "of them",
              4, 1)}},
        {"Foo {\n  id: +uuid\n  @projection(card_view: id)\n}\nstruct FooCardView { x: u32 }\n",
         {err("struct name `FooCardView` is the name the generated Rust code gives to a projection of model `Foo`; rename "
              "one of them",
              5, 8)}},
        {"struct A {\n  a: A\n}\n",
         {err("struct `A` contains itself through `A.a`; a struct cannot hold itself by value, use a list or a model "
              "reference for the nesting",
              1, 8)}},
        {"struct A {\n  b: [B; 2]\n}\nstruct B {\n  a: A?\n}\n",
         {err("struct `A` contains itself through `A.b` → `B.a`; a struct cannot hold itself by value, use a list or "
              "a model reference for the nesting",
              1, 8),
          err("struct `B` contains itself through `B.a` → `A.b`; a struct cannot hold itself by value, use a list or "
              "a model reference for the nesting",
              4, 8)}},
        // Names that merely contain or resemble those pass.
        {"Types {\n  id: +uuid\n  kind: string\n  typed: u32\n}\n", {}},
        {"TYPE {\n  id: +uuid\n  type_name: string\n}\nFoo {\n  id: +uuid\n}\nStorage {\n  id: +uuid\n}\nstruct "
         "Inner { x: u32 }\nstruct Outer {\n  a: Inner\n  b: Inner\n}\n",
         {}},
    });
}

TEST(StructureRules, GroupsRunInOrderAndTheStrictParseReportsTheFirstError) {
    // Group 1 (bounds) before group 10 (undefined model), though written later.
    const std::string source = "M {\n  id: +uuid\n  r: *Ghost\n  n: u32 @min(0.5)\n}\n";
    auto found = structure(source);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].message, "Field 'M.n' is an integer type, so @min(0.5) cannot be fractional — use a whole number");
    auto strict = Parser::create(source)->parse();
    // The strict parse gives back a single error, the first in group order, so changing the order
    // of the groups changes what a user sees.
    EXPECT_EQ(strict.error(),
              "Error at line 4, column 3: Field 'M.n' is an integer type, so @min(0.5) cannot be fractional — use a "
              "whole number");
    // The naming pass runs first in the strict parse.
    auto naming = Parser::create("M {\n  id: +uuid\n  BadName: u32 @min(0.5)\n}\n")->parse();
    // `BadName` also has a fractional bound, which the structure pass would refuse. Seeing just
    // the naming error shows that the parse stopped before reporting that one.
    EXPECT_EQ(naming.error(),
              "Error at line 3, column 3: Field name 'BadName' must be in snake_case\n  Suggestion: Consider using "
              "'bad_name'");
    // ... unless the parser was made without it.
    auto without = Parser::new_with_validation("M {\n  id: +uuid\n  BadName: u32\n}\n", false)->parse();
    // The bound is left out of this source, so the field's name is its one flaw and the parse must
    // succeed once naming is off.
    EXPECT_TRUE(without);
}

// The source holds one warning of each origin: `char(4)` is noticed while parsing, and the
// needless `&` on the identity is found by validation.
TEST(StructureRules, WarningsDoNotFailTheStrictParse) {
    auto parser = Parser::create("M {\n  id: &uuid\n  blob: char(4)\n}\n");
    auto schema = parser->parse();
    ASSERT_TRUE(schema) << schema.error();
    // Both entries are read by index below, so the count has to be asserted and not merely
    // expected.
    ASSERT_EQ(parser->warnings().size(), 2u);
    // The parser's own warnings come first, then the validation warnings.
    EXPECT_TRUE(parser->warnings()[0].message.starts_with("`char(4)` is deprecated"));
    EXPECT_TRUE(parser->warnings()[1].message.starts_with("Field 'M.id' is the model's identity, so '&'"));
}

// A model without an identity is an error, but a schema without models is not: nothing in the
// structure pass asks for at least one declaration.
TEST(StructureRules, EmptySchemaHasNoFindings) {
    std::vector<ValidationError> out;
    brintdb::parser::validate::collect_structure_errors(ast::Schema{}, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
