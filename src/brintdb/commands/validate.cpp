/*
 * Checks one schema from finding its file to a closing verdict, and prints the progress as it
 * goes. The run locates and reads the text, parses it, stops on parser errors, prints the counts,
 * and then goes on to the component references and timestamp hints. The helpers only collect
 * numbers or finished message texts; run decides when they are printed and whether they fail the
 * command. Nothing is kept between runs.
 */
#include "brintdb/commands/validate.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <parser/parser.hpp>

#include "brintdb/diagnostics.hpp"
#include "brintdb/project/discovery.hpp"
#include "brintdb/text.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::validate {
namespace {

namespace ast = parser::ast;
namespace fs = std::filesystem;

void blank_line() { ui::raw("\n"); }

struct Summary {
    std::size_t models = 0;
    std::size_t fields = 0;
    std::size_t relations = 0;
};

// A relation counts as a field as well: two models with three and four fields, one of those a
// relation, give 2 models, 7 fields and 1 relations.
Summary summarise(const ast::Schema& schema) {
    Summary out;
    out.models = schema.models.size();
    for (const auto& model : schema.models) {
        out.fields += model.fields.size();
        for (const auto& field : model.fields) {
            if (field.field_type.is<ast::FieldType::Relation>()) ++out.relations;
        }
    }
    return out;
}

std::string display(const fs::path& path) { return path.string(); }

// Checks the component references of every model field, in schema order.
std::vector<std::string> check_components(const ast::Schema& schema, const fs::path& schema_path) {
    fs::path dir = schema_path.parent_path();
    // A bare file name has no parent path. Using "." keeps the lookups relative to the current
    // directory and makes the checked paths in the messages readable.
    if (dir.empty()) dir = ".";
    std::vector<std::string> errors;
    for (const auto& model : schema.models) {
        for (const auto& field : model.fields) {
            const auto* component = field.field_type.get<ast::FieldType::Component>();
            if (component == nullptr) continue;
            const auto& reference = component->reference;
            const std::string where = model.name + "." + field.name;
            // Joined to dir, an empty path names the directory itself, which exists, so it would
            // pass the file test below unless it is caught here.
            if (reference.path.empty()) {
                errors.push_back("Component field '" + where + "' has an empty path");
                continue;
            }
            if (reference.protocol == ast::ComponentProtocol::Api) {
                if (text::contains_unicode_whitespace(reference.path)) {
                    errors.push_back("Component field '" + where + "': api:// path '" + reference.path +
                                     "' must not contain whitespace");
                }
                continue;
            }
            const char* extension = reference.protocol == ast::ComponentProtocol::Tsx ? "tsx" : "jsx";
            // A reference may be written with or without its extension. For a Tsx reference
            // "ui/Card" in "app/main.schema" the candidates are "app/ui/Card.tsx" and then
            // "app/ui/Card"; either one is enough.
            fs::path with_extension = dir / (reference.path + "." + extension);
            fs::path as_written = dir / reference.path;
            std::error_code ec;
            // With ec the test does not throw on a file system error; a path that cannot be
            // examined counts as not found.
            if (fs::exists(with_extension, ec) || fs::exists(as_written, ec)) continue;
            errors.push_back("Component field '" + where + "': referenced file '" + reference.path +
                             "' not found (checked '" + display(with_extension) + "' and '" + display(as_written) +
                             "')");
        }
    }
    return errors;
}

std::vector<std::string> timestamp_hints(const ast::Schema& schema) {
    std::vector<std::string> hints;
    for (const auto& model : schema.models) {
        // One timestamp field of whatever name is enough to keep the model out of the hints.
        bool has_timestamp = false;
        for (const auto& field : model.fields) {
            if (field.field_type.is<ast::FieldType::Timestamp>()) has_timestamp = true;
        }
        if (!has_timestamp) {
            hints.push_back("Model '" + model.name +
                            "' has no timestamp fields (consider adding 'created_at: +timestamp')");
        }
    }
    return hints;
}

}  // namespace

// Fails when the schema cannot be found, read or parsed without errors, and for component problems
// under strict. Parser warnings and timestamp hints are printed but never fail the command.
CliResult<> run(ValidateArgs args) {
    ui::raw("\n🔍 " + ui::bold("Validating project") + "\n\n");

    std::string schema_path;
    if (args.schema) {
        schema_path = *args.schema;
    } else {
        auto found = brintdb::project::find_schema(std::nullopt);
        if (!found) return fail(std::move(found.error()));
        schema_path = found->string();
    }
    ui::info("Validating schema: " + schema_path);

    auto text = brintdb::project::read_schema(schema_path);
    if (!text) return fail(std::move(text.error()));

    auto parser = parser::core::Parser::create(*text);
    if (!parser) return fail(CliError::Validation("Lexer error: " + parser.error()));
    // The recovering parse hands back a schema even when it has diagnostics, so the diagnostics
    // must be looked at before the schema is used.
    auto parsed = parser->parse_recover();

    std::size_t parser_warnings = 0;
    if (!parsed.diagnostics.empty()) {
        blank_line();
        auto counts = diagnostics::report(parsed.diagnostics);
        blank_line();
        if (counts.errors > 0) {
            ui::error("Validation failed with " + std::to_string(counts.errors) + " error(s)");
            return fail(CliError::Validation("Schema validation failed"));
        }
        // Only warnings are left at this point; their number is kept for the closing line.
        parser_warnings = counts.warnings;
    }

    ui::success("Schema valid");
    Summary summary = summarise(parsed.schema);
    blank_line();
    ui::info("  " + std::to_string(summary.models) + " models");
    ui::info("  " + std::to_string(summary.fields) + " fields");
    ui::info("  " + std::to_string(summary.relations) + " relations");
    blank_line();

    // This exit comes before the other checks, so schema_only wins over components and strict when
    // they are set together.
    if (args.schema_only) {
        ui::success("Validation complete");
        return {};
    }

    std::vector<std::string> component_errors;
    if (args.components) {
        component_errors = check_components(parsed.schema, schema_path);
        if (component_errors.empty()) ui::info("Component references: all OK");
    }
    std::vector<std::string> hints = timestamp_hints(parsed.schema);

    if (!component_errors.empty()) {
        blank_line();
        for (const auto& error : component_errors) ui::error(error);
    }
    if (!hints.empty()) {
        blank_line();
        for (const auto& hint : hints) ui::warning(hint);
    }

    // Component problems settle the verdict before the warning total is reached. Without strict
    // the command prints the number and still succeeds, so a script that must stop on them has to
    // pass strict. The number covers component problems alone, not hints or parser warnings.
    if (!component_errors.empty()) {
        blank_line();
        std::string count = std::to_string(component_errors.size());
        if (args.strict) {
            ui::error("Validation failed with " + count + " error(s)");
            return fail(CliError::Validation("Schema validation failed"));
        }
        ui::warning("Found " + count + " issue(s) — run `validate --strict` to fail on these");
        return {};
    }

    // One parser warning and two hints give "Validation passed with 3 warning(s)". Component
    // problems cannot occur here, since they have returned above.
    std::size_t issues = parser_warnings + hints.size();
    if (issues == 0) {
        ui::success("Validation passed with no issues");
    } else {
        ui::success("Validation passed with " + std::to_string(issues) + " warning(s)");
    }
    return {};
}

}  // namespace brintdb::commands::validate
