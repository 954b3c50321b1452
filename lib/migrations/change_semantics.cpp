// The meaning of a schema change: its one-line description, whether it is
// breaking, and whether the transformer hop can derive the new values.
#include <migrations/layout_change.hpp>
#include <migrations/overloaded.hpp>
#include <migrations/schema_change.hpp>

#include <fmt/format.h>

namespace brintdb::migrations {
namespace {

// The leading space lets the mark be appended directly to a finished sentence.
constexpr std::string_view kBreakingMark = " (\u26A0\uFE0F  BREAKING)";

// Gives "a, b" for two names and an empty string for none.
std::string joined(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

// True only for type changes where each old value has a place in the new type, so a hop can
// convert without an author's help. Pairs not listed here count as unproven, which is the cautious
// answer. Equal types are no widening and give false.
bool is_proven_widening(const SimpleType& old_type, const SimpleType& new_type) {
    if (old_type == new_type) return false;
    if (old_type.is<SimpleType::U32>()) {
        // The largest 32-bit unsigned value, 4294967295, fits both targets. It does not fit a
        // signed 32-bit integer, so U32 to I32 is left out.
        return new_type.is<SimpleType::U64>() || new_type.is<SimpleType::I64>();
    }
    if (old_type.is<SimpleType::I32>()) return new_type.is<SimpleType::I64>();
    auto old_string = old_type.get_if<SimpleType::StringN>();
    auto new_string = new_type.get_if<SimpleType::StringN>();
    if (old_string && new_string) {
        // The `exact` flag must be the same on both sides and the length must grow: 10 to 20
        // characters passes, while 20 to 10 or a change of the flag does not.
        return old_string->exact == new_string->exact && new_string->chars > old_string->chars;
    }
    auto old_time = old_type.get_if<SimpleType::Timestamp>();
    auto new_time = new_type.get_if<SimpleType::Timestamp>();
    // Depends on the ordering of `unit`: only a move to a greater one counts. Whoever reorders
    // those values changes this verdict.
    if (old_time && new_time) return new_time->unit > old_time->unit;
    return false;
}

// Leaving the variants alone or adding to their end keeps the stored discriminants valid; each
// other layout change is breaking.
bool enum_change_breaking(const SchemaChange::ChangeEnumVariants& c) {
    auto layout = classify_positional(c.old_variants, c.new_variants);
    return !std::holds_alternative<LayoutChange::Unchanged>(layout.value) &&
           !std::holds_alternative<LayoutChange::Append>(layout.value);
}

// Narrower than the breaking test: a reorder is breaking but not authored. Only a rename or a
// removal leaves an old name without a counterpart, so the two tests must stay separate.
bool enum_change_authored(const SchemaChange::ChangeEnumVariants& c) {
    auto layout = classify_positional(c.old_variants, c.new_variants);
    return std::holds_alternative<LayoutChange::Rename>(layout.value) ||
           std::holds_alternative<LayoutChange::Remove>(layout.value);
}

std::string enum_text(const LayoutChange& change) {
    // There is one handler for each kind of layout change and no catch-all, so adding a kind stops
    // compilation until it has a text.
    return std::visit(
        Overloaded{
            [](const LayoutChange::Unchanged&) { return std::string("unchanged"); },
            [](const LayoutChange::Append& c) { return fmt::format("append {}", joined(c.names)); },
            [](const LayoutChange::Rename& c) {
                return fmt::format(
                    "RENAME '{}' to '{}' \u2014 rows holding the old name have nothing to decode into",
                    c.from, c.to);
            },
            [](const LayoutChange::Reorder& c) {
                return fmt::format("REORDER {} \u2014 every stored discriminant re-maps", joined(c.names));
            },
            [](const LayoutChange::Remove& c) {
                return fmt::format(
                    "REMOVE {} \u2014 stored discriminants re-map and some fall out of range",
                    joined(c.names));
            },
            // Enum variants carry no types, so a retype cannot arise here.
            [](const LayoutChange::Retype& c) { return fmt::format("RETYPE {}", joined(c.names)); },
        },
        change.value);
}

// Worded apart from the enum text because the same change has other effects on a struct: an append
// leaves enum discriminants alone but alters the width of each stored row.
std::string struct_text(const LayoutChange& change) {
    return std::visit(
        Overloaded{
            [](const LayoutChange::Unchanged&) { return std::string("unchanged"); },
            [](const LayoutChange::Append& c) {
                return fmt::format("ADD {} \u2014 the row width changes, so every stored row re-frames",
                                   joined(c.names));
            },
            [](const LayoutChange::Rename& c) {
                return fmt::format("RENAME '{}' to '{}' \u2014 the old JSON key no longer decodes",
                                   c.from, c.to);
            },
            [](const LayoutChange::Reorder& c) {
                return fmt::format("REORDER {} \u2014 every field reads its neighbour's bytes",
                                   joined(c.names));
            },
            [](const LayoutChange::Remove& c) {
                return fmt::format("REMOVE {} \u2014 the row width shrinks, so every stored row re-frames",
                                   joined(c.names));
            },
            [](const LayoutChange::Retype& c) {
                return fmt::format("RETYPE {} \u2014 the stored bytes are reinterpreted", joined(c.names));
            },
        },
        change.value);
}

// The empty view lets callers put the result in a format string unconditionally; without a break
// it adds nothing.
std::string_view mark_if(bool breaking) { return breaking ? kBreakingMark : std::string_view{}; }

}  // namespace

std::string_view escape_language_name(EscapeLanguage language) {
    switch (language) {
        case EscapeLanguage::Rust: return "Rust";
        case EscapeLanguage::TypeScript: return "TypeScript";
        case EscapeLanguage::Python: return "Python";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers that check
    // switches can warn when a new language is not handled.
    return "Rust";
}

// Must cover the same languages as escape_language_name(), with the same fallback to Rust.
std::string transform_file(EscapeLanguage language) {
    switch (language) {
        case EscapeLanguage::Rust: return "transform.rs";
        case EscapeLanguage::TypeScript: return "transform.ts";
        case EscapeLanguage::Python: return "transform.py";
    }
    return "transform.rs";
}

// Has two levels of absence. A null pointer means this kind of change takes no answer at all; a
// pointer to an empty optional means it takes one but has none yet. The pointer refers into this
// change, so it does not survive the change being destroyed or given another kind.
const std::optional<Answer>* SchemaChange::answer() const {
    if (auto c = get_if<AddField>()) return &c->answer;
    if (auto c = get_if<ChangeFieldType>()) return &c->answer;
    if (auto c = get_if<ChangeFieldNullability>()) return &c->answer;
    if (auto c = get_if<ChangeEnumVariants>()) return &c->answer;
    if (auto c = get_if<ChangeStructLayout>()) return &c->answer;
    return nullptr;
}

// Accepts an answer for the same five kinds that answer() looks at; a kind added to one must be
// added to the other. An earlier answer is replaced. For the remaining kinds nothing is stored and
// the result is false, so callers should check it.
bool SchemaChange::set_answer(Answer answer) {
    if (auto c = get_if<AddField>()) {
        c->answer = std::move(answer);
        return true;
    }
    if (auto c = get_if<ChangeFieldType>()) {
        c->answer = std::move(answer);
        return true;
    }
    if (auto c = get_if<ChangeFieldNullability>()) {
        c->answer = std::move(answer);
        return true;
    }
    if (auto c = get_if<ChangeEnumVariants>()) {
        c->answer = std::move(answer);
        return true;
    }
    if (auto c = get_if<ChangeStructLayout>()) {
        c->answer = std::move(answer);
        return true;
    }
    return false;
}

bool SchemaChange::is_breaking() const {
    // Every kind is listed without a catch-all, so a new one does not compile until someone
    // decides whether it breaks. A new field, for example, is breaking only when it is neither
    // nullable nor given a default, since existing rows then have no value for it.
    return std::visit(
        Overloaded{
            [](const AddModel&) { return false; },
            [](const RemoveModel&) { return true; },
            [](const AddField& c) { return !c.nullable && !c.default_value; },
            [](const RemoveField&) { return true; },
            [](const ChangeFieldType&) { return true; },
            [](const ChangeFieldNullability& c) { return c.old_nullable && !c.new_nullable; },
            [](const RenameField&) { return true; },
            [](const RenameModel&) { return true; },
            [](const AddIndex&) { return false; },
            [](const RemoveIndex&) { return false; },
            [](const AddUniqueConstraint&) { return true; },
            [](const RemoveUniqueConstraint&) { return false; },
            [](const AddCompositeIndex&) { return false; },
            [](const RemoveCompositeIndex&) { return false; },
            [](const AddConstraint&) { return false; },
            [](const RemoveConstraint&) { return false; },
            [](const ChangeEnumVariants& c) { return enum_change_breaking(c); },
            [](const ChangeStructLayout& c) {
                // Structs have a classifier of their own, which gives the breaking and authored
                // verdicts together; hop_body_class() reads the other half.
                return classify_struct_change(c.old_fields, c.new_fields).breaking;
            },
        },
        kind);
}

// Answers a different question from is_breaking(): whether the new values can be derived. A change
// from U32 to U64 is breaking yet Proven, while U64 to U32 is breaking and Authored. Making a
// nullable field non-nullable is Authored, because the stored nulls need a replacement.
HopBodyClass SchemaChange::hop_body_class() const {
    // Unlike in is_breaking(), the generic handler at the end takes the kinds not named, among
    // them removals and renames, and makes them Proven. A new kind therefore compiles without
    // notice and lands there; add a handler above if it needs an author.
    bool authored = std::visit(
        Overloaded{
            [](const AddField& c) { return !c.nullable && !c.default_value; },
            [](const ChangeFieldType& c) { return !is_proven_widening(c.old_type, c.new_type); },
            [](const ChangeFieldNullability& c) { return c.old_nullable && !c.new_nullable; },
            [](const ChangeEnumVariants& c) { return enum_change_authored(c); },
            [](const ChangeStructLayout& c) {
                return classify_struct_change(c.old_fields, c.new_fields).authored;
            },
            [](const auto&) { return false; },
        },
        kind);
    return authored ? HopBodyClass::Authored : HopBodyClass::Proven;
}

std::string SchemaChange::description() const {
    // The handlers cover each kind by name, so a new kind needs its sentence before this compiles.
    return std::visit(
        Overloaded{
            [](const AddModel& c) { return fmt::format("Add model '{}'", c.model_name); },
            [](const RemoveModel& c) {
                return fmt::format("Remove model '{}'{}", c.model_name, kBreakingMark);
            },
            [](const AddField& c) {
                // A nullable field gets a question mark after its name: field `age` of model
                // `User` appears as 'User.age?', followed by its type in brackets.
                return fmt::format("Add field '{}.{}{}' ({})", c.model_name, c.field_name,
                                   c.nullable ? "?" : "", to_text(c.field_type));
            },
            [](const RemoveField& c) {
                return fmt::format("Remove field '{}.{}'{}", c.model_name, c.field_name, kBreakingMark);
            },
            [](const ChangeFieldType& c) {
                // The mark is fixed here, not computed, because is_breaking() is true for each
                // type change, proven widenings included.
                return fmt::format("Change type of '{}.{}' from {} to {}{}", c.model_name,
                                   c.field_name, to_text(c.old_type), to_text(c.new_type),
                                   kBreakingMark);
            },
            [](const ChangeFieldNullability& c) {
                return fmt::format("Make '{}.{}' {}{}", c.model_name, c.field_name,
                                   c.new_nullable ? "nullable" : "non-nullable",
                                   mark_if(!c.new_nullable));
            },
            [](const RenameField& c) {
                return fmt::format("Rename field '{}.{}' to '{}'", c.model_name, c.old_name, c.new_name);
            },
            [](const RenameModel& c) {
                return fmt::format("Rename model '{}' to '{}'", c.old_name, c.new_name);
            },
            [](const AddIndex& c) {
                return fmt::format("Add {} index on '{}.{}'", c.index_type, c.model_name, c.field_name);
            },
            [](const RemoveIndex& c) {
                return fmt::format("Remove index from '{}.{}'", c.model_name, c.field_name);
            },
            [](const AddUniqueConstraint& c) {
                // Has its own warning in place of the shared mark, because success depends on the
                // stored rows: duplicates in the field conflict with the constraint.
                return fmt::format("Add unique constraint to '{}.{}' (\u26A0\uFE0F  may fail)",
                                   c.model_name, c.field_name);
            },
            [](const RemoveUniqueConstraint& c) {
                return fmt::format("Remove unique constraint from '{}.{}'", c.model_name, c.field_name);
            },
            [](const AddCompositeIndex& c) {
                // The model name is written once before the list, so fields `a` and `b` of `User`
                // read 'User.a, b'.
                return fmt::format("Add composite index on '{}.{}'", c.model_name, joined(c.fields));
            },
            [](const RemoveCompositeIndex& c) {
                return fmt::format("Remove composite index from '{}.{}'", c.model_name,
                                   joined(c.fields));
            },
            [](const AddConstraint& c) {
                return fmt::format("Add @{} constraint to '{}.{}'", c.constraint_name, c.model_name,
                                   c.field_name);
            },
            [](const RemoveConstraint& c) {
                return fmt::format("Remove @{} constraint from '{}.{}'", c.constraint_name,
                                   c.model_name, c.field_name);
            },
            [](const ChangeEnumVariants& c) {
                // The wording and the mark both come from the same positional classification of
                // the same variants, so an append is never marked and a reorder is.
                return fmt::format("Enum '{}' behind '{}.{}': {}{}", c.enum_name, c.model_name,
                                   c.field_name,
                                   enum_text(classify_positional(c.old_variants, c.new_variants)),
                                   mark_if(enum_change_breaking(c)));
            },
            [](const ChangeStructLayout& c) {
                // Here the wording comes from classify_layout() and the mark from
                // classify_struct_change(). A change to one classifier has to be checked against
                // the other, or the sentence and its mark could disagree.
                return fmt::format("Struct '{}' behind '{}.{}': {}{}", c.struct_name, c.model_name,
                                   c.field_name, struct_text(classify_layout(c.old_fields, c.new_fields)),
                                   mark_if(classify_struct_change(c.old_fields, c.new_fields).breaking));
            },
        },
        kind);
}

// Picks the changes whose hop body an author has to write, in their original order. The pointers
// refer into `changes`, so the vector must outlive the result and must not be resized or reordered
// while it is in use. With nothing to author the result is empty, and it never holds a null
// pointer.
std::vector<const SchemaChange*> collect_authored_changes(const std::vector<SchemaChange>& changes) {
    std::vector<const SchemaChange*> out;
    for (const auto& change : changes) {
        if (change.hop_body_class() == HopBodyClass::Authored) out.push_back(&change);
    }
    return out;
}

}  // namespace brintdb::migrations
