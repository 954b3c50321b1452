/*
 * Turns schema identifiers into PascalCase and answers two questions for the generators: which
 * many-to-many relations can have a junction table, and whether a double occurs among grouped
 * fields. A relation stays only when the identity keys of both its models pass the same check, and
 * a key that is itself a reference is resolved to its key type first. Nothing is kept between
 * calls.
 */
#include <codegen/support/generation_support.hpp>

#include <codegen/rust/schema_types.hpp>

#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace brintdb::codegen {

namespace {

namespace ast = parser::ast;
using FT = ast::FieldType;

// The full upper-case mapping of the first code point of `piece`, in UTF-8.
std::string upper_first(std::string_view piece, std::size_t& consumed) {
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(piece.data()), at, static_cast<std::int32_t>(piece.size()), c);
    consumed = static_cast<std::size_t>(at);
    // For malformed bytes U8_NEXT gives a negative value but still advances, so those bytes are
    // copied unchanged and the caller goes on behind them.
    if (c < 0) return std::string(piece.substr(0, consumed));
    // Two units, since a code point above U+FFFF is a surrogate pair in UTF-16.
    UChar source[2];
    std::int32_t source_len = 0;
    U16_APPEND_UNSAFE(source, source_len, c);
    UChar upper[16];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is ICU's root locale, so the result does not vary with the machine's
    // language settings.
    std::int32_t upper_len = u_strToUpper(upper, 16, source, source_len, "", &status);
    if (U_FAILURE(status) || upper_len > 16) return std::string(piece.substr(0, consumed));
    char utf8[64];
    std::int32_t utf8_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8, sizeof utf8, &utf8_len, upper, upper_len, &status);
    if (U_FAILURE(status)) return std::string(piece.substr(0, consumed));
    return std::string(utf8, static_cast<std::size_t>(utf8_len));
}

bool is_junction_key(const FT& type) {
    switch (type.kind()) {
        case FT::Kind::U32:
        case FT::Kind::U64:
        case FT::Kind::I32:
        case FT::Kind::I64:
        case FT::Kind::Uuid:
        case FT::Kind::Timestamp:
        case FT::Kind::StringN: return true;
        default: return false;
    }
}

}  // namespace

std::string to_pascal_case(std::string_view identifier) {
    std::string out;
    std::size_t start = 0;
    // For "user_id" the pieces start at 0 and 5, then start becomes 8, past the size of 7, and the
    // loop ends. A trailing "_" gives one last empty piece, which is skipped.
    while (start <= identifier.size()) {
        std::size_t end = identifier.find('_', start);
        if (end == std::string_view::npos) end = identifier.size();
        std::string_view piece = identifier.substr(start, end - start);
        if (!piece.empty()) {
            std::size_t consumed = 0;
            out += upper_first(piece, consumed);
            out += piece.substr(consumed);
        }
        start = end + 1;
    }
    return out;
}

bool junction_key_types(const ast::Schema& schema, std::string_view model_name) {
    const ast::Model* model = schema.find_model(model_name);
    if (model == nullptr) return false;
    const ast::Field* identity = model->identity_field();
    if (identity == nullptr) return false;
    // A reference has no storable type of its own; if it does not resolve to one, the model is
    // refused.
    if (rust::is_reference(identity->field_type)) {
        auto key = rust::resolve_fk_key_type(schema, identity->field_type, rust::kForeignKeyDepth);
        return key && is_junction_key(*key);
    }
    return is_junction_key(identity->field_type);
}

std::vector<ast::ManyToManyRelation> collect_relation_targets(const ast::Schema& schema,
                                                              std::vector<ast::ManyToManyRelation> relations) {
    std::erase_if(relations, [&](const ast::ManyToManyRelation& relation) {
        return !junction_key_types(schema, relation.left_model) || !junction_key_types(schema, relation.right_model);
    });
    return relations;
}

bool any_field_of_inner_kind(std::vector<FieldGroup> groups) {
    for (const auto& group : groups) {
        for (const ast::Field* field : group.fields) {
            if (rust::strip_nullable(field->field_type).is<FT::F64>()) return true;
        }
    }
    return false;
}

}  // namespace brintdb::codegen
