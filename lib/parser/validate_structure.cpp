// The structure pass: what the grammar cannot check. Ten rule groups run in
// a fixed order, because the strict parse reports the first Error in list
// order.
#include <parser/field_types.hpp>
#include <parser/validate.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace brintdb::parser::validate {

using ast::ConstraintValue;
using ast::FieldType;
using ast::RelationType;
using validation::ValidationError;

namespace {

// Counts digits as written after the point, trailing zeros included.
constexpr size_t decimal_fraction_limit = 28;
// The comparisons are strict: a width of 64 is accepted silently and 65 draws the warning.
constexpr size_t inline_width_warning_above = 64;
// Counts the models reached after the starting one, so a chain may list 17 names including the
// start.
constexpr size_t identity_chain_depth = 16;
// Bounds the width walk, which keeps no list of visited models and would not end on a circle of
// identities otherwise.
constexpr size_t inherited_width_walk = 16;

using Diagnostics = std::vector<ValidationError>;

// First-match lookups by name, the same answers as Schema::find_model and
// friends but in constant time, so the pass stays linear in the schema's size
// when many fields reference other models.
class Lookup {
public:
    // `emplace` does not replace an existing entry, which is what makes the first of several equal
    // names win. Keys and values point into the schema, so it must outlive this object and its
    // vectors must not change meanwhile.
    explicit Lookup(const ast::Schema& schema) {
        for (const auto& m : schema.models) models_.emplace(m.name, &m);
        for (const auto& s : schema.structs) structs_.emplace(s.name, &s);
        for (const auto& e : schema.enums) enums_.emplace(e.name, &e);
    }
    const ast::Model* find_model(std::string_view name) const { return find(models_, name); }
    const ast::StructDef* find_struct(std::string_view name) const { return find(structs_, name); }
    const ast::EnumDef* find_enum(std::string_view name) const { return find(enums_, name); }

private:
    template <class T>
    static const T* find(const std::unordered_map<std::string_view, const T*>& map, std::string_view name) {
        const auto it = map.find(name);
        // An unknown name gives null, and callers test for it; whether that is an error is left to
        // the rule that asked.
        return it == map.end() ? nullptr : it->second;
    }
    std::unordered_map<std::string_view, const ast::Model*> models_;
    std::unordered_map<std::string_view, const ast::StructDef*> structs_;
    std::unordered_map<std::string_view, const ast::EnumDef*> enums_;
};

// Peels nullable and array layers in any order and returns a reference into the given type, so the
// result must not outlive it. A nullable array of nullable `u32` yields `u32`.
const FieldType& element_type(const FieldType& type) {
    const FieldType* t = &type;
    while (true) {
        if (const auto* n = t->get<FieldType::Nullable>()) {
            t = &*n->inner;
        } else if (const auto* a = t->get<FieldType::FixedArray>()) {
            t = &*a->element;
        } else {
            return *t;
        }
    }
}

bool is_integer(const FieldType& type) {
    return type.is<FieldType::U32>() || type.is<FieldType::U64>() || type.is<FieldType::I32>() ||
           type.is<FieldType::I64>();
}

// The target of a single reference (`*T` or `?T`), not of a list.
const std::string* reference_target(const FieldType& type) {
    // The pointer refers to the name inside the type itself. Null covers both lists and types that
    // are no reference, so callers can treat it as the end of a chain.
    const RelationType* relation = single_reference(type);
    return relation ? &relation->target : nullptr;
}

std::string inline_type_text(const ast::InlineStringSpec& spec) {
    // The `!` marks an exact length: 26 characters give `string(26!)` when exact and `string(26)`
    // when it is an upper bound.
    return fmt::format("string({}{})", spec.chars, spec.exact ? "!" : "");
}

std::string field_label(std::string_view model, std::string_view field) {
    return fmt::format("Field '{}.{}'", model, field);
}

std::string struct_field_label(std::string_view def, std::string_view field) {
    return fmt::format("Struct '{}' field '{}'", def, field);
}

ValidationError error_at(std::string message, const std::optional<validation::Position>& at) {
    return ValidationError::error(std::move(message)).with_position(at);
}

std::string width_warning_message(std::string_view label, unsigned width) {
    return fmt::format(
        "{}: `string({})` reserves a {}-character slot in every row. Above {} characters that generally costs more "
        "than the 16-byte pointer pair a bare `string` uses (#261) — prefer `string` unless the value has to be a "
        "fixed-width key.",
        label, width, width, inline_width_warning_above);
}

std::string by_value_container_message(std::string_view label, const ast::InlineStringSpec& spec) {
    return fmt::format(
        "{} is `{}`, but a by-value container stores its fields as the Rust value's bytes and an inline string "
        "materialises as a heap `String` — embedding one would persist a pointer, not the text. Use `bytes({})` for "
        "fixed-size bytes there.",
        label, inline_type_text(spec), spec.chars);
}

// ---- group 1: numeric bounds ---------------------------------------------

// A decimal holds at most 28 fraction digits and a mantissa below 2^96.
bool decimal_reads(std::string_view digits_with_sign) {
    // Expects the number with its point already removed. A sign on its own or an empty text leaves
    // no digits and does not read.
    std::string_view digits = digits_with_sign;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 96;
    unsigned __int128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps the arithmetic from wrapping. The value is below 2^96
        // before every step, so ten times it plus nine stays far below 2^128, however long the
        // text is.
        if (value >= limit) return false;
    }
    return true;
}

void check_decimal_bound(std::string_view text, const ast::Model& model, const ast::Field& field,
                         std::string_view constraint, Diagnostics& out) {
    // Without a point `dot` is npos, so the integer part is the whole text and the fraction is
    // empty.
    const size_t dot = text.find('.');
    const std::string_view integer_part = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (fraction.size() > decimal_fraction_limit) {
        out.push_back(error_at(fmt::format("Field '{}.{}': @{}({}) has {} fractional digits, but a decimal holds at "
                                           "most {}",
                                           model.name, field.name, constraint, text, fraction.size(),
                                           decimal_fraction_limit),
                               field.position));
        // Too many fraction digits end the check, so one bound does not also draw the size
        // message.
        return;
    }
    // The size limit applies to all digits together, not to the integer part alone: `-12.50` is
    // joined to `-1250` and tested as that mantissa.
    std::string joined(integer_part);
    joined += fraction;
    if (!decimal_reads(joined)) {
        out.push_back(error_at(fmt::format("Field '{}.{}': @{}({}) is too large to represent as a decimal", model.name,
                                           field.name, constraint, text),
                               field.position));
    }
}

void check_numeric_bounds(const ast::Model& model, const ast::Field& field, Diagnostics& out) {
    const FieldType& base = base_type(field.field_type);
    const bool integer = is_integer(base);
    const bool decimal = base.is<FieldType::Decimal>();
    // On types other than integers, decimals and floats, `@min` and `@max` are not numeric bounds,
    // and this group leaves them alone.
    if (!integer && !decimal && !base.is<FieldType::F64>()) return;
    for (const auto& constraint : field.constraints) {
        if (constraint.name != "min" && constraint.name != "max") continue;
        for (const auto& arg : constraint.args) {
            // A plain whole number matches neither branch and is accepted. A fraction is an error
            // on an integer, is measured on a decimal, and passes on a float.
            if (const auto* fractional = arg.get<ConstraintValue::Fractional>()) {
                if (integer) {
                    out.push_back(error_at(fmt::format("Field '{}.{}' is an integer type, so @{}({}) cannot be "
                                                       "fractional — use a whole number",
                                                       model.name, field.name, constraint.name, fractional->text),
                                           field.position));
                } else if (decimal) {
                    check_decimal_bound(fractional->text, model, field, constraint.name, out);
                }
            } else if (const auto* exclusive = arg.get<ConstraintValue::Exclusive>()) {
                const char sign = exclusive->greater ? '>' : '<';
                // A lower bound excludes its value with `>` and an upper bound with `<`, so
                // `@min(>0.5)` is accepted on a float and `@min(<0.5)` is not.
                const char expected = constraint.name == "min" ? '>' : '<';
                // The excluded value is wrapped inside the argument, so the fraction test above
                // did not see it and it has to be looked at separately here.
                const auto* inner_fraction = exclusive->value->get<ConstraintValue::Fractional>();
                if (!integer) {
                    if (sign != expected) {
                        out.push_back(error_at(fmt::format("Field '{}.{}': @{} takes '{}' for an exclusive bound, "
                                                           "found '{}'",
                                                           model.name, field.name, constraint.name, expected, sign),
                                               field.position));
                    }
                    if (inner_fraction && decimal) {
                        check_decimal_bound(inner_fraction->text, model, field, constraint.name, out);
                    }
                    // Floats and decimals may have exclusive bounds, so they must leave before the
                    // integer errors below.
                    continue;
                }
                // On an integer an exclusive bound can be written inclusively: `@min(>5)` means
                // the same as `@min(6)`. The direction of the sign is not tested here, because the
                // bound is refused either way.
                out.push_back(error_at(fmt::format("Field '{}.{}' is an integer type, so the exclusive bound @{}({}{}) "
                                                   "is redundant — shift the value and write an inclusive bound "
                                                   "instead",
                                                   model.name, field.name, constraint.name, sign,
                                                   ast::constraint_value_text(*exclusive->value)),
                                       field.position));
                // A fractional value is a second, separate error, so `@min(>1.5)` on an integer
                // field gives two messages.
                if (inner_fraction) {
                    out.push_back(error_at(fmt::format("Field '{}.{}' is an integer type, so @{}({}{}) cannot be "
                                                       "fractional — use a whole number",
                                                       model.name, field.name, constraint.name, sign,
                                                       inner_fraction->text),
                                           field.position));
                }
            }
        }
    }
}

// ---- groups 2 and 3: inline strings --------------------------------------

void check_utf8_target(std::string_view label, const ast::Field& field, Diagnostics& out) {
    if (!field.has_constraint("utf8")) return;
    // An inline string is the one type the directive suits, so finding a spec means there is
    // nothing to report.
    if (ast::inline_string_spec(field.field_type)) return;
    out.push_back(error_at(fmt::format("{}: @utf8 only applies to an inline `string(N)`, where it widens each "
                                       "character to four bytes. A bare `string` is already UTF-8, and a non-string "
                                       "field has no characters to widen.",
                                       label),
                           field.position));
}

std::string width_restated_message(std::string_view label, std::string_view type_text, std::string_view directive,
                                   std::string_view value) {
    return fmt::format("{}: the width in `{}` is already the upper bound, so {} states a second one. Declare the width "
                       "you mean — `string({})` — and drop the directive.",
                       label, type_text, directive, value);
}

void check_inline_string(const ast::Model& model, const ast::Field& field, Diagnostics& out) {
    // Most fields are neither inline strings nor carry @utf8: skip the label.
    const auto spec = ast::inline_string_spec(field.field_type);
    // Arrays and nullables go on even without a spec of their own, because an inline string may
    // sit inside them. Dropping either test would silence the container error below.
    if (!spec && !field.has_constraint("utf8") && !field.field_type.is<FieldType::FixedArray>() &&
        !field.field_type.is<FieldType::Nullable>()) {
        return;
    }
    const std::string label = field_label(model.name, field.name);
    check_utf8_target(label, field, out);
    if (!spec) {
        if (const auto nested = ast::element_inline_string_spec(field.field_type)) {
            out.push_back(error_at(by_value_container_message(label, *nested), field.position));
        }
        // The rules that follow compare directives with a declared width, and without a spec there
        // is none to compare with.
        return;
    }
    const std::string type_text = inline_type_text(*spec);
    for (const auto& constraint : field.constraints) {
        // With an exact width `@min`, `@max` and `@length` are all pointless and share one
        // message. The `continue` then keeps the rules for upper bounds from reporting the same
        // directive again.
        if (spec->exact) {
            if (constraint.name == "min" || constraint.name == "max" || constraint.name == "length") {
                out.push_back(error_at(fmt::format("{}: `{}` fixes the length at exactly {} characters, so @{} can "
                                                   "never change the outcome — drop it.",
                                                   label, type_text, spec->chars, constraint.name),
                                       field.position));
            }
            continue;
        }
        if (constraint.name == "max") {
            // The empty test guards `front()`; a `@max` without an argument is still reported,
            // with an empty value in its text.
            const std::string value =
                constraint.args.empty() ? std::string() : ast::constraint_value_text(constraint.args.front());
            out.push_back(error_at(
                width_restated_message(label, type_text, fmt::format("@max({})", value), value), field.position));
        } else if (constraint.name == "length") {
            // Named and positional arguments are separated first, since `@length` can state its
            // maximum either way. The pointers refer to arguments inside the constraint and are
            // used within this iteration only.
            const ConstraintValue* named_max = nullptr;
            std::vector<const ConstraintValue*> positional;
            for (const auto& arg : constraint.args) {
                if (const auto* named = arg.get<ConstraintValue::Named>()) {
                    if (!named_max && named->name == "max") named_max = &*named->value;
                } else {
                    positional.push_back(&arg);
                }
            }
            // A named maximum decides before positional ones are considered. If just a named
            // minimum is given, as in `@length(min: 3)`, no branch applies and nothing is
            // reported, because a lower bound does not repeat the width.
            if (named_max) {
                const std::string value = ast::constraint_value_text(*named_max);
                out.push_back(error_at(width_restated_message(label, type_text,
                                                              fmt::format("@length(max: {})", value), value),
                                       field.position));
            } else if (positional.size() == 1) {
                // A single positional value fixes the length rather than capping it, so
                // `@length(8)` is answered with the type `string(8!)`.
                const std::string p = ast::constraint_value_text(*positional[0]);
                out.push_back(error_at(fmt::format("{}: @length({}) means exactly {} characters (#235), which is what "
                                                   "`string({}!)` spells directly — write the type, not the directive.",
                                                   label, p, p, p),
                                       field.position));
            } else if (positional.size() >= 2) {
                // With two values the second is the maximum: `@length(3, 20)` restates the width
                // through its 20, and the message suggests `string(20)`.
                const std::string p1 = ast::constraint_value_text(*positional[0]);
                const std::string p2 = ast::constraint_value_text(*positional[1]);
                out.push_back(error_at(
                    width_restated_message(label, type_text,
                                           fmt::format("the max component of @length({}, {})", p1, p2), p2),
                    field.position));
            }
        }
    }
    // Applies to exact and bounded widths alike and follows the directive errors. It is a warning,
    // so it does not count as an Error for callers that look for one.
    if (spec->chars > inline_width_warning_above) {
        out.push_back(ValidationError::warning(width_warning_message(label, spec->chars)).with_position(field.position));
    }
}

// ---- group 4: identity types ---------------------------------------------

// Why a type cannot key a row, appended after the type in the message.
const char* identity_type_reason(const FieldType& type) {
    using K = FieldType::Kind;
    // The result is placed directly after the type in the message, hence the leading dash, and an
    // empty string where there is no special reason. The required reference is listed to complete
    // the inner switch; the caller accepts it before asking.
    switch (type.kind()) {
        case K::F64: return " — a float has no total equality, so it cannot key the row map";
        case K::Bool: return " — two rows would exhaust the key space";
        case K::Json:
        case K::Decimal: return " — it has no single canonical byte form, so equal values could key different rows";
        case K::Bytes:
            return " — the identifiers that motivate a non-uuid key (ULIDs, nanoids, prefixed vendor keys, ISINs) are "
                   "text, so they are `string(N)`";
        case K::FixedArray:
        case K::StructType: return " — a composite value is not a key";
        case K::OptionalStructType:
        case K::Nullable: return " — the key would be `Option<K>`, and a nullable identity is not a key";
        case K::Relation:
            switch (type.as_relation()->kind) {
                case RelationType::Kind::OptionalReference:
                    return " — the key would be `Option<K>`, and a nullable identity is not a key";
                case RelationType::Kind::OneToMany:
                case RelationType::Kind::ManyToMany: return " — a collection is not a key";
                case RelationType::Kind::RequiredReference: return "";
            }
            return "";
        default: return "";
    }
}

void check_identity_type(const ast::Model& model, Diagnostics& out) {
    const ast::Field* identity = model.identity_field();
    // A model without an identity is reported by the model rules at the end of the pass, so it is
    // skipped here.
    if (!identity) return;
    const std::string label = field_label(model.name, identity->name);
    const FieldType& type = identity->field_type;
    using K = FieldType::Kind;
    switch (type.kind()) {
        case K::U32: case K::U64: case K::I32: case K::I64: case K::Uuid: case K::Timestamp: return;
        case K::StringN: {
            // An inline string is a valid key unless it is widened. The message counts four bytes
            // per character, so `string(26)` with `@utf8` would reserve 104 bytes.
            if (!identity->has_constraint("utf8")) return;
            const auto* s = type.get<FieldType::StringN>();
            out.push_back(
                error_at(fmt::format("{} is the model's identity, so `@utf8` cannot apply to it: an identity's value "
                                     "must survive a URL path segment unencoded, which admits only ASCII. `@utf8` "
                                     "would reserve {} bytes per row to hold characters the write path refuses.",
                                     label, 4 * static_cast<unsigned>(s->chars)),
                         identity->position)
                    .with_suggestion(fmt::format("drop `@utf8` from '{}' (it stays `{}`)", identity->name,
                                                 ast::field_type_text(type))));
            return;
        }
        // A bare `string` has its own message because the cure is to declare a width, not to
        // replace the type as the general message suggests.
        case K::String:
            out.push_back(
                error_at(fmt::format("{} is the model's identity, and a bare `string` cannot be one: the generated "
                                     "code passes a key by value, which needs a fixed-width `Copy` type. Declare the "
                                     "width — `string(N)` for at most N characters, `string(N!)` for exactly N.",
                                     label),
                         identity->position)
                    .with_suggestion(fmt::format("give '{}' a declared width, e.g. `{}: string(26!)`", identity->name,
                                                 identity->name)));
            return;
        case K::Relation:
            // A required reference is acceptable in itself, as its key type comes from the target;
            // the chain rule follows it from there. Optional references and lists go on to the
            // general error.
            if (type.as_relation()->kind == RelationType::Kind::RequiredReference) return;
            break;
        default: break;
    }
    out.push_back(
        error_at(fmt::format("{} is the model's identity, so its type cannot be `{}`{}. An identity must be one of: {}.",
                             label, ast::field_type_text(type), identity_type_reason(type),
                             "`uuid`, `u32`, `u64`, `i32`, `i64`, `timestamp`, `string(N)` / `string(N!)`, or a "
                             "required foreign key (`*Model`)"),
                 identity->position)
            .with_suggestion(fmt::format("{}: +uuid", identity->name)));
}

// ---- group 5: identity chains --------------------------------------------

std::string join_chain(const std::vector<std::string_view>& chain) {
    std::string text;
    for (size_t i = 0; i < chain.size(); ++i) {
        // The separator goes before every name but the first, so an empty chain gives an empty
        // text and three names read `A -> B -> A`.
        if (i) text += " -> ";
        text += chain[i];
    }
    return text;
}

void check_identity_chain(const Lookup& schema, const ast::Model& model, Diagnostics& out) {
    const ast::Field* start_identity = model.identity_field();
    // Findings are placed at the identity of the starting model, even when the circle or the
    // excess depth lies further along. Without an identity the position stays empty, and the loop
    // returns before using it.
    const auto at = start_identity ? start_identity->position : std::nullopt;
    std::vector<std::string_view> chain{model.name};
    const ast::Model* current = &model;
    while (true) {
        const ast::Field* identity = current->identity_field();
        // A missing identity, a concrete key and an unknown target each end the walk quietly. The
        // first and last are reported by the model rules; a concrete key is how a chain should
        // end.
        if (!identity) return;
        const std::string* target = reference_target(identity->field_type);
        if (!target) return;
        const ast::Model* next = schema.find_model(*target);
        if (!next) return;
        // The next model is compared with the whole chain, not just its start, so a model that
        // merely leads into a circle is reported too: C, A, B and then A again. Every model on or
        // before the circle gets its own message.
        if (std::find(chain.begin(), chain.end(), std::string_view(next->name)) != chain.end()) {
            // The repeated name is added before the text is built, so that the message shows where
            // the circle closes.
            chain.push_back(next->name);
            out.push_back(error_at(
                fmt::format("Identity cycle: {}. An identity field that is itself a foreign key resolves to the "
                            "target's identity, so the chain must terminate at a concrete key type — give one of these "
                            "models a concrete identity (e.g. `id: +uuid`).",
                            join_chain(chain)),
                at));
            return;
        }
        // Tested after the circle, so a repeated model is always called a cycle. At 17 entries,
        // the start and 16 more, another distinct model is one too many.
        if (chain.size() == identity_chain_depth + 1) {
            out.push_back(error_at(
                fmt::format("Identity chain from '{}' is deeper than {} models. The generator resolves a foreign key "
                            "to the key it ultimately backs onto and stops at that depth; shorten the chain or give "
                            "'{}' a concrete identity.",
                            model.name, identity_chain_depth, model.name),
                at));
            return;
        }
        chain.push_back(next->name);
        current = next;
    }
}

// ---- group 6: inherited identity width -----------------------------------

void check_inherited_width(const Lookup& schema, const ast::Model& model, const ast::Field& field,
                           Diagnostics& out) {
    const std::string* target = reference_target(field.field_type);
    if (!target) return;
    // An unknown target gives null, and the loop is not entered; the undefined reference is
    // reported by the model rules.
    const ast::Model* examined = schema.find_model(*target);
    size_t count = 0;
    while (examined) {
        ++count;
        const ast::Field* identity = examined->identity_field();
        if (!identity) return;
        if (const std::string* next = reference_target(identity->field_type)) {
            // Gives up without a message: circles and chains that are too deep were already
            // reported by the chain rule, and this one only adds a warning about width.
            if (count == inherited_width_walk) return;
            examined = schema.find_model(*next);
            continue;
        }
        // The walk has reached a concrete key. Only an inline string has a declared width to
        // judge; a uuid or a number needs no warning.
        const auto* s = identity->field_type.get<FieldType::StringN>();
        if (s && s->chars > inline_width_warning_above) {
            // The label names the model the field refers to directly, even if the width is
            // declared further on. A field `*Order`, where Order is keyed by `*Customer` and
            // Customer by `string(80)`, is told of Order's width.
            const std::string label =
                fmt::format("Field '{}' on model '{}' inherits '{}'s identity width", field.name, model.name, *target);
            out.push_back(ValidationError::warning(width_warning_message(label, s->chars)).with_position(field.position));
        }
        return;
    }
}

// ---- group 7: duplicate type names ---------------------------------------

template <class T>
void check_duplicate_names(const std::vector<T>& items, const char* kind, Diagnostics& out) {
    std::unordered_set<std::string_view> seen;
    for (const auto& item : items) {
        // The first use of a name is accepted and every later one is reported at its own position,
        // so three equal names give two errors.
        if (!seen.insert(item.name).second) {
            out.push_back(error_at(fmt::format("Duplicate {} name '{}'", kind, item.name), item.position));
        }
    }
}

// ---- group 8: struct fields ----------------------------------------------

bool is_fixed_size(const FieldType& element) {
    using K = FieldType::Kind;
    // Expects the innermost type, as element_type returns it, so arrays and nullables need no
    // case. A nested struct counts as fixed without being opened, because check_struct visits
    // every struct in the schema. Inline strings take the default, and the caller picks their
    // message.
    switch (element.kind()) {
        case K::U32: case K::U64: case K::I32: case K::I64: case K::F64: case K::Bool: case K::Uuid:
        case K::Timestamp: case K::Decimal: case K::Enum: case K::Bytes: case K::StructType:
        case K::OptionalStructType:
            return true;
        default:
            return false;
    }
}

void check_struct(const ast::StructDef& def, Diagnostics& out) {
    std::unordered_set<std::string_view> seen;
    for (const auto& field : def.fields) {
        if (!seen.insert(field.name).second) {
            out.push_back(error_at(fmt::format("Duplicate field name '{}' in struct '{}'", field.name, def.name),
                                   field.position));
        }
        // Runs for duplicate fields as well, so one field can draw both a name error and a type
        // error.
        if (is_fixed_size(element_type(field.field_type))) continue;
        // An inline string has a fixed width, yet it cannot be embedded by value. It is told apart
        // here so that its message can point to `bytes(N)` instead of calling it variable-length.
        if (const auto nested = ast::element_inline_string_spec(field.field_type)) {
            out.push_back(error_at(by_value_container_message(struct_field_label(def.name, field.name), *nested),
                                   field.position));
        } else {
            out.push_back(error_at(fmt::format("Struct '{}' field '{}' contains variable-length type. Structs can only "
                                               "contain fixed-size types.",
                                               def.name, field.name),
                                   field.position));
        }
    }
}

// ---- group 9: enum variants ----------------------------------------------

void check_enum(const ast::EnumDef& def, Diagnostics& out) {
    std::unordered_set<std::string_view> seen;
    for (const auto& variant : def.variants) {
        // A variant carries no position, so a repeat is reported at the enum.
        if (!seen.insert(variant).second) {
            out.push_back(error_at(fmt::format("Duplicate variant '{}' in enum '{}'", variant, def.name), def.position));
        }
    }
}

// ---- group 10: models ----------------------------------------------------

void check_model(const Lookup& schema, const ast::Model& model, Diagnostics& out) {
    std::unordered_set<std::string_view> field_names;
    // All names are gathered before any rule runs, so that indexes and projections below can be
    // checked against the full set. A separate `seen` is needed for duplicates, since this set
    // already holds every name.
    for (const auto& field : model.fields) field_names.insert(field.name);

    std::unordered_set<std::string_view> seen;
    for (const auto& field : model.fields) {
        if (!seen.insert(field.name).second) {
            out.push_back(error_at(fmt::format("Duplicate field name '{}' in model '{}'", field.name, model.name),
                                   field.position));
        }
        // Covers lists as well as single references, since both need a target model that exists.
        if (const auto* relation = field.field_type.as_relation()) {
            if (!schema.find_model(relation->target)) {
                out.push_back(error_at(fmt::format("Model '{}' field '{}' references undefined model '{}'", model.name,
                                                   field.name, relation->target),
                                       field.position));
            }
        }
        // The parsed type holds just a name, which may mean a struct or an enum, so it is an error
        // only when neither lookup finds it.
        const std::string* type_name = nullptr;
        if (const auto* s = field.field_type.get<FieldType::StructType>()) type_name = &s->name;
        if (const auto* s = field.field_type.get<FieldType::OptionalStructType>()) type_name = &s->name;
        if (type_name && !schema.find_struct(*type_name) && !schema.find_enum(*type_name)) {
            out.push_back(error_at(fmt::format("Model '{}' field '{}' references unknown type '{}' (no such struct or "
                                               "enum)",
                                               model.name, field.name, *type_name),
                                   field.position));
        }
    }

    const ast::Field* identity = model.identity_field();
    if (!identity) {
        out.push_back(error_at(fmt::format("Model '{}' has no identity field. Every model needs one: a field named "
                                           "'id', or any field marked auto-generate ('+').",
                                           model.name),
                               model.position)
                          .with_suggestion("id: +uuid"));
    } else {
        const auto* stamp = identity->field_type.get<FieldType::Timestamp>();
        // The timestamp rules apply to generated keys. A timestamp identity that the caller fills
        // in may have any unit and any name.
        if (stamp && identity->auto_generate) {
            if (identity->name == "id") {
                if (stamp->unit != ast::TimestampUnit::Micros) {
                    // Micros are excluded by the condition above, so whatever is not seconds is
                    // described as milliseconds.
                    const bool seconds = stamp->unit == ast::TimestampUnit::Seconds;
                    out.push_back(
                        error_at(fmt::format("Model '{}' declares 'id: +timestamp({})'. An auto-generate timestamp "
                                             "identity must be declared 'us': the key is allocated monotonically rather "
                                             "than read from the clock, and at a coarser quantum a burst pushes "
                                             "allocated keys into the future one {} at a time.",
                                             model.name, seconds ? "s" : "ms", seconds ? "second" : "millisecond"),
                                 identity->position)
                            .with_suggestion("id: +timestamp(us)"));
                }
            } else {
                // A generated timestamp under another name became the identity because of its `+`
                // mark. It is refused whatever its unit, and the suggestion adds a proper key
                // beside it.
                out.push_back(
                    error_at(fmt::format("Model '{}' resolves its identity to '{}', an auto-generate timestamp. A "
                                         "'+timestamp' is a stamp, not a key, unless the field is named 'id' — name it "
                                         "'id' if it really is the key, or add an identity field so this one stays a "
                                         "stamp.",
                                         model.name, identity->name),
                             identity->position)
                        .with_suggestion("id: +uuid"));
            }
        }
        // Gives one marker at most: a field that is both unique and indexed is reported for `&`
        // alone.
        const char* marker = identity->unique ? "&" : identity->indexed ? "^" : nullptr;
        if (marker) {
            // A warning, since the marker changes nothing. The model's position is used if the
            // identity field has none.
            out.push_back(ValidationError::warning(
                              fmt::format("Field '{}.{}' is the model's identity, so '{}' has no effect — identity "
                                          "uniqueness is already enforced by the primary key.",
                                          model.name, identity->name, marker))
                              .with_position(identity->position ? identity->position : model.position)
                              .with_suggestion(fmt::format("drop the '{}' from '{}'", marker, identity->name)));
        }
    }

    for (const auto& index : model.composite_indexes) {
        for (const auto& name : index) {
            // Each unknown name is reported separately, at the model's position, so an index with
            // two bad names gives two errors.
            if (field_names.contains(name)) continue;
            out.push_back(error_at(
                fmt::format("Composite index in model '{}' references undefined field '{}'", model.name, name),
                model.position));
        }
    }

    // Created anew for every model, so two models may use the same projection name.
    std::unordered_set<std::string_view> projection_names;
    for (const auto& projection : model.projections) {
        if (!projection_names.insert(projection.name).second) {
            out.push_back(error_at(
                fmt::format("Duplicate @projection name '{}' in model '{}'", projection.name, model.name),
                model.position));
        }
        // The fields of a duplicate projection are checked as well, so its unknown names are not
        // hidden by the first error.
        for (const auto& name : projection.fields) {
            if (field_names.contains(name)) continue;
            out.push_back(error_at(fmt::format("@projection '{}' in model '{}' references undefined field '{}'",
                                               projection.name, model.name, name),
                                   model.position));
        }
    }
}

}  // namespace

// Every group goes through the whole schema before the next begins, so a numeric fault in the last
// model is listed ahead of an inline string fault in the first. Merging the loops by model would
// change which Error comes first.
void collect_structure_errors(const ast::Schema& schema, Diagnostics& out) {
    // Built once and shared by the rules that resolve references; it points into `schema`, which
    // must not change during the pass.
    const Lookup lookup(schema);
    for (const auto& model : schema.models) {
        for (const auto& field : model.fields) check_numeric_bounds(model, field, out);
    }
    for (const auto& model : schema.models) {
        for (const auto& field : model.fields) check_inline_string(model, field, out);
    }
    for (const auto& def : schema.structs) {
        for (const auto& field : def.fields) {
            // The test is repeated inside check_utf8_target; asking here first avoids building a
            // label for each struct field. Inline strings in structs are left to the struct rules
            // further down.
            if (field.has_constraint("utf8")) check_utf8_target(struct_field_label(def.name, field.name), field, out);
        }
    }
    for (const auto& model : schema.models) check_identity_type(model, out);
    // Runs ahead of the inherited width rule, which counts on circles having been reported by now.
    for (const auto& model : schema.models) check_identity_chain(lookup, model, out);
    for (const auto& model : schema.models) {
        for (const auto& field : model.fields) check_inherited_width(lookup, model, field, out);
    }
    check_duplicate_names(schema.models, "model", out);
    check_duplicate_names(schema.structs, "struct", out);
    check_duplicate_names(schema.enums, "enum", out);
    for (const auto& def : schema.structs) check_struct(def, out);
    for (const auto& def : schema.enums) check_enum(def, out);
    for (const auto& model : schema.models) check_model(lookup, model, out);
    // The two remaining passes append last, so undefined references and missing identities come
    // before the faults that depend on them, such as a projection that cannot be stored.
    collect_constraint_errors(schema, out);
    collect_generated_name_errors(schema, out);
}

}  // namespace brintdb::parser::validate
