#pragma once

// The fields a REST client sends to create a record: every field except an
// auto-generated u32, u64, uuid or timestamp, which the server fills in. The
// declared type is tested as written; an optional type is not looked through.

#include <parser/ast.hpp>

#include <vector>

namespace brintdb::codegen::sdk {

inline std::vector<const parser::ast::Field*> create_input_fields(const parser::ast::Model& model) {
    using parser::ast::FieldType;
    std::vector<const parser::ast::Field*> out;
    for (const auto& field : model.fields) {
        const FieldType& t = field.field_type;
        const bool synthesized = field.auto_generate && (t.is<FieldType::U32>() || t.is<FieldType::U64>() ||
                                                         t.is<FieldType::Uuid>() || t.is<FieldType::Timestamp>());
        if (!synthesized) out.push_back(&field);
    }
    return out;
}

}  // namespace brintdb::codegen::sdk
