#include "brintdb/commands/migrate/escape.hpp"

#include <utility>
#include <variant>

namespace brintdb::commands::migrate::escape {

namespace {

using migrations::SchemaChange;

// The model a change belongs to: the one holding the field for field-level
// changes, the model itself otherwise (the new name of a renamed one).
std::string change_model(const SchemaChange& change) {
    return std::visit(
        [](const auto& kind) -> std::string {
            if constexpr (requires { kind.model_name; }) {
                return kind.model_name;
            } else {
                return kind.new_name;
            }
        },
        change.kind);
}

void comment_line(std::string& out, std::string_view prefix, std::string_view text) {
    out += prefix;
    if (!text.empty()) {
        out += ' ';
        out += text;
    }
    out += '\n';
}

}  // namespace

std::map<std::string, std::vector<std::string>> authored_changes_by_model(
    const std::vector<migrations::SchemaChange>& changes) {
    std::map<std::string, std::vector<std::string>> groups;
    for (const SchemaChange* change : migrations::collect_authored_changes(changes)) {
        groups[change_model(*change)].push_back(change->description());
    }
    return groups;
}

std::string scaffold_header(std::string_view comment_prefix, const std::vector<migrations::SchemaChange>& changes,
                            migrations::EscapeLanguage language) {
    std::string out;
    auto line = [&](std::string_view text) { comment_line(out, comment_prefix, text); };
    line("Authored transform for this migration.");
    line("");
    line("BrintDB could not PROVE a new-row value for the change(s) below from the");
    line("schema diff alone, so you are writing it. This function is called for");
    line("EVERY row of EVERY model in this hop, AFTER the automatic (additive /");
    line("rename / drop) field ops have been applied. Return the row reshaped");
    line("into the NEXT version; a model you do not need to touch, return as-is.");
    line("");
    for (const auto& [model, descriptions] : authored_changes_by_model(changes)) {
        line(model + ":");
        for (const auto& description : descriptions) line("  - " + description);
    }
    if (language != migrations::EscapeLanguage::Rust) {
        line("");
        line("This file is YOURS \u2014 BrintDB never rewrites it. The v*.ts / v*.py type");
        line("modules beside it are BrintDB's and are regenerated every time.");
    }
    return out;
}

}  // namespace brintdb::commands::migrate::escape
