// The schema syntax tree: the parsed form of one `.brint` schema and the one
// input of every generator, the migration differ, `validate` and the language
// server. Lists keep source order; names compare byte for byte. Nothing in
// the tree changes after the parse returns.
//
// The debug text forms below (`debug_text`) of FieldType, ConstraintValue,
// ComponentReference and IndexType are written into migration files, so they
// must not change.
#pragma once

#include <parser/box.hpp>
#include <validation/diagnostic.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace brintdb::parser::ast {

using validation::Position;

// True when T is exactly one of the alternatives of the variant V.
template <class T, class V>
struct is_alternative_of;
template <class T, class... Ts>
struct is_alternative_of<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

enum class TimestampUnit : uint8_t { Seconds, Millis, Micros };
enum class IndexType : uint8_t { Hash, BTree };
enum class ComponentProtocol : uint8_t { Tsx, Jsx, Api };

struct RelationType {
    enum class Kind : uint8_t { OneToMany, RequiredReference, OptionalReference, ManyToMany };
    Kind kind = Kind::OneToMany;
    std::string target;  // the target model's name

    bool operator==(const RelationType&) const = default;
};

struct ComponentRelations {
    enum class Kind : uint8_t { None, All, Specific };
    Kind kind = Kind::None;
    std::vector<std::string> names;  // only for Specific

    bool operator==(const ComponentRelations&) const = default;
};

struct ComponentReference {
    ComponentProtocol protocol = ComponentProtocol::Tsx;
    std::string path;  // segments joined by "/"
    ComponentRelations relations;

    bool operator==(const ComponentReference&) const = default;
};

struct FieldType {
    // Variant payloads, in the order of `Kind`.
    struct U32 { bool operator==(const U32&) const = default; };
    struct U64 { bool operator==(const U64&) const = default; };
    struct I32 { bool operator==(const I32&) const = default; };
    struct I64 { bool operator==(const I64&) const = default; };
    struct F64 { bool operator==(const F64&) const = default; };
    struct Bool { bool operator==(const Bool&) const = default; };
    struct String { bool operator==(const String&) const = default; };
    struct Uuid { bool operator==(const Uuid&) const = default; };
    struct Timestamp {
        TimestampUnit unit = TimestampUnit::Millis;
        bool operator==(const Timestamp&) const = default;
    };
    struct Json { bool operator==(const Json&) const = default; };
    struct Decimal { bool operator==(const Decimal&) const = default; };
    struct Enum {
        std::string name;
        bool operator==(const Enum&) const = default;
    };
    struct Bytes {
        uint64_t size = 0;
        bool operator==(const Bytes&) const = default;
    };
    struct StringN {
        uint8_t chars = 1;  // 1 to 255
        bool exact = false;
        bool operator==(const StringN&) const = default;
    };
    struct FixedArray {
        Box<FieldType> element;
        uint64_t count = 0;
        friend bool operator==(const FixedArray& a, const FixedArray& b) {
            return a.count == b.count && a.element == b.element;
        }
    };
    struct StructType {
        std::string name;
        bool operator==(const StructType&) const = default;
    };
    struct OptionalStructType {
        std::string name;
        bool operator==(const OptionalStructType&) const = default;
    };
    struct Nullable {
        Box<FieldType> inner;
        friend bool operator==(const Nullable& a, const Nullable& b) { return a.inner == b.inner; }
    };
    struct Relation {
        RelationType relation;
        bool operator==(const Relation&) const = default;
    };
    struct Component {
        ComponentReference reference;
        bool operator==(const Component&) const = default;
    };

    enum class Kind : uint8_t {
        U32, U64, I32, I64, F64, Bool, String, Uuid, Timestamp, Json, Decimal,
        Enum, Bytes, StringN, FixedArray, StructType, OptionalStructType, Nullable, Relation, Component,
    };

    using Value = std::variant<U32, U64, I32, I64, F64, Bool, String, Uuid, Timestamp, Json, Decimal, Enum, Bytes,
                               StringN, FixedArray, StructType, OptionalStructType, Nullable, Relation, Component>;
    Value value;

    FieldType() : value(U32{}) {}
    template <class T>
        requires is_alternative_of<std::remove_cvref_t<T>, Value>::value
    FieldType(T&& payload) : value(std::forward<T>(payload)) {}  // NOLINT: implicit on purpose

    Kind kind() const { return static_cast<Kind>(value.index()); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(value); }
    template <class T>
    const T* get() const { return std::get_if<T>(&value); }
    template <class T>
    T* get() { return std::get_if<T>(&value); }

    // Builders for the recursive and relation forms.
    static FieldType nullable(FieldType inner) { return Nullable{Box<FieldType>(std::move(inner))}; }
    static FieldType fixed_array(FieldType element, uint64_t count) {
        return FixedArray{Box<FieldType>(std::move(element)), count};
    }
    static FieldType relation(RelationType::Kind kind, std::string target) {
        return Relation{RelationType{kind, std::move(target)}};
    }

    // The relation when this is directly a Relation (no wrapper looked through).
    const RelationType* as_relation() const;
    // Whether this is directly a relation to many rows (`[Model]`), which
    // records derive rather than store.
    bool is_list_relation() const;
    // The enum's name when the type is Enum, through any Nullable wrappers.
    std::optional<std::string_view> enum_name() const;

    bool operator==(const FieldType&) const = default;
};

struct ConstraintValue {
    struct Number {
        int64_t value = 0;
        bool operator==(const Number&) const = default;
    };
    struct Fractional {
        std::string text;  // as written
        bool operator==(const Fractional&) const = default;
    };
    struct String {
        std::string text;
        bool operator==(const String&) const = default;
    };
    struct Named {
        std::string name;
        Box<ConstraintValue> value;
        friend bool operator==(const Named& a, const Named& b) { return a.name == b.name && a.value == b.value; }
    };
    struct Exclusive {
        bool greater = false;
        Box<ConstraintValue> value;
        friend bool operator==(const Exclusive& a, const Exclusive& b) {
            return a.greater == b.greater && a.value == b.value;
        }
    };

    enum class Kind : uint8_t { Number, Fractional, String, Named, Exclusive };
    using Value = std::variant<Number, Fractional, String, Named, Exclusive>;
    Value value;

    ConstraintValue() : value(Number{}) {}
    template <class T>
        requires is_alternative_of<std::remove_cvref_t<T>, Value>::value
    ConstraintValue(T&& payload) : value(std::forward<T>(payload)) {}  // NOLINT: implicit on purpose

    static ConstraintValue number(int64_t v) { return Number{v}; }
    static ConstraintValue fractional(std::string text) { return Fractional{std::move(text)}; }
    static ConstraintValue string(std::string text) { return String{std::move(text)}; }
    static ConstraintValue named(std::string name, ConstraintValue v) {
        return Named{std::move(name), Box<ConstraintValue>(std::move(v))};
    }
    static ConstraintValue exclusive(bool greater, ConstraintValue v) {
        return Exclusive{greater, Box<ConstraintValue>(std::move(v))};
    }

    Kind kind() const { return static_cast<Kind>(value.index()); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(value); }
    template <class T>
    const T* get() const { return std::get_if<T>(&value); }

    bool operator==(const ConstraintValue&) const = default;
};

struct Constraint {
    std::string name;  // the text after '@'
    std::vector<ConstraintValue> args;

    bool operator==(const Constraint&) const = default;
};

struct Field {
    std::optional<Position> position;  // of the name token
    std::string name;
    std::vector<Constraint> constraints;
    FieldType field_type;
    bool auto_generate = false;  // '+'
    bool unique = false;         // '&'
    bool indexed = false;        // '^'
    IndexType index_type = IndexType::Hash;

    bool has_constraint(std::string_view constraint_name) const;

    bool operator==(const Field&) const = default;
};

struct Projection {
    std::string name;
    std::vector<std::string> fields;

    bool operator==(const Projection&) const = default;
};

struct Model {
    std::optional<Position> position;  // of the name token
    std::string name;
    std::vector<Field> fields;
    std::vector<std::vector<std::string>> composite_indexes;
    std::vector<Projection> projections;
    bool soft_delete = false;

    // The first field named exactly "id"; else the first auto-generated one.
    const Field* identity_field() const;
    bool has_identity() const { return identity_field() != nullptr; }

    bool operator==(const Model&) const = default;
};

struct StructDef {
    std::optional<Position> position;
    std::string name;
    std::vector<Field> fields;

    bool operator==(const StructDef&) const = default;
};

struct EnumDef {
    std::optional<Position> position;
    std::string name;
    std::vector<std::string> variants;

    bool operator==(const EnumDef&) const = default;
};

// A one-to-many relation: a list field of the parent and a back-reference
// of the child.
struct Relation {
    std::string parent_model;
    std::string parent_field;
    std::string child_model;
    std::string child_field;
    bool required = false;  // the back-reference is `*Parent`

    bool operator==(const Relation&) const = default;
};

// Two list fields that name each other's model; `left_model` is the
// byte-wise smaller name.
struct ManyToManyRelation {
    std::string left_model;
    std::string left_field;
    std::string right_model;
    std::string right_field;

    bool operator==(const ManyToManyRelation&) const = default;
};

struct Schema {
    std::vector<StructDef> structs;
    std::vector<EnumDef> enums;
    std::vector<Model> models;

    const Model* find_model(std::string_view name) const;
    const StructDef* find_struct(std::string_view name) const;
    const EnumDef* find_enum(std::string_view name) const;

    std::vector<Relation> detect_relations() const;
    std::vector<ManyToManyRelation> detect_many_to_many_relations() const;

    bool operator==(const Schema&) const = default;
};

// "u32", "timestamp(ms)", "string(26!)?", "[bytes(16); 4]", "*User", ...
std::string field_type_text(const FieldType& type);

// A Number in decimal, a Fractional as written, anything else in its debug form.
std::string constraint_value_text(const ConstraintValue& value);

// (chars, exact) of a StringN, looking through Nullable only.
struct InlineStringSpec {
    uint8_t chars;
    bool exact;
    bool operator==(const InlineStringSpec&) const = default;
};
std::optional<InlineStringSpec> inline_string_spec(const FieldType& type);
// The same, looking through any nesting of Nullable and FixedArray.
std::optional<InlineStringSpec> element_inline_string_spec(const FieldType& type);

// Debug text forms, e.g. `Nullable(StringN { chars: 26, exact: true })`,
// `Named { name: "max", value: Number(64) }`,
// `ComponentReference { protocol: Tsx, path: "a/b", relations: All }`.
std::string debug_text(const FieldType& type);
std::string debug_text(const ConstraintValue& value);
std::string debug_text(const ComponentReference& reference);
std::string debug_text(IndexType type);
std::string debug_text(TimestampUnit unit);
std::string debug_text(ComponentProtocol protocol);
std::string debug_text(const ComponentRelations& relations);
std::string debug_text(const RelationType& relation);
std::string debug_text(const Constraint& constraint);
std::string debug_text(const Field& field);
std::string debug_text(const Projection& projection);
std::string debug_text(const Model& model);
std::string debug_text(const StructDef& def);
std::string debug_text(const EnumDef& def);
std::string debug_text(const Relation& relation);
std::string debug_text(const ManyToManyRelation& relation);
std::string debug_text(const Schema& schema);
// `Some((3, 5))` or `None`.
std::string debug_text(const std::optional<Position>& position);

}  // namespace brintdb::parser::ast
