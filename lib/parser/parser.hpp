// The schema parser: a recursive-descent parser over the complete token list
// of one source. Strict mode (`parse`) stops at the first syntax error;
// recovering mode (`parse_recover`) records every error, skips to a safe
// point and returns a possibly partial tree with all diagnostics sorted by
// position. Both run the naming and structure passes afterwards.
//
// A parser serves one parse: nothing moves the cursor back to the start.
#pragma once

#include <parser/ast.hpp>
#include <parser/lexer.hpp>
#include <validation/diagnostic.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brintdb::parser::core {

using validation::ValidationError;

struct RecoveredParse {
    ast::Schema schema;
    std::vector<ValidationError> diagnostics;  // sorted by (line, column); unpositioned last
};

class Parser {
public:
    // Lexes the whole source; fails with the lexer's message. The naming pass
    // of the strict parse is on.
    static std::expected<Parser, std::string> create(std::string_view source);
    static std::expected<Parser, std::string> new_with_validation(std::string_view source, bool validate_naming);

    // The tree, or the text of the first error (a syntax error as its
    // message, a validation Error in its display form). Warnings stay in
    // `warnings()`.
    std::expected<ast::Schema, std::string> parse();
    // The tree without any validation pass.
    std::expected<ast::Schema, std::string> parse_unvalidated();
    // Never fails.
    RecoveredParse parse_recover();

    const std::vector<ValidationError>& warnings() const { return warnings_; }
    const std::vector<ValidationError>& errors() const { return errors_; }

    // ---- cursor primitives (used by the grammar routines) ----
    // The current token; past the end of the list it is Eof.
    lexer::Token current() const;
    lexer::TokenKind kind() const { return kind_at(cursor_); }
    lexer::TokenKind kind_at(size_t index) const {
        return index < tokens_.size() ? tokens_.kind(index) : lexer::TokenKind::Eof;
    }
    bool at(lexer::TokenKind k) const { return kind() == k; }
    bool at_ident(std::string_view word) const { return cursor_ < tokens_.size() && tokens_.is_ident(cursor_, word); }
    bool peek_is(lexer::TokenKind k) const { return kind_at(cursor_ + 1) == k; }
    // The current token's text (Ident, Fractional, Str) or value (Number).
    std::string_view text() const { return cursor_ < tokens_.size() ? tokens_.text(cursor_) : std::string_view(); }
    int64_t number() const { return cursor_ < tokens_.size() ? tokens_.number(cursor_) : 0; }
    // The current token's debug text form, as the "found {}" of messages.
    std::string found() const { return current().debug_text(); }
    void advance();
    void skip_newlines();
    std::expected<void, std::string> expect(const lexer::Token& token);
    std::expected<void, std::string> expect(lexer::TokenKind kind);
    std::optional<validation::Position> position(size_t index) const;
    void record_error(std::string message, size_t index);
    size_t cursor() const { return cursor_; }
    size_t token_count() const { return tokens_.size(); }

private:
    explicit Parser(lexer::TokenList tokens, bool validate_naming);

    using Fail = std::string;
    template <class T>
    using Result = std::expected<T, Fail>;

    // Top level.
    Result<void> parse_item(ast::Schema& schema);
    Result<ast::EnumDef> parse_enum();
    Result<ast::StructDef> parse_struct();
    Result<ast::Model> parse_model();
    void recover_in_body(size_t line_start, std::string message);
    void resynchronise(size_t item_start);
    void resolve_enum_names(ast::Schema& schema) const;

    // Fields, types, constraints, directives.
    Result<ast::Field> parse_field();
    Result<ast::FieldType> parse_field_type();
    Result<ast::FieldType> parse_primitive_type();
    Result<ast::FieldType> parse_sized_bytes();
    Result<ast::FieldType> parse_inline_string();
    Result<ast::FieldType> parse_timestamp_precision();
    Result<ast::FieldType> parse_array();
    Result<ast::FieldType> parse_optional_form();
    Result<ast::FieldType> parse_component(ast::ComponentProtocol protocol);
    Result<uint64_t> parse_array_count(const char* missing_message, size_t bracket_index);
    Result<void> parse_constraint(ast::Field& field);
    Result<ast::ConstraintValue> parse_constraint_argument();
    Result<void> interpret_length(const ast::Constraint& constraint, size_t name_index);
    Result<void> interpret_relations(const ast::Constraint& constraint, ast::Field& field);
    Result<void> parse_model_directive(ast::Model& model);
    Result<std::vector<std::string>> parse_directive_names(const char* name_message, const char* separator_message);
    std::string position_suffix(size_t index) const;

    lexer::TokenList tokens_;
    std::vector<ValidationError> errors_;
    std::vector<ValidationError> warnings_;
    std::unordered_set<std::string> enum_names_;
    size_t cursor_ = 0;
    bool validate_naming_ = true;
    bool recovering_ = false;
};

// The strict parse's error with the place it was found: its syntax errors
// carry none, so the first positioned Error of a recovering parse of the same
// source (the one `validate` shows) stands in; unchanged when there is none.
std::string located_error(std::string_view source, const std::string& error);

}  // namespace brintdb::parser::core

namespace brintdb::parser {
using core::located_error;
using core::Parser;
using core::RecoveredParse;
}  // namespace brintdb::parser
