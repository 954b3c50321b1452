/*
 * Folds a list of schema changes into row operations grouped by model. lower_hop walks the changes
 * in their given order, adds the effect of each to the plan of the model it names, then stamps
 * every plan with its destination and source model. Added fields get their value from lower_fill,
 * while nullability and type changes read the recorded answer directly. Where no usable value is
 * recorded, no row operation is added and no error is raised.
 */
#include "brintdb/commands/migrate/lowering.hpp"

#include <map>

namespace brintdb::commands::migrate {

using codegen::transform::ModelRowPlan;
using migrations::Answer;
using C = migrations::SchemaChange;

std::optional<FieldFill> lower_fill(bool nullable, const std::optional<std::string>& default_value,
                                    const std::optional<Answer>& answer) {
    if (default_value) return FieldFill{FieldFill::Constant{*default_value}};
    if (answer) {
        if (const auto* constant = std::get_if<Answer::Constant>(&answer->value)) {
            return FieldFill{FieldFill::Constant{constant->json}};
        }
        if (const auto* copy = std::get_if<Answer::CopyField>(&answer->value)) {
            return FieldFill{FieldFill::Copy{copy->field}};
        }
        // An answer of any other kind yields no fill, even for a nullable field, so null is used
        // only when no answer was recorded at all.
        return std::nullopt;
    }
    if (nullable) return FieldFill{FieldFill::Constant{"null"}};
    return std::nullopt;
}

std::vector<ModelRowPlan> lower_hop(const std::vector<C>& changes) {
    struct Plan {
        ModelRowPlan rows;
        std::optional<std::string> source;
    };
    std::map<std::string, Plan> plans;
    auto plan = [&](const std::string& model) -> ModelRowPlan& { return plans[model].rows; };

    for (const auto& change : changes) {
        if (const auto* c = change.get_if<C::AddField>()) {
            auto& p = plan(c->model_name);
            if (auto fill = lower_fill(c->nullable, c->default_value, c->answer)) {
                if (const auto* constant = std::get_if<FieldFill::Constant>(&fill->value)) {
                    p.inserts.emplace_back(c->field_name, constant->json);
                } else {
                    // Pairs here run source first, destination second, the reverse of inserts:
                    // copying `email` into `login` is stored as (email, login), while a constant
                    // for `login` is (login, json).
                    p.copies.emplace_back(std::get<FieldFill::Copy>(fill->value).field, c->field_name);
                }
            }
        } else if (const auto* c = change.get_if<C::RemoveField>()) {
            plan(c->model_name).removals.push_back(c->field_name);
        } else if (const auto* c = change.get_if<C::RenameField>()) {
            plan(c->model_name).renames.emplace_back(c->old_name, c->new_name);
        } else if (const auto* c = change.get_if<C::RenameModel>()) {
            // The plan is keyed by the new name, so changes addressed to that name share it.
            // Renaming User to Person gives model Person with source_model User.
            plan(c->new_name);
            plans[c->new_name].source = c->old_name;
        } else if (const auto* c = change.get_if<C::ChangeFieldNullability>()) {
            // Only a step from nullable to required can leave null rows to fill; the other three
            // combinations are skipped.
            if (!c->old_nullable || c->new_nullable) continue;
            auto& p = plan(c->model_name);
            if (!c->answer) continue;
            if (const auto* constant = std::get_if<Answer::Constant>(&c->answer->value)) {
                p.fills.emplace_back(c->field_name, constant->json);
            } else if (const auto* copy = std::get_if<Answer::CopyField>(&c->answer->value)) {
                // Only the rows that are null get the copy; stored values stay.
                p.fill_copies.emplace_back(copy->field, c->field_name);
            }
        } else if (const auto* c = change.get_if<C::ChangeFieldType>()) {
            // A recorded constant or copy re-encodes every row; anything else is the transform's.
            if (!c->answer) continue;
            if (const auto* constant = std::get_if<Answer::Constant>(&c->answer->value)) {
                plan(c->model_name).inserts.emplace_back(c->field_name, constant->json);
            } else if (const auto* copy = std::get_if<Answer::CopyField>(&c->answer->value)) {
                plan(c->model_name).copies.emplace_back(copy->field, c->field_name);
            }
        }
    }

    std::vector<ModelRowPlan> out;
    for (auto& [name, p] : plans) {
        p.rows.model = name;
        // Without a rename the rows come from the model of the same name.
        p.rows.source_model = p.source.value_or(name);
        out.push_back(std::move(p.rows));
    }
    return out;
}

}  // namespace brintdb::commands::migrate
