/*
 * Settles with the developer what the schema diff leaves open, and stores the outcome in the
 * change list itself. One entry point turns removal and addition pairs into renames; the other
 * collects the changes still lacking an answer, asks about each, and sets a constant, a copied
 * field or a hand-written transform on it. Renames belong first, because an accepted one deletes
 * an addition that would otherwise raise its own question. Both edit the caller's vector in place,
 * and the second refers to changes by index, so the list must not be reordered while it runs.
 */
#include "brintdb/commands/migrate/answers.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <codegen/support/default_fill.hpp>

#include "brintdb/commands/migrate/schema_view.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::migrate {

namespace ast = parser::ast;
using migrations::Answer;
using migrations::HopBodyClass;
using migrations::RenameProposal;
using migrations::SchemaChange;
using C = SchemaChange;

namespace {

// A change matches a member of the replaced pair by kind and names only.
bool matches(const SchemaChange& change, const SchemaChange& member) {
    // Equal variant indexes guarantee that each get_if on member below returns non-null, so its
    // result is dereferenced without a test.
    if (change.kind.index() != member.kind.index()) return false;
    if (auto a = change.get_if<C::RemoveModel>()) return a->model_name == member.get_if<C::RemoveModel>()->model_name;
    if (auto a = change.get_if<C::AddModel>()) return a->model_name == member.get_if<C::AddModel>()->model_name;
    if (auto a = change.get_if<C::RemoveField>()) {
        auto b = member.get_if<C::RemoveField>();
        return a->model_name == b->model_name && a->field_name == b->field_name;
    }
    if (auto a = change.get_if<C::AddField>()) {
        auto b = member.get_if<C::AddField>();
        return a->model_name == b->model_name && a->field_name == b->field_name;
    }
    // Kinds other than the four above never match, so erasing a pair cannot touch a type or
    // nullability change.
    return false;
}

// One proposal made ready to ask: the prompt text, the change to add on yes, and the two changes
// it then replaces. The removal and addition serve only as patterns for matches().
struct RenameQuestion {
    std::string text;
    SchemaChange rename;
    SchemaChange removal;
    SchemaChange addition;
};

// Builds the pair from the proposal's names alone. For a field going from User.name to
// User.full_name, the removal is User.name, the addition User.full_name and the rename carries
// both names. The addition's type and remaining members are placeholders, which works because
// matches() compares only kind and names.
RenameQuestion rename_question(const RenameProposal& proposal) {
    if (const auto* f = std::get_if<RenameProposal::Field>(&proposal.value)) {
        return {fmt::format("{}.{} is gone and {}.{} is new, with the same type.\nIs that a rename? (yes keeps the "
                            "stored values; no drops the column and starts the new one empty)",
                            f->model_name, f->old_name, f->model_name, f->new_name),
                C::RenameField{f->model_name, f->old_name, f->new_name}, C::RemoveField{f->model_name, f->old_name},
                C::AddField{f->model_name, f->new_name, {}, false, std::nullopt, std::nullopt}};
    }
    const auto& m = std::get<RenameProposal::Model>(proposal.value);
    return {fmt::format("Model {} is gone and {} is new, with the same shape.\nIs that a rename? (yes carries every "
                        "row across; no drops {}'s rows and starts {} empty)",
                        m.old_name, m.new_name, m.old_name, m.new_name),
            C::RenameModel{m.old_name, m.new_name}, C::RemoveModel{m.old_name}, C::AddModel{m.new_name}};
}

// A change that still needs an answer, with what the prompt shows about it.
struct PendingQuestion {
    std::string label;
    std::string description;
    std::vector<std::string> copy_candidates;
    std::string hint;
    // Position in the changes vector given to collect_questions; the answer is written back
    // through it, so that vector must keep its order and size until then.
    std::size_t change_index = 0;
    // Points into the schema and is valid only as long as the schema is. Null for enum and struct
    // layout changes or when the field was not found, and then neither a constant nor a copy is
    // offered.
    const ast::Field* field = nullptr;
};

// The model and field a field change names, in the current schema.
std::pair<const ast::Model*, const ast::Field*> find_field(const ast::Schema& schema, const std::string& model_name,
                                                           const std::string& field_name) {
    const ast::Model* model = nullptr;
    for (const auto& m : schema.models) {
        if (m.name == model_name) {
            model = &m;
            break;
        }
    }
    if (!model) return {nullptr, nullptr};
    for (const auto& f : model->fields) {
        if (f.name == field_name) return {model, &f};
    }
    return {model, nullptr};
}

// Keeps the order of the changes, so the first question belongs to the earliest change without an
// answer. A change is skipped when it is classed as Proven or already holds an answer, which means
// a second pass over a fully answered list yields nothing.
std::vector<PendingQuestion> collect_questions(const std::vector<SchemaChange>& changes, const ast::Schema& schema) {
    std::vector<PendingQuestion> out;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const SchemaChange& change = changes[i];
        if (change.hop_body_class() == HopBodyClass::Proven) continue;
        const std::string* model_name = nullptr;
        const std::string* field_name = nullptr;
        // Completes the sentence "BrintDB cannot derive ..." in both the prompt and the error for
        // sessions without one, so it has to stay a noun phrase.
        std::string hint;
        if (auto c = change.get_if<C::AddField>()) {
            model_name = &c->model_name, field_name = &c->field_name;
            hint = "a value for the rows that already exist";
        } else if (auto c = change.get_if<C::ChangeFieldType>()) {
            model_name = &c->model_name, field_name = &c->field_name;
            hint = "how to re-encode the values already stored";
        } else if (auto c = change.get_if<C::ChangeFieldNullability>()) {
            model_name = &c->model_name, field_name = &c->field_name;
            hint = "a value for the rows whose field is currently null";
        }
        PendingQuestion q;
        q.description = change.description();
        q.change_index = i;
        if (field_name) {
            // A null pointer and an empty optional both count as unanswered; only a stored answer
            // drops the question.
            if (const auto* answer = change.answer(); answer && answer->has_value()) continue;
            q.label = *model_name + "." + *field_name;
            q.hint = std::move(hint);
            auto [model, field] = find_field(schema, *model_name, *field_name);
            // A non-null field implies a non-null model, since find_field reports a field only
            // together with its model.
            if (field) {
                q.field = field;
                q.copy_candidates = collect_copy_candidates(*model, *field);
            }
        } else {
            // Enum and struct layout changes: a transform is the only answer.
            if (const auto* answer = change.answer(); answer && answer->has_value()) continue;
            if (auto c = change.get_if<C::ChangeEnumVariants>()) q.label = c->model_name;
            else if (auto s = change.get_if<C::ChangeStructLayout>()) q.label = s->model_name;
            q.hint = "how to remap the stored values";
        }
        out.push_back(std::move(q));
    }
    return out;
}

// Strips whitespace at both ends and keeps it inside the text; blank input becomes an empty
// string. The lambda takes unsigned char because std::isspace is undefined for negative char
// values, which bytes of UTF-8 text can be.
std::string trimmed(std::string_view text) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Offers no rows, only a free text entry. A reply that is not typed text comes back as an empty
// string, which the caller then checks against the field like other input.
CliResult<std::string> typed_answer(ask::Prompt& prompt, const std::string& question) {
    auto chosen = prompt.select(question, {}, std::string("the value"));
    if (!chosen) return fail(std::move(chosen.error()));
    if (const auto* typed = std::get_if<ask::Typed>(&*chosen)) return trimmed(typed->text);
    return std::string();
}

}  // namespace

CliResult<> resolve_rename_proposals(const std::vector<RenameProposal>& proposals, std::vector<SchemaChange>& changes,
                                     ask::Prompt* prompt) {
    for (const auto& proposal : proposals) {
        RenameQuestion q = rename_question(proposal);
        // Without a prompt the removal and addition stay in the list as separate changes, the same
        // result as answering no.
        if (!prompt) continue;
        auto yes = prompt->confirm(q.text);
        if (!yes) return fail(std::move(yes.error()));
        if (!*yes) continue;
        // Both halves must go, or the migration would drop and add the column besides renaming it.
        std::erase_if(changes, [&](const SchemaChange& c) { return matches(c, q.removal) || matches(c, q.addition); });
        changes.push_back(std::move(q.rename));
    }
    return {};
}

// The result follows the model's field order, and resolve_answers uses a chosen row's position as
// an index into it. Empty when no other field shares the type, which hides the copy option.
std::vector<std::string> collect_copy_candidates(const ast::Model& model, const ast::Field& field) {
    std::vector<std::string> out;
    const auto wanted = simple_type_of(field.field_type);
    for (const auto& other : model.fields) {
        if (other.name == field.name) continue;
        if (simple_type_of(other.field_type) == wanted) out.push_back(other.name);
    }
    return out;
}

std::optional<std::string> constant_json(const ast::Schema& schema, const ast::Field& field, std::string_view typed) {
    // The typed text is wrapped as a string constraint whatever the field's type; fill_from_param
    // decides whether the field can take it, and its error is reduced to none.
    auto value = codegen::default_fill::fill_from_param(schema, field, ast::ConstraintValue::string(std::string(typed)));
    if (!value) return std::nullopt;
    return value->json_literal();
}

CliResult<std::optional<std::filesystem::path>> resolve_answers(
    std::vector<SchemaChange>& changes, const ast::Schema& schema, migrations::EscapeLanguage language,
    const std::filesystem::path& migrations_dir, std::string_view migration_id, ask::Prompt* prompt,
    std::string_view no_prompt_reason, std::uint32_t from, std::uint32_t to, const ScaffoldWriter& write_scaffold) {
    auto questions = collect_questions(changes, schema);
    // Tested before the prompt, so a session that cannot ask still succeeds when there is nothing
    // to ask.
    if (questions.empty()) return std::optional<std::filesystem::path>();
    if (!prompt) {
        const auto& q = questions.front();
        return fail(CliError::Migration(fmt::format(
            "{} needs an answer and this session cannot ask for one ({}).\n\n  {}\n  BrintDB cannot derive {} from "
            "the schema diff.\n\nRun `brintdb migrate create` in a terminal to answer it, or give the field a "
            "`@default` in the schema so there is nothing to ask.\nNo migration was written.",
            q.label, no_prompt_reason, q.description, q.hint)));
    }

    const std::string language_name(migrations::escape_language_name(language));
    // Changes left to the transform get their answer only after the loop, because it includes the
    // checksum of a scaffold not yet written.
    std::vector<std::size_t> escaped;
    for (const auto& q : questions) {
        std::vector<std::string> rows;
        // Runs parallel to rows: each row pushed needs its key pushed at the same position. With
        // copy candidates, position 1 is "copy"; without them it is "escape".
        std::vector<std::string> keys;
        if (q.field) {
            rows.push_back("a constant value");
            keys.push_back("constant");
            if (!q.copy_candidates.empty()) {
                std::string joined;
                for (const auto& name : q.copy_candidates) joined += (joined.empty() ? "" : ", ") + name;
                rows.push_back("copy another field           " + joined);
                keys.push_back("copy");
            }
        }
        rows.push_back("leave it — I'll write the transform in " + language_name + "   (advanced)");
        keys.push_back("escape");
        const std::string question = fmt::format("{}\n{} — BrintDB cannot derive {}.\nWhat should existing rows get?",
                                                 q.description, q.label, q.hint);
        // Repeats the whole question, not just the value entry, after a constant the field cannot
        // hold, so the developer can switch to another option. Other outcomes leave through the
        // break or a return.
        while (true) {
            auto chosen = prompt->select(question, rows, std::nullopt);
            if (!chosen) return fail(std::move(chosen.error()));
            const auto* index = std::get_if<ask::Index>(&*chosen);
            // A reply without an index, or with one out of range, falls to the last key, which is
            // always "escape".
            const std::string& key = keys[index && index->position < keys.size() ? index->position : keys.size() - 1];
            if (key == "constant") {
                auto typed = typed_answer(*prompt, fmt::format("What constant should {} get?", q.label));
                if (!typed) return fail(std::move(typed.error()));
                auto json = constant_json(schema, *q.field, *typed);
                if (!json) {
                    ui::warning(fmt::format("{} is not a value {} can hold. Try again, or choose the transform option.",
                                            *typed, q.label));
                    continue;
                }
                changes[q.change_index].set_answer({Answer::Constant{std::move(*json)}});
            } else if (key == "copy") {
                auto picked = prompt->select(fmt::format("Which field should {} copy?", q.label), q.copy_candidates,
                                             std::nullopt);
                if (!picked) return fail(std::move(picked.error()));
                const auto* at = std::get_if<ask::Index>(&*picked);
                std::size_t position = at ? at->position : 0;
                // Falls back to the first candidate; the list is not empty here, since the copy
                // row is added only when it has entries.
                if (position >= q.copy_candidates.size()) position = 0;
                changes[q.change_index].set_answer({Answer::CopyField{q.copy_candidates[position]}});
            } else {
                escaped.push_back(q.change_index);
            }
            break;
        }
    }
    if (escaped.empty()) return std::optional<std::filesystem::path>();

    // Runs after the questions so that the writer sees the constants and copies already set on the
    // changes.
    auto scaffold = write_scaffold(migrations_dir, migration_id, language, changes, from, to);
    if (!scaffold) return fail(std::move(scaffold.error()));
    // One scaffold serves the whole migration, so these changes share the same language, file name
    // and checksum.
    for (std::size_t index : escaped) {
        changes[index].set_answer(
            {Answer::Escape{language, migrations::transform_file(language), scaffold->checksum}});
    }
    return std::optional<std::filesystem::path>(scaffold->path);
}

}  // namespace brintdb::commands::migrate
