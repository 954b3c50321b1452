// The migration model's normalised field type and its one-line text form.
//
// In migration files a type is never stored as a structure: it is written
// and read as its text form, and `parse_simple_type` accepts every text
// (what matches no form is kept verbatim as `Other`).
#pragma once

#include <parser/ast.hpp>

#include <compare>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace brintdb::migrations {

// The schema's own unit (seconds, milliseconds, microseconds); a later
// unit is finer.
using TimestampUnit = parser::ast::TimestampUnit;

// An owned, deep-copied value on the heap; lets a variant alternative hold
// a value of the variant's own type.
// True when T is one of the alternatives of the variant V.
template <typename T, typename V>
struct is_variant_alternative : std::false_type {};
template <typename T, typename... Ts>
struct is_variant_alternative<T, std::variant<Ts...>>
    : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

template <typename T>
class Box {
public:
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, Box>) && std::is_constructible_v<T, U&&>
    Box(U&& value) : ptr_(std::make_unique<T>(std::forward<U>(value))) {}
    Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    const T& operator*() const { return *ptr_; }
    T& operator*() { return *ptr_; }
    const T* operator->() const { return ptr_.get(); }
    T* operator->() { return ptr_.get(); }

private:
    std::unique_ptr<T> ptr_;
};

struct SimpleType {
    struct U32 { bool operator==(const U32&) const = default; };
    struct U64 { bool operator==(const U64&) const = default; };
    struct I32 { bool operator==(const I32&) const = default; };
    struct I64 { bool operator==(const I64&) const = default; };
    struct F64 { bool operator==(const F64&) const = default; };
    struct Bool { bool operator==(const Bool&) const = default; };
    struct String { bool operator==(const String&) const = default; };
    struct StringN {
        std::uint64_t chars = 0;
        bool exact = false;
        bool operator==(const StringN&) const = default;
    };
    struct Bytes {
        std::uint64_t n = 0;
        bool operator==(const Bytes&) const = default;
    };
    struct Uuid { bool operator==(const Uuid&) const = default; };
    struct Timestamp {
        TimestampUnit unit = TimestampUnit::Seconds;
        bool operator==(const Timestamp&) const = default;
    };
    struct Json { bool operator==(const Json&) const = default; };
    struct Decimal { bool operator==(const Decimal&) const = default; };
    struct Enum {
        std::string name;
        bool operator==(const Enum&) const = default;
    };
    struct Struct {
        std::string name;
        bool operator==(const Struct&) const = default;
    };
    struct FixedArray {
        Box<SimpleType> element;
        std::uint64_t n = 0;
        bool operator==(const FixedArray& other) const;
    };
    struct Reference {
        std::string model;
        bool operator==(const Reference&) const = default;
    };
    struct List {
        std::string element;  // the text between the brackets, unparsed
        bool operator==(const List&) const = default;
    };
    struct Other {
        std::string text;
        bool operator==(const Other&) const = default;
    };

    using Value = std::variant<U32, U64, I32, I64, F64, Bool, String, StringN, Bytes, Uuid,
                               Timestamp, Json, Decimal, Enum, Struct, FixedArray, Reference,
                               List, Other>;

    Value value;

    SimpleType() = default;
    template <typename V>
        requires is_variant_alternative<std::remove_cvref_t<V>, Value>::value
    SimpleType(V&& v) : value(std::forward<V>(v)) {}

    bool operator==(const SimpleType&) const = default;

    template <typename V>
    bool is() const { return std::holds_alternative<V>(value); }
    template <typename V>
    const V* get_if() const { return std::get_if<V>(&value); }
};

// The text form: "u32", "string(32!)", "[u32; 3]", "enum Color", ...
std::string to_text(const SimpleType& type);

// Never fails: a text that matches no form becomes `Other` holding it.
SimpleType parse_simple_type(std::string_view text);

}  // namespace brintdb::migrations
