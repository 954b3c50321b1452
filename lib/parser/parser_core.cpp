// Parser construction, cursor primitives, the top-level item loop of both
// modes, enum/struct/model declarations and error recovery.
#include <parser/parser.hpp>

#include <parser/validate.hpp>

#include <algorithm>
#include <fmt/format.h>

namespace brintdb::parser::core {

using lexer::Token;
using lexer::TokenKind;

// ---- construction --------------------------------------------------------

Parser::Parser(lexer::TokenList tokens, bool validate_naming)
    : tokens_(std::move(tokens)), validate_naming_(validate_naming) {}

// Turns on the naming pass of parse(); parse_recover() runs that pass whatever the setting.
std::expected<Parser, std::string> Parser::create(std::string_view source) {
    return new_with_validation(source, true);
}

std::expected<Parser, std::string> Parser::new_with_validation(std::string_view source, bool validate_naming) {
    // One lexing run gives both the tokens and their positions: entry i of
    // the positioned list describes token i by construction.
    lexer::Lexer lexer(source);
    // On success the list ends with an Eof token, which the loops below rely on as their stop.
    auto tokens = lexer.tokenize_list();
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    return Parser(std::move(*tokens), validate_naming);
}

// ---- cursor primitives ---------------------------------------------------

Token Parser::current() const { return cursor_ < tokens_.size() ? tokens_.token(cursor_) : Token::bare(TokenKind::Eof); }

// Stops one past the last token, where kind() still answers Eof, so calling it too often does no
// harm.
void Parser::advance() {
    if (cursor_ < tokens_.size()) ++cursor_;
}

void Parser::skip_newlines() {
    while (at(TokenKind::Newline)) advance();
}

// Consumes the token only on a match. On failure the cursor stays put, so the message and any
// recovery see the offending token.
std::expected<void, std::string> Parser::expect(TokenKind expected) {
    if (at(expected)) {
        advance();
        return {};
    }
    return std::unexpected(fmt::format("Expected {}, found {}", lexer::token_kind_name(expected), found()));
}

// Compares the value as well as the kind, so one particular identifier can be demanded. The kind
// is tested first because current() builds an owned Token.
std::expected<void, std::string> Parser::expect(const Token& token) {
    if (at(token.kind) && current() == token) {
        advance();
        return {};
    }
    return std::unexpected(fmt::format("Expected {}, found {}", token.debug_text(), found()));
}

// An index past the list gives no position. Such a diagnostic is still kept, and parse_recover()
// sorts it behind those that have one.
std::optional<validation::Position> Parser::position(size_t index) const {
    if (index >= tokens_.size()) return std::nullopt;
    return validation::Position{tokens_.line(index), tokens_.column(index)};
}

void Parser::record_error(std::string message, size_t index) {
    errors_.push_back(ValidationError::error(std::move(message)).with_position(position(index)));
}

// Empty when there is no position, so a caller can append the result to a message without
// checking.
std::string Parser::position_suffix(size_t index) const {
    const auto at = position(index);
    if (!at) return "";
    return fmt::format(" at line {}, column {}", at->line, at->column);
}

// ---- entry points --------------------------------------------------------

Parser::Result<void> Parser::parse_item(ast::Schema& schema) {
    // Anything but the two keywords is tried as a model, so a stray token at the top level is
    // reported as "Expected model name, found ...".
    switch (kind()) {
        case TokenKind::KwStruct: {
            auto def = parse_struct();
            if (!def) return std::unexpected(std::move(def.error()));
            schema.structs.push_back(std::move(*def));
            return {};
        }
        case TokenKind::KwEnum: {
            auto def = parse_enum();
            if (!def) return std::unexpected(std::move(def.error()));
            // Noted only once the whole enum has parsed. A field naming an enum that failed
            // therefore keeps its struct type in a recovered tree.
            enum_names_.insert(def->name);
            schema.enums.push_back(std::move(*def));
            return {};
        }
        default: {
            auto model = parse_model();
            if (!model) return std::unexpected(std::move(model.error()));
            schema.models.push_back(std::move(*model));
            return {};
        }
    }
}

// Returns at the first failing item, leaving the cursor where it failed. It runs no naming or
// structure pass but does resolve enum names, which needs every declaration read.
std::expected<ast::Schema, std::string> Parser::parse_unvalidated() {
    warnings_.clear();
    ast::Schema schema;
    skip_newlines();
    while (!at(TokenKind::Eof)) {
        if (auto item = parse_item(schema); !item) return std::unexpected(std::move(item.error()));
        skip_newlines();
    }
    // Reached with nothing collected when the source holds only blanks, comments and line ends.
    if (schema.models.empty() && schema.structs.empty() && schema.enums.empty()) {
        return std::unexpected(std::string("Schema is empty"));
    }
    resolve_enum_names(schema);
    return schema;
}

// Naming diagnostics are collected ahead of structure ones, and the first Error in that order is
// returned, which need not be the earliest in the source. The warnings of these passes are kept
// only when no Error is found.
std::expected<ast::Schema, std::string> Parser::parse() {
    auto schema = parse_unvalidated();
    if (!schema) return schema;
    std::vector<ValidationError> diagnostics;
    if (validate_naming_) validate::collect_naming_errors(*schema, diagnostics);
    validate::collect_structure_errors(*schema, diagnostics);
    for (const auto& diagnostic : diagnostics) {
        if (diagnostic.severity == validation::Severity::Error) return std::unexpected(diagnostic.display());
    }
    warnings_.insert(warnings_.end(), diagnostics.begin(), diagnostics.end());
    return schema;
}

std::string located_error(std::string_view source, const std::string& error) {
    // A message that already starts with its place is returned without a second parse.
    if (error.starts_with("Error at line")) return error;
    auto parser = Parser::create(source);
    // Creation fails only on a lexer error, for which there is no tree to search.
    if (!parser) return error;
    // The diagnostics come sorted, so the first positioned Error is the earliest in the source.
    for (const auto& diagnostic : parser->parse_recover().diagnostics) {
        if (diagnostic.severity == validation::Severity::Error && diagnostic.position) return diagnostic.display();
    }
    return error;
}

// Reads item after item, and a failure costs only the part that resynchronise() skips. Errors
// inside a struct or model body are recorded on the way by recover_in_body() and do not fail the
// item. All diagnostics leave through the result, so errors() and warnings() are empty afterwards.
RecoveredParse Parser::parse_recover() {
    const bool was_recovering = recovering_;
    recovering_ = true;
    errors_.clear();
    warnings_.clear();

    ast::Schema schema;
    skip_newlines();
    while (!at(TokenKind::Eof)) {
        const size_t item_start = cursor_;
        if (auto item = parse_item(schema); !item) {
            // Reported at the item's first token, even when the parse got further before it
            // failed.
            record_error(std::move(item.error()), item_start);
            resynchronise(item_start);
        }
        // The cursor has to move in every round, or the loop would not end.
        if (cursor_ == item_start && item_start < tokens_.size()) advance();
        skip_newlines();
    }
    resolve_enum_names(schema);

    std::vector<ValidationError> diagnostics = std::move(errors_);
    errors_.clear();
    validate::collect_naming_errors(schema, diagnostics);
    validate::collect_structure_errors(schema, diagnostics);
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(warnings_.begin()),
                       std::make_move_iterator(warnings_.end()));
    warnings_.clear();
    // Orders by line, then column: 3:9 comes before 10:1. Being stable, the sort keeps entries at
    // one position in the order collected: syntax, naming, structure, then parser warnings.
    std::stable_sort(diagnostics.begin(), diagnostics.end(), [](const ValidationError& a, const ValidationError& b) {
        if (!a.position) return false;
        if (!b.position) return true;
        if (a.position->line != b.position->line) return a.position->line < b.position->line;
        return a.position->column < b.position->column;
    });

    recovering_ = was_recovering;
    return RecoveredParse{std::move(schema), std::move(diagnostics)};
}

// Runs after all declarations are read, so a model may use an enum that is
// declared further down. Only a model field's own type is rewritten.
void Parser::resolve_enum_names(ast::Schema& schema) const {
    using ast::FieldType;
    // A name that is not a declared enum stays a struct type. If a struct and an enum share a
    // name, the enum wins.
    for (auto& model : schema.models) {
        for (auto& field : model.fields) {
            if (const auto* named = field.field_type.get<FieldType::StructType>()) {
                // The new value is built from the name before the assignment replaces the type
                // that `named` points into.
                if (enum_names_.contains(named->name)) field.field_type = FieldType::Enum{named->name};
            } else if (const auto* optional = field.field_type.get<FieldType::OptionalStructType>()) {
                if (enum_names_.contains(optional->name)) {
                    // An optional struct type becomes a nullable around the enum, so the optional
                    // mark survives the change.
                    field.field_type = FieldType::nullable(FieldType::Enum{optional->name});
                }
            }
        }
    }
}

// ---- recovery ------------------------------------------------------------

// The scan starts at the failed item's own start, so an item that failed
// after a valid `Name {` header is read again from its name.
void Parser::resynchronise(size_t item_start) {
    const size_t n = tokens_.size();
    for (size_t i = item_start; i < n; ++i) {
        const TokenKind token = tokens_.kind(i);
        // A name followed by an opening brace, with line ends allowed between as in parse_model(),
        // looks like the start of a model. For `User extra {` the failed item starts at User and
        // reading resumes at `extra`. Requiring i > item_start keeps the failed item from being
        // picked again at once.
        if (token == TokenKind::Ident && i > item_start && i + 1 < n) {
            size_t j = i + 1;
            while (j < n && (tokens_.kind(j) == TokenKind::Newline)) ++j;
            if (j < n && (tokens_.kind(j) == TokenKind::LBrace)) {
                cursor_ = i;
                return;
            }
            continue;
        }
        if ((token == TokenKind::KwStruct || token == TokenKind::KwEnum) && i > item_start) {
            cursor_ = i;
            return;
        }
        // No new item began before this brace, so the whole block is skipped, nested braces
        // included.
        if (token == TokenKind::LBrace) {
            size_t depth = 0;
            for (size_t k = i; k < n; ++k) {
                const TokenKind inner = tokens_.kind(k);
                if (inner == TokenKind::LBrace) {
                    ++depth;
                } else if (inner == TokenKind::RBrace) {
                    // The count starts on the opening brace itself, so it is at least 1 here and
                    // cannot wrap. For { { } } it runs 1, 2, 1, 0, and the cursor lands behind the
                    // last brace.
                    if (--depth == 0) {
                        cursor_ = k + 1;
                        return;
                    }
                } else if (inner == TokenKind::Eof) {
                    // An unclosed block swallows the rest of the source; stopping on Eof ends the
                    // caller's loop.
                    cursor_ = k;
                    return;
                }
            }
            cursor_ = n;
            return;
        }
        if (token == TokenKind::Eof) {
            cursor_ = i;
            return;
        }
    }
    cursor_ = n;
}

// Gives up one line of a body: the error is placed at the line's first token and reading resumes
// at the next line. A closing brace is left in place, so the body's loop can end on it.
void Parser::recover_in_body(size_t line_start, std::string message) {
    record_error(std::move(message), line_start);
    while (!at(TokenKind::Newline) && !at(TokenKind::RBrace) && !at(TokenKind::Eof)) {
        advance();
    }
    while (at(TokenKind::Newline)) advance();
    // Guards the body loops against standing still on the same token.
    if (cursor_ == line_start && cursor_ < tokens_.size()) advance();
}

// ---- declarations --------------------------------------------------------

Parser::Result<ast::EnumDef> Parser::parse_enum() {
    skip_newlines();
    if (auto r = expect(TokenKind::KwEnum); !r) return std::unexpected(std::move(r.error()));
    ast::EnumDef def;
    // The position is that of the name, not of the keyword before it.
    def.position = position(cursor_);
    if (!at(TokenKind::Ident)) {
        return std::unexpected(fmt::format("Expected enum name, found {}", found()));
    }
    def.name = std::string(text());
    advance();
    skip_newlines();
    if (auto r = expect(TokenKind::LBrace); !r) return std::unexpected(std::move(r.error()));
    skip_newlines();
    // A comma after a variant is optional, so `A, B`, `A B` and one variant per line read the
    // same. A doubled comma ends the loop and fails below. Keywords are not Ident tokens, so
    // `json` cannot be a variant.
    while (at(TokenKind::Ident)) {
        def.variants.push_back(std::string(text()));
        advance();
        if (at(TokenKind::Comma)) advance();
        skip_newlines();
    }
    // Eof is let through so that a missing brace is reported by expect() as such, not as a bad
    // variant name.
    if (!at(TokenKind::RBrace) && !at(TokenKind::Eof)) {
        return std::unexpected(
            fmt::format("Expected enum variant name in enum '{}', found {}", def.name, found()));
    }
    if (auto r = expect(TokenKind::RBrace); !r) return std::unexpected(std::move(r.error()));
    // Errors in an enum fail it as a whole in both modes; unlike struct and model bodies, it has
    // no recovery by line.
    if (def.variants.empty()) return std::unexpected(fmt::format("Enum '{}' has no variants", def.name));
    return def;
}

// Up to the opening brace an error fails the struct in either mode. From there on, recovering mode
// records errors and still returns the struct with the fields that could be read.
Parser::Result<ast::StructDef> Parser::parse_struct() {
    skip_newlines();
    if (auto r = expect(TokenKind::KwStruct); !r) return std::unexpected(std::move(r.error()));
    ast::StructDef def;
    const size_t name_index = cursor_;
    def.position = position(name_index);
    if (!at(TokenKind::Ident)) {
        return std::unexpected(fmt::format("Expected struct name, found {}", found()));
    }
    def.name = std::string(text());
    advance();
    skip_newlines();
    if (auto r = expect(TokenKind::LBrace); !r) return std::unexpected(std::move(r.error()));
    skip_newlines();
    while (!at(TokenKind::RBrace) && !at(TokenKind::Eof)) {
        const size_t line_start = cursor_;
        auto field = parse_field();
        if (field) {
            def.fields.push_back(std::move(*field));
            skip_newlines();
        } else if (!recovering_) {
            return std::unexpected(std::move(field.error()));
        } else {
            recover_in_body(line_start, std::move(field.error()));
        }
    }
    if (auto r = expect(TokenKind::RBrace); !r) {
        if (!recovering_) return std::unexpected(std::move(r.error()));
        // The body loop ends only on a closing brace or Eof, so this means the source ran out. The
        // struct is kept.
        record_error(std::move(r.error()), cursor_);
    }
    if (def.fields.empty()) {
        auto message = fmt::format("Struct '{}' has no fields", def.name);
        if (!recovering_) return std::unexpected(std::move(message));
        // Also recorded when each field line failed, in addition to the errors of those lines. It
        // points at the name, since there is no field to point at.
        record_error(std::move(message), name_index);
    }
    return def;
}

// Follows parse_struct() in its handling of errors, but a body line may also be a directive, which
// can stand before, between or after the fields.
Parser::Result<ast::Model> Parser::parse_model() {
    skip_newlines();
    ast::Model model;
    const size_t name_index = cursor_;
    model.position = position(name_index);
    if (!at(TokenKind::Ident)) {
        return std::unexpected(fmt::format("Expected model name, found {}", found()));
    }
    model.name = std::string(text());
    advance();
    skip_newlines();
    if (auto r = expect(TokenKind::LBrace); !r) return std::unexpected(std::move(r.error()));
    skip_newlines();
    while (!at(TokenKind::RBrace) && !at(TokenKind::Eof)) {
        const size_t line_start = cursor_;
        // Starts out as success, so a parsed field leaves it untouched and both kinds of line
        // share the error handling below.
        Result<void> line;
        if (at(TokenKind::At)) {
            line = parse_model_directive(model);
        } else if (auto field = parse_field()) {
            model.fields.push_back(std::move(*field));
        } else {
            line = std::unexpected(std::move(field.error()));
        }
        if (line) {
            skip_newlines();
        } else if (!recovering_) {
            return std::unexpected(std::move(line.error()));
        } else {
            recover_in_body(line_start, std::move(line.error()));
        }
    }
    if (auto r = expect(TokenKind::RBrace); !r) {
        if (!recovering_) return std::unexpected(std::move(r.error()));
        record_error(std::move(r.error()), cursor_);
    }
    // The tree lives as long as its consumers: drop the growth slack.
    model.fields.shrink_to_fit();
    // Directives do not count: a body holding nothing else is still reported as having no fields.
    if (model.fields.empty()) {
        auto message = fmt::format("Model '{}' has no fields", model.name);
        if (!recovering_) return std::unexpected(std::move(message));
        record_error(std::move(message), name_index);
    }
    return model;
}

}  // namespace brintdb::parser::core
