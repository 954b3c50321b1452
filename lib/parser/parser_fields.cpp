// What stands inside a struct or model body: field lines, every type form,
// constraints with their arguments, and the model directives. Also the two
// warnings the parser raises itself.
#include <parser/parser.hpp>

#include <fmt/format.h>

namespace brintdb::parser::core {

using ast::ConstraintValue;
using ast::FieldType;
using lexer::Token;
using lexer::TokenKind;

namespace {

// This range test relies on the type keywords standing together in the TokenKind enum, with
// TypeU32 first and TypeCharDeprecated last. A type keyword placed outside that range would not be
// recognised after a leading '?' in parse_optional_form.
bool is_type_keyword(TokenKind kind) {
    return kind >= TokenKind::TypeU32 && kind <= TokenKind::TypeCharDeprecated;
}

// parse_field asks this after a trailing '?' has been applied, so it judges the final type of the
// field and not the word that was written.
bool may_auto_generate(const FieldType& type) {
    return type.is<FieldType::U32>() || type.is<FieldType::U64>() || type.is<FieldType::Uuid>() ||
           type.is<FieldType::Timestamp>();
}

// A trailing '?' makes these Nullable; a named type becomes optional.
bool takes_trailing_question(const FieldType& type) {
    using K = FieldType::Kind;
    // A kind that falls to the default leaves the '?' unconsumed. parse_field then tries the
    // named-type case, and if that fails too the token stays current for whatever is parsed next.
    switch (type.kind()) {
        case K::U32: case K::U64: case K::I32: case K::I64: case K::F64: case K::Bool: case K::String:
        case K::Uuid: case K::Timestamp: case K::Json: case K::Decimal: case K::Bytes: case K::StringN:
        case K::FixedArray:
            return true;
        default:
            return false;
    }
}

// Derives the index structure from the type alone, whether or not the field is marked as indexed.
// The numeric and time kinds listed here get BTree and everything else, strings and uuids
// included, gets Hash.
ast::IndexType index_type_of(const FieldType& type) {
    using K = FieldType::Kind;
    switch (type.kind()) {
        case K::U32: case K::U64: case K::I32: case K::I64: case K::F64: case K::Timestamp: case K::Decimal:
            return ast::IndexType::BTree;
        default:
            return ast::IndexType::Hash;
    }
}

// Evaluates the expression once and, on failure, passes its error on from the enclosing function,
// whatever value type that function's Result carries. The do/while wrapper makes it a single
// statement, which the unbraced uses after `while` and `if` in this file depend on. The success
// value is dropped, so calls whose value is needed are checked by hand.
#define BRINT_TRY(expr)                                                        \
    do {                                                                       \
        if (auto try_result_ = (expr); !try_result_)                           \
            return std::unexpected(std::move(try_result_.error()));            \
    } while (0)

}  // namespace

// ---- field line ----------------------------------------------------------

Parser::Result<ast::Field> Parser::parse_field() {
    // Blank lines before a field are skipped here, so the position recorded below is that of the
    // name token itself.
    skip_newlines();
    ast::Field field;
    field.position = position(cursor_);
    if (!at(TokenKind::Ident)) {
        return std::unexpected(fmt::format("Expected field name, found {}", found()));
    }
    field.name = std::string(text());
    advance();
    BRINT_TRY(expect(TokenKind::Colon));

    // Modifiers sit between the colon and the type, in any order: `id: +&u64` sets auto_generate
    // and unique. A repeated symbol just sets the same flag again. The loop ends at the first
    // other token, which has to begin the type.
    while (true) {
        if (at(TokenKind::Plus)) {
            field.auto_generate = true;
        } else if (at(TokenKind::Ampersand)) {
            field.unique = true;
        } else if (at(TokenKind::Caret)) {
            field.indexed = true;
        } else {
            break;
        }
        advance();
    }

    // The type has to be settled before the constraints are read, because `@relations` looks into
    // it and writes to it.
    auto type = parse_field_type();
    if (!type) return std::unexpected(std::move(type.error()));
    field.field_type = std::move(*type);
    if (at(TokenKind::Question)) {
        if (takes_trailing_question(field.field_type)) {
            advance();
            field.field_type = FieldType::nullable(std::move(field.field_type));
        } else if (const auto* named = field.field_type.get<FieldType::StructType>()) {
            advance();
            // `named` points into field.field_type, so the name is copied into the new value
            // before the assignment replaces the old one. `Address?` therefore ends as an
            // OptionalStructType that still carries `Address`.
            field.field_type = FieldType::OptionalStructType{named->name};
        }
    }

    // This has to wait until the type is known, since the '+' was read before it. The error prints
    // the type as it stands after any '?' was applied.
    if (field.auto_generate && !may_auto_generate(field.field_type)) {
        return std::unexpected(fmt::format(
            "Auto-generate symbol '+' cannot be used with type {}. Only u32, u64, uuid, and timestamp support "
            "auto-generation",
            ast::debug_text(field.field_type)));
    }

    while (at(TokenKind::At)) BRINT_TRY(parse_constraint(field));

    // Set last, from the finished type, so it reflects any change a trailing '?' made.
    field.index_type = index_type_of(field.field_type);
    return field;
}

// ---- types ---------------------------------------------------------------

Parser::Result<FieldType> Parser::parse_field_type() {
    // `bytes` is an ordinary identifier to the lexer, so this test must precede the identifier
    // branch. Without the parenthesis, `bytes` is taken as the name of a struct type.
    if (at_ident("bytes") && peek_is(TokenKind::LParen)) return parse_sized_bytes();
    if (at(TokenKind::Ident)) {
        std::string name(text());
        advance();
        // The three protocol words are special only when a colon follows, so `tsx` alone still
        // names a struct type. With any other name the colon is left unconsumed and the name is
        // returned as a struct type.
        if (at(TokenKind::Colon)) {
            if (name == "tsx") return parse_component(ast::ComponentProtocol::Tsx);
            if (name == "jsx") return parse_component(ast::ComponentProtocol::Jsx);
            if (name == "api") return parse_component(ast::ComponentProtocol::Api);
        }
        return FieldType::StructType{std::move(name)};
    }
    if (at(TokenKind::TypeString) && peek_is(TokenKind::LParen)) return parse_inline_string();
    if (at(TokenKind::TypeTimestamp) && peek_is(TokenKind::LParen)) return parse_timestamp_precision();
    if (at(TokenKind::LBracket)) return parse_array();
    if (at(TokenKind::Asterisk)) {
        advance();
        if (!at(TokenKind::Ident)) {
            return std::unexpected(fmt::format("Expected model name after '*', found {}", found()));
        }
        // The target is copied out before advance(), since text() reads the current token.
        std::string target = std::string(text());
        advance();
        return FieldType::relation(ast::RelationType::Kind::RequiredReference, std::move(target));
    }
    if (at(TokenKind::Question)) return parse_optional_form();
    return parse_primitive_type();
}

// Handles built-in types only: no named types, relations, arrays or components. Array elements and
// the types after a leading '?' come straight here, which is why the parenthesised forms of
// string, timestamp and bytes are recognised here as well as in parse_field_type.
Parser::Result<FieldType> Parser::parse_primitive_type() {
    switch (kind()) {
        case TokenKind::TypeU32: advance(); return FieldType::U32{};
        case TokenKind::TypeU64: advance(); return FieldType::U64{};
        case TokenKind::TypeI32: advance(); return FieldType::I32{};
        case TokenKind::TypeI64: advance(); return FieldType::I64{};
        case TokenKind::TypeF64: advance(); return FieldType::F64{};
        case TokenKind::TypeBool: advance(); return FieldType::Bool{};
        case TokenKind::TypeString:
            if (peek_is(TokenKind::LParen)) return parse_inline_string();
            advance();
            return FieldType::String{};
        case TokenKind::TypeUuid: advance(); return FieldType::Uuid{};
        case TokenKind::TypeJson: advance(); return FieldType::Json{};
        case TokenKind::TypeDecimal: advance(); return FieldType::Decimal{};
        case TokenKind::TypeTimestamp:
            if (peek_is(TokenKind::LParen)) return parse_timestamp_precision();
            advance();
            // A bare `timestamp` is the same type as `timestamp(ms)`.
            return FieldType::Timestamp{ast::TimestampUnit::Millis};
        // No look-ahead for '(' is needed: `char` has no bare form, so parse_sized_bytes reports a
        // missing parenthesis itself.
        case TokenKind::TypeCharDeprecated: return parse_sized_bytes();
        default: break;
    }
    if (at_ident("bytes") && peek_is(TokenKind::LParen)) return parse_sized_bytes();
    return std::unexpected(fmt::format("Expected type, found {}", found()));
}

// `bytes(N)`, and the deprecated `char(N)` that means the same.
Parser::Result<FieldType> Parser::parse_sized_bytes() {
    // The index of the type word is kept because the cursor moves on to the number, while the size
    // error and the deprecation warning both point back at the word.
    const size_t keyword = cursor_;
    // Must be read before advance(), while the keyword is still the current token.
    const bool is_char = at(TokenKind::TypeCharDeprecated);
    const char* word = is_char ? "char" : "bytes";
    advance();
    BRINT_TRY(expect(TokenKind::LParen));
    if (!at(TokenKind::Number)) {
        return std::unexpected(fmt::format("Expected size after '{}(', found {}", word, found()));
    }
    // number() reads the current token without consuming it. The advance() comes only after the
    // range check.
    const int64_t size = number();
    // The size is stored unsigned: a zero or negative one would wrap into an
    // absurd width that reaches the generators.
    if (size < 1) {
        return std::unexpected(
            fmt::format("Size of {}(N) must be at least 1, found {}{}", word, size, position_suffix(keyword)));
    }
    advance();
    BRINT_TRY(expect(TokenKind::RParen));
    // The warning is raised once the closing parenthesis has been accepted, so a malformed `char(`
    // yields just the error. `char(16)` parses to the same Bytes type as `bytes(16)`, and the
    // suggestion carries that size over.
    if (is_char) {
        warnings_.push_back(
            ValidationError::warning(
                fmt::format("`char({0})` is deprecated and will be removed in the next major version. The type "
                            "stores raw bytes — there is no UTF-8 guarantee and no text semantics, unlike SQL's "
                            "CHAR(N), which is fixed-length text. If this field holds text, use `string` instead.",
                            size))
                .with_position(position(keyword))
                .with_suggestion(fmt::format("bytes({})", size)));
    }
    return FieldType::Bytes{static_cast<uint64_t>(size)};
}

Parser::Result<FieldType> Parser::parse_inline_string() {
    const size_t keyword = cursor_;
    advance();
    BRINT_TRY(expect(TokenKind::LParen));
    if (!at(TokenKind::Number)) {
        return std::unexpected(
            fmt::format("Expected a character count after 'string(', found {}", found()));
    }
    const int64_t width = number();
    // The upper bound matches the uint8_t the width is stored in. Without it, 256 would become 0
    // in the cast below. Raising the limit means widening that stored type as well.
    if (width < 1 || width > 255) {
        return std::unexpected(fmt::format(
            "Inline string width must be between 1 and 255 characters, found {}{}. For an unbounded value use bare "
            "`string`.",
            width, position_suffix(keyword)));
    }
    advance();
    bool exact = false;
    // A '!' directly after the number marks the width as exact: `string(8!)` gives width 8 with
    // exact set, `string(8)` gives width 8 without it.
    if (at(TokenKind::Bang)) {
        exact = true;
        advance();
    }
    BRINT_TRY(expect(TokenKind::RParen));
    return FieldType::StringN{static_cast<uint8_t>(width), exact};
}

Parser::Result<FieldType> Parser::parse_timestamp_precision() {
    const size_t keyword = cursor_;
    advance();
    BRINT_TRY(expect(TokenKind::LParen));
    // When the token is not an identifier, its printable description takes the place of the word.
    // It then falls through to the last branch, so one message covers both a wrong unit and a
    // wrong kind of token.
    const std::string word = at(TokenKind::Ident) ? std::string(text()) : found();
    ast::TimestampUnit unit;
    if (word == "s") {
        unit = ast::TimestampUnit::Seconds;
    } else if (word == "ms") {
        unit = ast::TimestampUnit::Millis;
    } else if (word == "us") {
        unit = ast::TimestampUnit::Micros;
    } else {
        return std::unexpected(fmt::format(
            "Unknown timestamp precision `{}`{}. The precisions are `s`, `ms` and `us`; a bare `timestamp` means "
            "`timestamp(ms)`. Nanoseconds are not offerable — the on-disk unit is microseconds.",
            word, position_suffix(keyword)));
    }
    advance();
    BRINT_TRY(expect(TokenKind::RParen));
    return FieldType::Timestamp{unit};
}

// The count of `[T; N]`, stored unsigned like a bytes size and refused below 1
// for the same reason.
Parser::Result<uint64_t> Parser::parse_array_count(const char* missing_message, size_t bracket_index) {
    if (!at(TokenKind::Number)) {
        // The message arrives as a parameter, so fmt cannot check it at compile time and needs
        // fmt::runtime. Callers must pass a valid format string with no more than one placeholder,
        // otherwise fmt throws.
        return std::unexpected(fmt::format(fmt::runtime(missing_message), found()));
    }
    const int64_t count = number();
    // The error position is that of the opening bracket, which the caller saved, and not that of
    // the number.
    if (count < 1) {
        return std::unexpected(
            fmt::format("Array length must be at least 1, found {}{}", count, position_suffix(bracket_index)));
    }
    advance();
    // The closing bracket is consumed here, so parse_array can return as soon as it has the count.
    BRINT_TRY(expect(TokenKind::RBracket));
    return static_cast<uint64_t>(count);
}

// Tells the bracket forms apart by what follows the '['. `[Post]` is a one-to-many relation,
// `[Post; 4]` a fixed array of four structs, and `[u32; 4]` or `[bytes(16); 4]` a fixed array of a
// built-in type. Arrays do not nest: a second '[' reaches parse_primitive_type and is refused.
Parser::Result<FieldType> Parser::parse_array() {
    const size_t bracket = cursor_;
    advance();
    // As in parse_field_type, the sized form must be tried before the identifier branch, or
    // `bytes` would be read as a type name and the '(' after it rejected.
    if (at_ident("bytes") && peek_is(TokenKind::LParen)) {
        auto element = parse_sized_bytes();
        if (!element) return element;
        BRINT_TRY(expect(TokenKind::Semicolon));
        auto count = parse_array_count("Expected array count, found {}", bracket);
        if (!count) return std::unexpected(std::move(count.error()));
        return FieldType::fixed_array(std::move(*element), *count);
    }
    if (at(TokenKind::Ident)) {
        std::string name = std::string(text());
        advance();
        // The token after the name decides the meaning: a ']' makes it a relation, a ';' makes it
        // an embedded array with a count.
        if (at(TokenKind::RBracket)) {
            advance();
            return FieldType::relation(ast::RelationType::Kind::OneToMany, std::move(name));
        }
        if (at(TokenKind::Semicolon)) {
            advance();
            auto count = parse_array_count("Expected array count after ';', found {}", bracket);
            if (!count) return std::unexpected(std::move(count.error()));
            return FieldType::fixed_array(FieldType::StructType{std::move(name)}, *count);
        }
        return std::unexpected(
            fmt::format("Expected ';' or ']' after type name, found {}", found()));
    }
    auto element = parse_primitive_type();
    if (!element) return element;
    BRINT_TRY(expect(TokenKind::Semicolon));
    auto count = parse_array_count("Expected array count, found {}", bracket);
    // The count and the type are different Result types, so the error has to be moved into a new
    // unexpected. The failed element above can be returned as it is.
    if (!count) return std::unexpected(std::move(count.error()));
    return FieldType::fixed_array(std::move(*element), *count);
}

// After a leading '?': `?bytes(N)` and `?u32` are nullable, `?Model` is an
// optional reference.
Parser::Result<FieldType> Parser::parse_optional_form() {
    advance();
    // Built-in types are tested first because `bytes` is also an identifier and would otherwise
    // become a reference to a model of that name. The inner type may carry its own parentheses, so
    // `?string(20)` is a nullable 20-character string.
    if ((at_ident("bytes") && peek_is(TokenKind::LParen)) || is_type_keyword(kind())) {
        auto inner = parse_primitive_type();
        if (!inner) return inner;
        return FieldType::nullable(std::move(*inner));
    }
    if (at(TokenKind::Ident)) {
        std::string target = std::string(text());
        advance();
        // The side of the '?' matters for a named type: `?User` is a relation, while `User?`
        // becomes an OptionalStructType in parse_field.
        return FieldType::relation(ast::RelationType::Kind::OptionalReference, std::move(target));
    }
    return std::unexpected(
        fmt::format("Expected model name or primitive type after '?', found {}", found()));
}

// `tsx://pages/user/card`: the protocol word is consumed, the colon is current.
Parser::Result<FieldType> Parser::parse_component(ast::ComponentProtocol protocol) {
    advance();
    // Newlines are tolerated between the colon and the two slashes, but not skipped within the
    // path.
    skip_newlines();
    BRINT_TRY(expect(TokenKind::Slash));
    BRINT_TRY(expect(TokenKind::Slash));
    std::string path;
    // Joins identifiers with '/', so the path ends at the first token after an identifier that is
    // not a slash. A trailing slash is an error, because another identifier must follow it.
    while (true) {
        if (!at(TokenKind::Ident)) {
            return std::unexpected(
                fmt::format("Expected path component (identifier), found {}", found()));
        }
        path += std::string(text());
        advance();
        if (!at(TokenKind::Slash)) break;
        path += "/";
        advance();
    }
    // The relations start out empty. A later `@relations` on the same field fills them in through
    // interpret_relations.
    return FieldType::Component{ast::ComponentReference{protocol, std::move(path), {}}};
}

// ---- constraints ---------------------------------------------------------

Parser::Result<void> Parser::parse_constraint(ast::Field& field) {
    BRINT_TRY(expect(TokenKind::At));
    if (!at(TokenKind::Ident)) {
        return std::unexpected(
            fmt::format("Expected constraint name after '@', found {}", found()));
    }
    // Kept so that interpret_length can place its warning on the constraint name after the
    // arguments have been consumed.
    const size_t name_index = cursor_;
    ast::Constraint constraint{std::string(text()), {}};
    advance();
    if (at(TokenKind::LParen)) {
        // The advance() at the top steps over the '(' on the first pass and over a ',' on later
        // ones. At least one argument is therefore required once a parenthesis is opened:
        // `@name()` and a trailing comma both fail in parse_constraint_argument.
        do {
            advance();
            auto argument = parse_constraint_argument();
            if (!argument) return std::unexpected(std::move(argument.error()));
            constraint.args.push_back(std::move(*argument));
        } while (at(TokenKind::Comma));
        if (!at(TokenKind::RParen)) {
            return std::unexpected(
                fmt::format("Expected ',' or ')' in constraint parameters, found {}", found()));
        }
        advance();
    }
    // The early return keeps `@relations` out of field.constraints. `@length` is only checked and
    // is then stored like every other constraint, and a name unknown here is stored without
    // complaint.
    if (constraint.name == "relations") return interpret_relations(constraint, field);
    if (constraint.name == "length") BRINT_TRY(interpret_length(constraint, name_index));
    field.constraints.push_back(std::move(constraint));
    return {};
}

Parser::Result<ConstraintValue> Parser::parse_constraint_argument() {
    switch (kind()) {
        case TokenKind::Number: {
            auto value = ConstraintValue::number(number());
            advance();
            return value;
        }
        case TokenKind::Fractional: {
            // Fractional numbers are kept as their source text, so no precision is lost to a
            // floating-point conversion at this stage.
            auto value = ConstraintValue::fractional(std::string(text()));
            advance();
            return value;
        }
        case TokenKind::Str: {
            auto value = ConstraintValue::string(std::string(text()));
            advance();
            return value;
        }
        // The star becomes the ordinary string `*`, which interpret_relations compares against to
        // select all relations.
        case TokenKind::Asterisk: advance(); return ConstraintValue::string("*");
        case TokenKind::Ident: {
            std::string name(text());
            advance();
            // An identifier with no colon after it is a plain string argument, so
            // `@relations(posts)` yields the string `posts`. With a colon it becomes a named
            // argument: `max: 64` is the name `max` holding the number 64.
            if (!at(TokenKind::Colon)) return ConstraintValue::string(std::move(name));
            advance();
            ConstraintValue value;
            // Only simple values may follow the colon. The value is read from the current token in
            // each case, and the shared advance() after the switch then consumes it.
            switch (kind()) {
                case TokenKind::Ident:
                case TokenKind::Str: value = ConstraintValue::string(std::string(text())); break;
                case TokenKind::Number: value = ConstraintValue::number(number()); break;
                case TokenKind::Fractional: value = ConstraintValue::fractional(std::string(text())); break;
                default:
                    return std::unexpected(fmt::format("Expected a value after '{}:' in constraint parameters, found {}",
                                                       name, found()));
            }
            advance();
            return ConstraintValue::named(std::move(name), std::move(value));
        }
        case TokenKind::Gt:
        case TokenKind::Lt: {
            // Remembered before advance() because both the error text and the result need the
            // direction. `>0` becomes an exclusive bound with greater set and the number 0.
            const bool greater = at(TokenKind::Gt);
            advance();
            ConstraintValue value;
            if (at(TokenKind::Number)) {
                value = ConstraintValue::number(number());
            } else if (at(TokenKind::Fractional)) {
                value = ConstraintValue::fractional(std::string(text()));
            } else {
                return std::unexpected(fmt::format("Expected a number after '{}' in constraint parameters, found {}",
                                                   greater ? ">" : "<", found()));
            }
            advance();
            return ConstraintValue::exclusive(greater, std::move(value));
        }
        default:
            return std::unexpected(fmt::format("Expected constraint parameter, found {}", found()));
    }
}

// Checks the arguments without changing them; parse_constraint stores the constraint if this
// succeeds. Purely positional arguments are accepted here in any number, and a lone number also
// raises a warning that its meaning has changed.
Parser::Result<void> Parser::interpret_length(const ast::Constraint& constraint, size_t name_index) {
    size_t named_count = 0;
    for (const auto& arg : constraint.args) named_count += arg.is<ConstraintValue::Named>() ? 1 : 0;

    if (named_count == 0) {
        if (constraint.args.size() == 1) {
            if (const auto* n = constraint.args[0].get<ConstraintValue::Number>()) {
                warnings_.push_back(
                    ValidationError::warning(
                        fmt::format("`@length({0})` now means an EXACT length of {0}; it previously meant a maximum of "
                                    "{0}. Write `@length(max: {0})` to keep the old meaning, or `@length({0})` "
                                    "deliberately to require exactly {0}.",
                                    n->value))
                        .with_position(position(name_index))
                        .with_suggestion(fmt::format("@length(max: {})", n->value)));
            }
        }
        return {};
    }
    if (named_count != constraint.args.size()) {
        return std::unexpected(std::string(
            "@length takes either positional numbers or named arguments, not both — write `@length(min: a, max: b)`"));
    }
    // Optionals separate "not given" from a given value, including zero. That is what makes the
    // duplicate check and the one-sided forms work.
    std::optional<int64_t> min;
    std::optional<int64_t> max;
    for (const auto& arg : constraint.args) {
        // The pointer needs no null check: the count comparison above has already established that
        // every argument is named.
        const auto* named = arg.get<ConstraintValue::Named>();
        if (named->name != "min" && named->name != "max") {
            return std::unexpected(fmt::format(
                "Unknown @length argument `{}` — the accepted names are `min` and `max`, as in `@length(min: 3, max: "
                "64)`",
                named->name));
        }
        const auto* number = named->value->get<ConstraintValue::Number>();
        if (!number) {
            return std::unexpected(
                fmt::format("@length argument `{0}` must be a number, as in `@length({0}: 20)`", named->name));
        }
        // The reference binds to whichever bound was named, so the duplicate test and the store
        // below serve both. In `@length(max: 5, max: 9)` the second `max` finds its slot filled
        // and fails.
        auto& slot = named->name == "min" ? min : max;
        if (slot) return std::unexpected(fmt::format("duplicate @length argument `{}`", named->name));
        slot = number->value;
    }
    // Compared only when both bounds are present. Equal bounds pass, so `@length(min: 5, max: 5)`
    // is valid.
    if (min && max && *min > *max) {
        return std::unexpected(
            fmt::format("@length min ({}) is greater than max ({}) — no value can satisfy it", *min, *max));
    }
    return {};
}

// `@relations` is not stored as a constraint: it selects which relations a
// component field receives.
Parser::Result<void> Parser::interpret_relations(const ast::Constraint& constraint, ast::Field& field) {
    // The pointer is mutable and refers to the type inside the field, so the assignments below
    // change the field in place. A second `@relations` on the same field replaces the result of
    // the first.
    auto* component = field.field_type.get<FieldType::Component>();
    if (!component) return std::unexpected(std::string("@relations directive can only be used with component fields"));
    if (constraint.args.empty()) return std::unexpected(std::string("@relations directive requires parameters"));
    auto& relations = component->reference.relations;
    // The single-argument form is handled apart because a lone `*` stands for all relations. Any
    // other single string gives a Specific list with one name.
    if (constraint.args.size() == 1) {
        const auto* text = constraint.args[0].get<ConstraintValue::String>();
        if (!text) return std::unexpected(std::string("@relations parameter must be a field name or *"));
        if (text->text == "*") {
            relations = ast::ComponentRelations{ast::ComponentRelations::Kind::All, {}};
        } else {
            relations = ast::ComponentRelations{ast::ComponentRelations::Kind::Specific, {text->text}};
        }
        return {};
    }
    std::vector<std::string> names;
    for (const auto& arg : constraint.args) {
        const auto* text = arg.get<ConstraintValue::String>();
        if (!text) return std::unexpected(std::string("@relations parameters must be field names"));
        names.push_back(text->text);
    }
    relations = ast::ComponentRelations{ast::ComponentRelations::Kind::Specific, std::move(names)};
    return {};
}

// ---- model directives ----------------------------------------------------

// `a, b, c)` after the opening parenthesis.
Parser::Result<std::vector<std::string>> Parser::parse_directive_names(const char* name_message,
                                                                      const char* separator_message) {
    // At least one name is required, and each comma must be followed by another. The closing
    // parenthesis is consumed here, so callers must not expect it again.
    std::vector<std::string> names;
    while (true) {
        if (!at(TokenKind::Ident)) {
            return std::unexpected(
                fmt::format(fmt::runtime(name_message), found()));
        }
        names.push_back(std::string(text()));
        advance();
        if (at(TokenKind::Comma)) {
            advance();
            continue;
        }
        if (at(TokenKind::RParen)) {
            advance();
            return names;
        }
        return std::unexpected(
            fmt::format(fmt::runtime(separator_message), found()));
    }
}

// Each directive is parsed in full before the model is changed, so a failing one adds nothing to
// it. Indexes and projections accumulate across repeated directives.
Parser::Result<void> Parser::parse_model_directive(ast::Model& model) {
    BRINT_TRY(expect(TokenKind::At));
    if (!at(TokenKind::Ident)) {
        return std::unexpected(fmt::format("Expected directive name after '@', found {}", found()));
    }
    const std::string name = std::string(text());
    advance();
    if (name == "index") {
        BRINT_TRY(expect(TokenKind::LParen));
        auto names = parse_directive_names("Expected field name in @index directive, found {}",
                                           "Expected ',' or ')' in @index directive, found {}");
        if (!names) return std::unexpected(std::move(names.error()));
        // One field is not enough for a composite index; `@index(a, b)` is the shortest form
        // accepted. A single field is marked with '^' on its own line instead.
        if (names->size() < 2) return std::unexpected(std::string("Composite index must include at least 2 fields"));
        model.composite_indexes.push_back(std::move(*names));
        return {};
    }
    if (name == "projection") {
        BRINT_TRY(expect(TokenKind::LParen));
        if (!at(TokenKind::Ident)) {
            return std::unexpected(
                fmt::format("Expected projection name in @projection directive, found {}", found()));
        }
        std::string projection_name = std::string(text());
        advance();
        BRINT_TRY(expect(TokenKind::Colon));
        // The projection name and its colon have been consumed by now, so the shared list parser
        // sees just the fields. `@projection(card: id, title)` gives the name `card` with the
        // fields `id` and `title`.
        auto names = parse_directive_names("Expected field name in @projection directive, found {}",
                                           "Expected ',' or ')' in @projection directive, found {}");
        if (!names) return std::unexpected(std::move(names.error()));
        model.projections.push_back(ast::Projection{std::move(projection_name), std::move(*names)});
        return {};
    }
    // This directive takes no arguments and reads nothing past its name. Writing it twice has the
    // same effect as once.
    if (name == "soft_delete") {
        model.soft_delete = true;
        return {};
    }
    // Unlike field constraints, which are stored under any name, an unknown model directive is an
    // error.
    return std::unexpected(fmt::format("Unknown model directive: @{}", name));
}

}  // namespace brintdb::parser::core
