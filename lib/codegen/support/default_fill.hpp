#pragma once

// The value every existing row gets for a field added to a model: read from
// the field's `default` constraint or from a typed answer, checked against
// the field's stored type, and rendered as the JSON literal of a migration.

#include <parser/ast.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace brintdb::codegen::default_fill {

struct FillValue {
    struct Bool {
        bool value = false;
        bool operator==(const Bool&) const = default;
    };
    struct Int {
        std::int64_t value = 0;
        bool operator==(const Int&) const = default;
    };
    struct Float {
        double value = 0;  // always finite
        bool operator==(const Float&) const = default;
    };
    struct String {
        std::string text;
        bool operator==(const String&) const = default;
    };
    struct Json {
        std::string text;  // one complete JSON document
        bool operator==(const Json&) const = default;
    };
    struct Enum {
        std::string variant;
        std::uint8_t index = 0;
        bool operator==(const Enum&) const = default;
    };
    struct Decimal {
        std::string text;  // -?digits(.digits)?
        bool operator==(const Decimal&) const = default;
    };

    using Value = std::variant<Bool, Int, Float, String, Json, Enum, Decimal>;
    Value value;

    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }

    // The value's JSON text: a decimal is written as a quoted string, a
    // float always with a fraction or as its special spelling.
    std::string json_literal() const;

    bool operator==(const FillValue&) const = default;
};

// The fill value of the field's own `default` constraint; none for a field
// that is filled with null, or whose default is absent or does not convert.
std::optional<FillValue> default_fill(const parser::ast::Schema& schema, const parser::ast::Field& field);

// The value a literal parameter gives for the field's stored type, or none
// when the field cannot hold it.
std::optional<FillValue> fill_from_param(const parser::ast::Schema& schema, const parser::ast::Field& field,
                                         const parser::ast::ConstraintValue& param);

// The standard JSON string encoding of a text.
std::string json_string(std::string_view text);

}  // namespace brintdb::codegen::default_fill
