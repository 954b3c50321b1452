/*
 * Generates the Rust statements that check one field of a record against its declared constraints.
 * `emit_field_validators` is the centre: it emits the checks implied by a bounded string type
 * first, then walks the constraints in declaration order and hands bounds, lengths and patterns to
 * the helpers above it. Each failed check returns from the validator at once, so the order of
 * emission decides which refusal a caller sees. Patterns also produce a `static` that the caller
 * must place at module level, and `emit_pattern_warmup` produces separate statements that compile
 * the same texts.
 */
#include <codegen/rust/validator_emitter.hpp>

// The field-constraint checks of `validate_{model}` and the compilation of
// declared patterns when a store opens.

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace brintdb::codegen::rust {

namespace {

using parser::ast::Constraint;
using parser::ast::ConstraintValue;

// Maps ASCII letters only and independently of the locale; digits, underscores and bytes above 127
// pass through unchanged.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The types `bound_check` can compare; on any other type `@min` and `@max` emit nothing.
bool is_numeric(const FieldType& base) {
    return base.is<FieldType::U32>() || base.is<FieldType::U64>() || base.is<FieldType::I32>() ||
           base.is<FieldType::I64>() || base.is<FieldType::F64>() || base.is<FieldType::Decimal>();
}

bool is_string_shaped(const FieldType& base) { return base.is<FieldType::String>() || base.is<FieldType::StringN>(); }

// `message` is a string literal: the message the refusal carries.
std::string err(const Model& model, const Field& field, std::string_view rule, const std::string& message) {
    // `message` is pasted in as Rust source, so it must already be quoted and escaped, normally by
    // `constant_message`. The emitted `return` needs an enclosing function with the result type of
    // `__brintdb_refuse`.
    return fmt::format("return __brintdb_refuse({}, {}, {}, {});", rust_string_literal(model.name),
                       rust_string_literal(field.name), rust_string_literal(rule), message);
}

std::string constant_message(std::string_view text) { return rust_string_literal(text); }

// A call of one of the shared character scans (`__brintdb_refuse_non_ascii`,
// `__brintdb_refuse_identity_alphabet`) on `__v`.
std::string char_refusal(const Model& model, const Field& field, std::string_view scan) {
    // The trailing `?` passes the scan's refusal on, so later checks run only on text that got
    // through it.
    return fmt::format("{}(__v, {}, {})?;\n", scan, rust_string_literal(model.name), rust_string_literal(field.name));
}

}  // namespace

// Binds the `__brintdb_` names that `err`, `char_refusal` and the identity scan write into
// generated code. The import has to be in scope wherever those statements land.
std::string emit_char_refusal_fn() {
    return R"rs(
/// The refusals every validator below shares.
use brintdb_txn::checks::{
    refuse as __brintdb_refuse, refuse_char as __brintdb_refuse_char, refuse_non_ascii as __brintdb_refuse_non_ascii,
};
)rs";
}

std::string emit_identity_refusal_fn() {
    // The message carries two runs of 36 spaces, and `rust_string_literal` receives them as part
    // of the text; changing `pad` changes the message a caller gets.
    const std::string pad(36, ' ');
    return fill(R"rs(
/// Refuses a text key of `model.field` at its first character that a URL path
/// segment cannot hold unencoded: the check of every bounded text identity,
/// written once.
fn __brintdb_refuse_identity_alphabet(v: &str, model: &'static str, field: &'static str) -> Result<(), ValidationError> {
    __brintdb_refuse_char(v, model, field, "identity_alphabet", $explanation$, |__c| !__brintdb_identity_char_ok(*__c))
}
)rs",
                {{"explanation", rust_string_literal("must consist only of characters legal unencoded in a URL" + pad +
                                                     "path segment (RFC 3986 pchar, excluding %), so the segment" +
                                                     pad + "is byte-identical to the key")}});
}

namespace {

// The mantissa (as decimal text) and the scale of a decimal text such as
// `-9.99`; nothing when the value does not fit a decimal (96-bit mantissa,
// scale at most 28), which would make the generated constructor panic.
std::optional<std::pair<std::string, unsigned>> decimal_parts(std::string_view text) {
    // Joins the digits on both sides of the point and takes the scale from the length of the
    // fraction: `-9.99` becomes digits `-999` with scale 2, and a text without a point has scale
    // 0.
    const auto dot = text.find('.');
    std::string digits(text.substr(0, dot));
    unsigned scale = 0;
    if (dot != std::string_view::npos) {
        digits += text.substr(dot + 1);
        scale = static_cast<unsigned>(text.size() - dot - 1);
    }
    std::string sign;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        if (digits[0] == '-') sign = "-";
        digits.erase(0, 1);
    }
    if (digits.empty() || scale > 28) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Strips leading zeros but leaves at least one digit: `0.05` gives `005`, then `5`, still with
    // scale 2. For all zeros the search finds nothing, and the minimum with size - 1 keeps the
    // last zero.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    static constexpr std::string_view kMax = "79228162514264337593543950335";
    // Both sides are free of leading zeros here, so a shorter text is the smaller number, and at
    // equal length comparing the text orders the values numerically.
    if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax)) return std::nullopt;
    // Zero loses its sign, so `-0.0` yields `0` with scale 1.
    if (digits == "0") sign.clear();
    return std::pair{sign + digits, scale};
}

// A float literal that Rust reads back as the same value.
std::optional<std::string> f64_literal(std::string_view text) {
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // The whole text must be consumed, so `1.5x` is rejected, and an overflow such as `1e999`
    // comes back infinite and is rejected too.
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    // The suffix keeps a whole value a float: 1.0 is formatted as `1`, which becomes the literal
    // `1f64`.
    return fmt::format("{}f64", value);
}

// Builds the operands for the field's type, then one comparison shared by all types. A bound that
// cannot be written in that type gives empty text, hence no check. `@min(0)` on an i32 field
// becomes `if !((*__v as i128) >= (0i64 as i128))` with the message `must be >= 0`.
std::string bound_check(const Model& model, const Field& field, const Constraint& constraint, const FieldType& base) {
    const auto found = constraint_bound(constraint);
    if (!found) return {};
    const ConstraintValue* bound = found->value;
    const bool exclusive = found->exclusive;
    const bool min = constraint.name == "min";
    std::string left, right, text;
    // `constraint_bound` returns only a number or a fractional, so exactly one of these two
    // pointers is set and `fractional` may be read wherever `number` is null.
    const auto* number = bound->get<ConstraintValue::Number>();
    const auto* fractional = bound->get<ConstraintValue::Fractional>();
    if (base.is<FieldType::F64>()) {
        left = "(*__v as f64)";
        if (number) {
            right = fmt::format("({}i64 as f64)", number->value);
        } else {
            auto literal = f64_literal(fractional->text);
            if (!literal) return {};
            right = *literal;
        }
    } else if (base.is<FieldType::Decimal>()) {
        left = "(*__v)";
        if (number) {
            right = fmt::format("rust_decimal::Decimal::from({}i64)", number->value);
        } else {
            auto parts = decimal_parts(fractional->text);
            if (!parts) return {};
            right = fmt::format("rust_decimal::Decimal::from_i128_with_scale({}i128, {}u32)", parts->first,
                                parts->second);
        }
    } else {
        if (!number) return {};
        // Widening both sides to i128 holds every u64 and every negative bound. A u64 of
        // 18446744073709551615 compared as i64 would read as -1 and fail `@min(0)`.
        left = "(*__v as i128)";
        right = fmt::format("({}i64 as i128)", number->value);
    }
    text = number ? std::to_string(number->value) : fractional->text;
    // The violation is written as "not within the bound", so a NaN (for which
    // every comparison is false) is refused rather than let through.
    const char* within = min ? (exclusive ? ">" : ">=") : (exclusive ? "<" : "<=");
    return fmt::format("if !({} {} {}) {{ {} }}\n", left, within, right,
                       err(model, field, constraint.name,
                           constant_message(fmt::format("must be {} {}", within, text))));
}

// Lengths are counted in Unicode scalar values, not bytes: `é` as one code point counts as 1
// although it takes two bytes.
std::string length_check(const Model& model, const Field& field, const Constraint& constraint) {
    const auto bounds = length_bounds(constraint);
    if (!bounds) return {};
    const auto fail = [&](const std::string& message) { return err(model, field, "length", constant_message(message)); };
    // `exact` is set only together with both ends, so `min` can be read without a test.
    if (bounds->exact)
        return fmt::format("if __v.chars().count() != ({}i64 as usize) {{ {} }}\n", *bounds->min,
                           fail(fmt::format("length must be exactly {}", *bounds->min)));
    if (bounds->min && bounds->max)
        return fmt::format(
            "let __len = __v.chars().count();\nif __len < ({}i64 as usize) || __len > ({}i64 as usize) {{ {} }}\n",
            *bounds->min, *bounds->max,
            fail(fmt::format("length must be between {} and {}", *bounds->min, *bounds->max)));
    if (bounds->min)
        return fmt::format("if __v.chars().count() < ({}i64 as usize) {{ {} }}\n", *bounds->min,
                           fail(fmt::format("length must be >= {}", *bounds->min)));
    // `length_bounds` never returns both ends open, so once `min` is ruled out `max` must be set.
    return fmt::format("if __v.chars().count() > ({}i64 as usize) {{ {} }}\n", *bounds->max,
                       fail(fmt::format("length must be <= {}", *bounds->max)));
}

// Both spellings mean the same constraint, and the first string argument is its text. The result
// points into `constraint` and is null when there is no such argument. Numbering of pattern
// statics relies on every caller deciding through this function.
const std::string* pattern_text(const Constraint& constraint) {
    if (constraint.name != "pattern" && constraint.name != "regex") return nullptr;
    for (const auto& arg : constraint.args)
        if (const auto* s = arg.get<ConstraintValue::String>()) return &s->text;
    return nullptr;
}

}  // namespace

// Returns the first numeric argument and skips the others. The pointer in the result refers into
// `constraint`, so the constraint must outlive it; an exclusive bound is unwrapped to the number
// inside.
std::optional<ConstraintBound> constraint_bound(const Constraint& constraint) {
    for (const auto& arg : constraint.args) {
        if (arg.is<ConstraintValue::Number>() || arg.is<ConstraintValue::Fractional>()) return ConstraintBound{&arg, false};
        if (const auto* ex = arg.get<ConstraintValue::Exclusive>()) {
            if (ex->value->is<ConstraintValue::Number>() || ex->value->is<ConstraintValue::Fractional>())
                return ConstraintBound{&ex->value.get(), true};
        }
    }
    return std::nullopt;
}

std::optional<LengthBounds> length_bounds(const Constraint& constraint) {
    std::optional<std::int64_t> named_min, named_max;
    std::vector<std::int64_t> positional;
    for (const auto& arg : constraint.args) {
        if (const auto* named = arg.get<ConstraintValue::Named>()) {
            const auto* n = named->value->get<ConstraintValue::Number>();
            if (!n) continue;
            if (named->name == "min" && !named_min) named_min = n->value;
            if (named->name == "max" && !named_max) named_max = n->value;
        } else if (const auto* n = arg.get<ConstraintValue::Number>()) {
            positional.push_back(n->value);
        }
    }
    // A named end wins over positional numbers, and the first of two equal names counts.
    // `@length(3)` gives 3 to 3 and exact, `@length(2, 5)` gives 2 to 5, and a lone named minimum
    // of 2 leaves the upper end open.
    if (named_min || named_max) return LengthBounds{named_min, named_max, false};
    if (positional.size() == 1) return LengthBounds{positional[0], positional[0], true};
    if (positional.size() >= 2) return LengthBounds{positional[0], positional[1], false};
    return std::nullopt;
}

std::string pattern_static_ident(const std::string& model_snake, const Field& field, std::size_t ordinal) {
    std::string ident = fmt::format("__PAT_{}_{}", upper(model_snake), upper(field.name));
    // Ordinals start at 0 but suffixes at 2: for model `user` and field `email`, ordinal 0 gives
    // `__PAT_USER_EMAIL` and ordinal 1 gives `__PAT_USER_EMAIL_2`.
    if (ordinal > 0) ident += fmt::format("_{}", ordinal + 1);
    return ident;
}

std::vector<std::string> field_patterns(const Field& field) {
    std::vector<std::string> out;
    const FieldType& base = strip_nullable(field.field_type);
    if (!is_string_shaped(base)) return out;
    for (const auto& constraint : field.constraints)
        if (const auto* text = pattern_text(constraint)) out.push_back(*text);
    return out;
}

std::string emit_field_validators(const Schema&, const Model& model, const Field& field,
                                  const std::string& model_snake, std::vector<std::string>& statics) {
    const FieldType& base = strip_nullable(field.field_type);
    const Field* identity = model.identity_field();
    const bool is_identity = identity && identity->name == field.name;
    std::string checks;

    if (const auto spec = parser::ast::inline_string_spec(base)) {
        // An identity gets the URL alphabet scan in place of the ASCII scan, whether or not it is
        // marked `@utf8`. The empty text needs its own test because a scan for a bad character
        // finds none in it.
        if (is_identity) {
            checks += fmt::format("if __v.is_empty() {{ {} }}\n",
                                  err(model, field, "identity_empty",
                                      "\"a key cannot be the empty string — \\\n     its URL would address the "
                                      "collection, \\\n     not a row\""));
            checks += char_refusal(model, field, "__brintdb_refuse_identity_alphabet");
        } else if (!field.has_constraint("utf8")) {
            checks += char_refusal(model, field, "__brintdb_refuse_non_ascii");
        }
        if (spec->exact) {
            checks += fmt::format("if __v.chars().count() != {}usize {{ {} }}\n", spec->chars,
                                  err(model, field, "string_n",
                                      constant_message(fmt::format("must be exactly {} characters", spec->chars))));
        } else {
            // The byte length is tested first because it is cheap and never below the character
            // count, so short texts skip the count. With a limit of 5, `héllo` has 6 bytes but 5
            // characters and passes.
            checks += fmt::format("if __v.len() > {0}usize && __v.chars().count() > {0}usize {{ {1} }}\n", spec->chars,
                                  err(model, field, "string_n",
                                      constant_message(fmt::format("must be at most {} characters", spec->chars))));
        }
    }

    std::size_t pattern_ordinal = 0;
    for (const auto& constraint : field.constraints) {
        const std::string& name = constraint.name;
        if (name == "min" || name == "max") {
            if (is_numeric(base)) checks += bound_check(model, field, constraint, base);
        } else if (!is_string_shaped(base)) {
            continue;
        } else if (name == "url") {
            checks += fmt::format("if !__v.starts_with(\"http://\") && !__v.starts_with(\"https://\") {{ {} }}\n",
                                  err(model, field, "url", constant_message("must be an http(s) URL")));
        } else if (name == "email") {
            checks += fmt::format(
                "let __parts: Vec<&str> = __v.split('@').collect();\n"
                "let __ok = __parts.len() == 2 && !__parts[0].is_empty() && __parts[1].contains('.') && "
                "!__parts[1].starts_with('.') && !__parts[1].ends_with('.') && "
                "!__v.chars().any(|__c| __c.is_whitespace());\n"
                "if !__ok {{ {} }}\n",
                err(model, field, "email", constant_message("must be a valid email address")));
        } else if (name == "length") {
            checks += length_check(model, field, constraint);
        } else if (const auto* pattern = pattern_text(constraint)) {
            // The ordinal advances only for constraints that carry a pattern text, so two patterns
            // of one field never share a static name.
            const std::string ident = pattern_static_ident(model_snake, field, pattern_ordinal++);
            statics.push_back(fmt::format(
                "static {}: std::sync::LazyLock<regex::Regex> = std::sync::LazyLock::new(|| "
                "regex::Regex::new({}).expect({}));",
                ident, rust_string_literal(*pattern),
                rust_string_literal(fmt::format("the @pattern of {}.{} is a valid regex", model.name, field.name))));
            // `is_match` searches anywhere in the text, so a pattern must carry its own `^` and
            // `$` to constrain the whole value.
            checks += fmt::format("if !{}.is_match(__v.as_str()) {{ {} }}\n", ident,
                                  err(model, field, "pattern",
                                      constant_message(fmt::format("must match pattern {}", *pattern))));
        }
    }

    if (checks.empty()) return {};
    // An absent optional passes unchecked. Both forms bind `__v` as a reference, which the `*__v`
    // in `bound_check` depends on, and both open a block that keeps names such as `__len` local to
    // the field.
    if (is_optional_type(field.field_type))
        return fmt::format("if let Some(__v) = &record.{} {{\n{}}}\n", field.name, checks);
    return fmt::format("{{\nlet __v = &record.{};\n{}}}\n", field.name, checks);
}

// Compiles every declared pattern of a model when its store opens, so a
// pattern the regular-expression package refuses stops the open with a message
// naming the field instead of failing a write long after.
std::string emit_pattern_warmup(const Model& model) {
    std::string out;
    for (const auto& field : model.fields) {
        for (const auto& pattern : field_patterns(field)) {
            // The compiled expression is dropped at once; the field's static compiles again at its
            // first use. The doubled braces leave one `{}` in the Rust text, which `panic!` fills
            // with the error.
            out += fmt::format(
                "if let Err(__e) = regex::Regex::new({}) {{ panic!(\"the @pattern of {}.{} does not compile: {{}}\", "
                "__e); }}\n",
                rust_string_literal(pattern), model.name, field.name);
        }
    }
    return out;
}

}  // namespace brintdb::codegen::rust
