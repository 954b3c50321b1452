// One difference between two versions of an app's schema, with the answer
// that tells the offline transformer how stored rows get their new values.
//
// On disk a change is externally tagged JSON: a one-member object keyed by
// the kind's name whose value holds the kind's fields in declared order
// (see migration_json.hpp). The kinds below are in tag order; that order is
// also the order of the kind list printed for an unknown kind.
#pragma once

#include <migrations/simple_type.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brintdb::migrations {

enum class EscapeLanguage : std::uint8_t { Rust, TypeScript, Python };

std::string_view escape_language_name(EscapeLanguage language);

// "transform.rs", "transform.ts" or "transform.py".
std::string transform_file(EscapeLanguage language);

struct Answer {
    // The value every existing row gets, as JSON text.
    struct Constant {
        std::string json;
        bool operator==(const Constant&) const = default;
    };
    // Another field of the same model whose value is copied.
    struct CopyField {
        std::string field;
        bool operator==(const CopyField&) const = default;
    };
    // An authored transform body in the migration's body directory.
    struct Escape {
        EscapeLanguage language = EscapeLanguage::Rust;
        std::string file;
        std::string scaffold_checksum;
        bool operator==(const Escape&) const = default;
    };

    std::variant<Constant, CopyField, Escape> value;

    bool operator==(const Answer&) const = default;
};

// Whether the transformer derives every new value itself or needs an
// answer or an authored body.
enum class HopBodyClass : std::uint8_t { Proven, Authored };

// A struct layout: (field name, type text) per field, in declared order;
// the type text is the SimpleType text with "?" for a nullable field.
using StructLayout = std::vector<std::pair<std::string, std::string>>;

struct SchemaChange {
    struct AddModel {
        std::string model_name;
        bool operator==(const AddModel&) const = default;
    };
    struct RemoveModel {
        std::string model_name;
        bool operator==(const RemoveModel&) const = default;
    };
    struct AddField {
        std::string model_name;
        std::string field_name;
        SimpleType field_type;
        bool nullable = false;
        std::optional<std::string> default_value;
        std::optional<Answer> answer;
        bool operator==(const AddField&) const = default;
    };
    struct RemoveField {
        std::string model_name;
        std::string field_name;
        bool operator==(const RemoveField&) const = default;
    };
    struct ChangeFieldType {
        std::string model_name;
        std::string field_name;
        SimpleType old_type;
        SimpleType new_type;
        std::optional<Answer> answer;
        bool operator==(const ChangeFieldType&) const = default;
    };
    struct ChangeFieldNullability {
        std::string model_name;
        std::string field_name;
        bool old_nullable = false;
        bool new_nullable = false;
        std::optional<Answer> answer;
        bool operator==(const ChangeFieldNullability&) const = default;
    };
    struct RenameField {
        std::string model_name;
        std::string old_name;
        std::string new_name;
        bool operator==(const RenameField&) const = default;
    };
    struct RenameModel {
        std::string old_name;
        std::string new_name;
        bool operator==(const RenameModel&) const = default;
    };
    struct AddIndex {
        std::string model_name;
        std::string field_name;
        std::string index_type;  // "Hash" or "BTree"
        bool operator==(const AddIndex&) const = default;
    };
    struct RemoveIndex {
        std::string model_name;
        std::string field_name;
        bool operator==(const RemoveIndex&) const = default;
    };
    struct AddUniqueConstraint {
        std::string model_name;
        std::string field_name;
        bool operator==(const AddUniqueConstraint&) const = default;
    };
    struct RemoveUniqueConstraint {
        std::string model_name;
        std::string field_name;
        bool operator==(const RemoveUniqueConstraint&) const = default;
    };
    struct AddCompositeIndex {
        std::string model_name;
        std::vector<std::string> fields;
        bool operator==(const AddCompositeIndex&) const = default;
    };
    struct RemoveCompositeIndex {
        std::string model_name;
        std::vector<std::string> fields;
        bool operator==(const RemoveCompositeIndex&) const = default;
    };
    struct AddConstraint {
        std::string model_name;
        std::string field_name;
        std::string constraint_name;  // without the '@'
        std::vector<std::string> constraint_params;
        bool operator==(const AddConstraint&) const = default;
    };
    struct RemoveConstraint {
        std::string model_name;
        std::string field_name;
        std::string constraint_name;
        bool operator==(const RemoveConstraint&) const = default;
    };
    struct ChangeEnumVariants {
        std::string model_name;
        std::string field_name;
        std::string enum_name;
        std::vector<std::string> old_variants;
        std::vector<std::string> new_variants;
        std::optional<Answer> answer;
        bool operator==(const ChangeEnumVariants&) const = default;
    };
    struct ChangeStructLayout {
        std::string model_name;
        std::string field_name;
        std::string struct_name;
        StructLayout old_fields;
        StructLayout new_fields;
        std::optional<Answer> answer;
        bool operator==(const ChangeStructLayout&) const = default;
    };

    using Kind = std::variant<AddModel, RemoveModel, AddField, RemoveField, ChangeFieldType,
                              ChangeFieldNullability, RenameField, RenameModel, AddIndex,
                              RemoveIndex, AddUniqueConstraint, RemoveUniqueConstraint,
                              AddCompositeIndex, RemoveCompositeIndex, AddConstraint,
                              RemoveConstraint, ChangeEnumVariants, ChangeStructLayout>;

    static constexpr std::array<std::string_view, 18> kind_names = {
        "AddModel",          "RemoveModel",          "AddField",
        "RemoveField",       "ChangeFieldType",      "ChangeFieldNullability",
        "RenameField",       "RenameModel",          "AddIndex",
        "RemoveIndex",       "AddUniqueConstraint",  "RemoveUniqueConstraint",
        "AddCompositeIndex", "RemoveCompositeIndex", "AddConstraint",
        "RemoveConstraint",  "ChangeEnumVariants",   "ChangeStructLayout"};

    Kind kind;

    SchemaChange() = default;
    template <typename K>
        requires is_variant_alternative<std::remove_cvref_t<K>, Kind>::value
    SchemaChange(K&& k) : kind(std::forward<K>(k)) {}

    bool operator==(const SchemaChange&) const = default;

    template <typename K>
    const K* get_if() const { return std::get_if<K>(&kind); }
    template <typename K>
    K* get_if() { return std::get_if<K>(&kind); }

    std::string_view kind_name() const { return kind_names[kind.index()]; }

    // The change's answer when its kind carries one (AddField,
    // ChangeFieldType, ChangeFieldNullability, ChangeEnumVariants,
    // ChangeStructLayout); null for every other kind.
    const std::optional<Answer>* answer() const;

    // The one-line text the migration commands print.
    std::string description() const;
    bool is_breaking() const;
    HopBodyClass hop_body_class() const;

    // Stores the answer on the five kinds that carry one (replacing an
    // earlier answer) and returns true; leaves any other kind unchanged and
    // returns false.
    bool set_answer(Answer answer);
};

// References to the changes whose hop body class is Authored, in order.
std::vector<const SchemaChange*> collect_authored_changes(const std::vector<SchemaChange>& changes);

}  // namespace brintdb::migrations
