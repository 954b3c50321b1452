/*
 * Records a schema change as a migration: compares the app's schema with the last committed text,
 * settles renames and unprovable values, then writes the migration file and the new baseline.
 * read_baseline supplies the old side and may also hand over the recorded migrations, from which
 * the version numbers come. With no difference, or no baseline at all, only the snapshot and the
 * versioned schema are written. The vector of changes passes through defaults, renames and answers
 * in that order before it is moved into the record.
 */
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include <codegen/support/default_fill.hpp>
#include <migrations/file_io.hpp>
#include <migrations/lineage.hpp>
#include <migrations/loader.hpp>
#include <migrations/migration_writer.hpp>
#include <migrations/schema_differ.hpp>
#include <migrations/tracker.hpp>
#include <migrations/unicode_text.hpp>
#include <parser/parser.hpp>

#include "brintdb/ask.hpp"
#include "brintdb/commands/migrate/answers.hpp"
#include "brintdb/commands/migrate/context.hpp"
#include "brintdb/commands/migrate/escape.hpp"
#include "brintdb/commands/migrate/migrate.hpp"
#include "brintdb/commands/migrate/schema_view.hpp"
#include "brintdb/project/chain.hpp"
#include "brintdb/project/governing.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/project/targets.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::migrate {

namespace fs = std::filesystem;
namespace ast = parser::ast;
using migrations::Migration;
using migrations::MigrationLineage;
using migrations::SchemaChange;

namespace {

void out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string yellow(std::string_view text) {
    if (!ui::colour_enabled()) return std::string(text);
    return "\x1b[33m" + std::string(text) + "\x1b[0m";
}

// The prefix tells the schemas apart in the error, as this one function parses the live file, the
// snapshot and the versioned copies; "committed schema v3: " marks the copy of version 3.
CliResult<ast::Schema> parse_schema(std::string_view text, std::string_view failure_prefix) {
    auto parser = parser::Parser::create(text);
    if (!parser) return fail(CliError::Migration(std::string(failure_prefix) + parser.error()));
    auto schema = parser->parse();
    if (!schema) return fail(CliError::Migration(std::string(failure_prefix) + schema.error()));
    return std::move(*schema);
}

CliResult<std::vector<Migration>> load_recorded(const fs::path& migrations_dir) {
    auto loaded = migrations::load_migrations_sorted(migrations_dir);
    if (!loaded) return fail(CliError::Migration(std::move(loaded.error())));
    return std::move(*loaded);
}

CliResult<> write_schema_snapshot(const fs::path& migrations_dir, std::string_view text) {
    std::error_code error;
    fs::create_directories(migrations_dir, error);
    if (error) return fail(CliError::Migration(fmt::format("Failed to create migrations dir: {}", error.message())));
    if (auto written = migrations::write_file_atomically(migrations_dir / ".schema-snapshot.brint", text); !written) {
        return fail(CliError::Migration(
            fmt::format("Failed to write schema snapshot: {}", migrations::error_text(written.error()))));
    }
    return {};
}

CliResult<> save_versioned(const fs::path& migrations_dir, std::uint32_t version, std::string_view text) {
    if (auto saved = migrations::save_versioned_schema(migrations_dir, version, text); !saved) {
        return fail(CliError::Migration(std::move(saved.error())));
    }
    return {};
}

// What the diff runs against: the committed schema, or, when that file is
// gone or unreadable, the versioned schema of the current version, which
// the last recording run wrote with the same text. Only without either is
// this the app's first run.
struct Baseline {
    std::optional<ast::Schema> schema;
    std::optional<std::vector<Migration>> recorded;  // loaded once, when the fallback needed them
};

CliResult<Baseline> read_baseline(const fs::path& migrations_dir) {
    Baseline baseline;
    auto bytes = migrations::read_file_bytes(migrations_dir / ".schema-snapshot.brint");
    // A snapshot that cannot be read or is not UTF-8 falls through to the versioned copy, but one
    // that reads well and fails to parse ends the command with the parse error instead.
    if (bytes && migrations::is_valid_utf8(*bytes)) {
        auto parsed = parse_schema(*bytes, "Failed to parse recorded schema snapshot: ");
        if (!parsed) return fail(std::move(parsed.error()));
        baseline.schema = std::move(*parsed);
        return baseline;
    }
    auto recorded = load_recorded(migrations_dir);
    if (!recorded) return fail(std::move(recorded.error()));
    const std::uint32_t current = MigrationLineage(*recorded).current_schema_version();
    baseline.recorded = std::move(*recorded);
    std::error_code error;
    const fs::path versioned = migrations::versioned_schema_path(migrations_dir, current);
    (void)fs::symlink_status(versioned, error);
    // Only a missing entry counts as a first run. symlink_status looks at the link itself, so a
    // dangling link is still present, and any other error also goes on to the load below, which
    // then reports its own failure.
    if (error == std::errc::no_such_file_or_directory) return baseline;
    auto text = migrations::load_versioned_schema(migrations_dir, current);
    if (!text) return fail(CliError::Migration(std::move(text.error())));
    auto parsed = parse_schema(*text, fmt::format("committed schema v{}: ", current));
    if (!parsed) return fail(std::move(parsed.error()));
    baseline.schema = std::move(*parsed);
    return baseline;
}

// Replaces the default of every added field with one worked out from the current schema. The old
// value is cleared first, so a field whose model or name is not found, or for which default_fill
// gives nothing, ends with no default rather than a stale one. Other kinds of change are left
// alone.
void recompute_defaults(std::vector<SchemaChange>& changes, const ast::Schema& schema) {
    for (auto& change : changes) {
        auto* add = change.get_if<SchemaChange::AddField>();
        if (!add) continue;
        add->default_value.reset();
        const ast::Model* model = nullptr;
        for (const auto& m : schema.models) {
            if (m.name == add->model_name) {
                model = &m;
                break;
            }
        }
        if (!model) continue;
        for (const auto& field : model->fields) {
            if (field.name != add->field_name) continue;
            if (auto fill = codegen::default_fill::default_fill(schema, field)) add->default_value = fill->json_literal();
            break;
        }
    }
}

// The counter numbers only the steps that are printed: with authoring the list runs from 1 to 5
// and regenerating is step 2, without it the list runs from 1 to 4 and regenerating is step 1.
// Each format call may advance the counter just once, since the order in which arguments are
// evaluated is not fixed.
void print_next_steps(const fs::path& schema, std::uint32_t from, std::uint32_t to, bool authoring) {
    const std::string s = paths::lossy(schema);
    std::string text = fmt::format("\n{}\n", ui::bold("Next steps (offline data migration):"));
    int n = 1;
    if (authoring) {
        text += fmt::format("  {}. Author the transform body in migrations/<id>/transform.rs (fill in each TODO).\n",
                            n++);
    }
    text += fmt::format("  {}. Regenerate your app:  brintdb generate --schema {}\n", n++, s);
    text += fmt::format("  {}. Build the transformer:\n         brintdb migrate build --schema {} --from {} --to {}\n",
                        n++, s, from, to);
    text += fmt::format(
        "  {}. Migrate the data with the app STOPPED:\n         brintdb migrate run --schema {} --from {} --to {} "
        "--src <data-dir> --dest <migrated-dir>\n",
        n++, s, from, to);
    text += fmt::format("  {}. Point the regenerated app at <migrated-dir>.\n", n++);
    text += "  See docs/MIGRATIONS.md for the full lifecycle.\n";
    out(text);
}

}  // namespace

CliResult<> create(SchemaSelection selection, MigrateCommands::Create options) {
    // The flag becomes an optional that is present when it was given. The check comes before
    // for_schema, so a removed flag is refused before a cache entry is reserved.
    auto refused = refuse_removed_option(
        "--auto", options.auto_ ? std::optional<std::string>("") : std::nullopt,
        "Detecting schema changes is what `migrate create` DOES (#374), so there is no flag for it and no second "
        "mode to choose — drop it. To opt out of the *prompt*, and only the prompt, pass `--no-auto`: detection "
        "still runs, and a change BrintDB cannot prove becomes a hard error naming itself instead of a question.");
    if (!refused) return refused;

    auto context = MigrateContext::for_schema(selection.schema, selection.config);
    if (!context) return fail(std::move(context.error()));
    const fs::path& migrations_dir = context->migrations_dir;
    const std::string schema_display = paths::lossy(context->schema);

    ui::info(fmt::format("Detecting schema changes ({})...", schema_display));
    auto schema_bytes = migrations::read_file_bytes(context->schema);
    if (!schema_bytes) {
        return fail(CliError::Migration(fmt::format("Failed to read schema '{}': {}", schema_display,
                                                    migrations::error_text(schema_bytes.error()))));
    }
    if (!migrations::is_valid_utf8(*schema_bytes)) {
        return fail(CliError::Migration(
            fmt::format("Failed to read schema '{}': stream did not contain valid UTF-8", schema_display)));
    }
    // These bytes are parsed now and written as snapshot and versioned schema at the end. Reading
    // the file once means an edit made while a question is open cannot put text into the baseline
    // that the migration does not describe.
    const std::string& schema_text = *schema_bytes;
    auto current = parse_schema(schema_text, "Failed to parse schema: ");
    if (!current) return fail(std::move(current.error()));

    auto baseline = read_baseline(migrations_dir);
    if (!baseline) return fail(std::move(baseline.error()));
    // Without a baseline the diff stays default-constructed and holds no changes, so a first run
    // takes the early exit below: it records the schema as it stands and creates no migration.
    migrations::SchemaDiff diff;
    if (baseline->schema) {
        diff = migrations::SchemaDiffer::diff(schema_snapshot(*baseline->schema), schema_snapshot(*current));
    }
    std::vector<SchemaChange> changes = std::move(diff.changes);
    recompute_defaults(changes, *current);

    // Hands out the migrations that read_baseline loaded, if it did, by moving them. It can
    // therefore serve one call per run, which holds because the branch without changes returns
    // before the second call is reached.
    auto recorded_once = [&]() -> CliResult<std::vector<Migration>> {
        if (baseline->recorded) return std::move(*baseline->recorded);
        return load_recorded(migrations_dir);
    };

    if (changes.empty()) {
        // The text can differ in layout although the diff is empty, so both copies are written
        // again; the version number stays as it was.
        if (auto written = write_schema_snapshot(migrations_dir, schema_text); !written) return written;
        auto recorded = recorded_once();
        if (!recorded) return fail(std::move(recorded.error()));
        const std::uint32_t version = MigrationLineage(std::move(*recorded)).current_schema_version();
        if (auto saved = save_versioned(migrations_dir, version, schema_text); !saved) return saved;
        ui::success("No schema changes detected (snapshot up to date)");
        return {};
    }

    auto recorded = recorded_once();
    if (!recorded) return fail(std::move(recorded.error()));
    const auto [from, to] = MigrationLineage(std::move(*recorded)).next_version_span();
    const std::string id = Migration::next_id();
    // Two runs in one second would share the id and its body directory.
    if (auto taken = migrations::id_already_used(migrations_dir, id)) return fail(CliError::Migration(*taken));

    std::optional<fs::path> config_file;
    if (selection.config) config_file = fs::path(*selection.config);
    auto governing = project::govern(config_file, project::schema_dir(context->schema));
    if (!governing) return fail(std::move(governing.error()));
    const auto& configured = governing->config().generate.targets;
    // Unset targets are passed as an empty list. The resolved list, not the configured one,
    // decides the scaffold's language.
    auto targets = targets::resolve_all(configured ? *configured : std::vector<std::string>{});
    if (!targets) return fail(std::move(targets.error()));
    const auto language = escape::language_for(targets->targets);

    std::unique_ptr<ask::Prompt> prompt;
    // With --no-auto the prompt stays null and the word names the flag. Otherwise the word is the
    // reason that Askability reports for this session. Both go to resolve_answers, which also has
    // to cope with having nobody to ask.
    std::string word = "--no-auto";
    if (!options.no_auto) {
        prompt = ask::prompt();
        word = std::string(ask::Askability::detect().reason());
    }

    if (auto renamed = resolve_rename_proposals(diff.rename_proposals, changes, prompt.get()); !renamed) {
        return renamed;
    }
    ui::info(fmt::format("Detected {} change(s)", changes.size()));
    std::string listing;
    for (const auto& change : changes) {
        const bool authored = change.hop_body_class() == migrations::HopBodyClass::Authored;
        listing += fmt::format("  • {}{}\n", change.description(), authored ? yellow(" [needs an answer]") : "");
    }
    out(listing);

    // The id and both versions are passed along because a scaffold is placed in this migration's
    // own body directory, by the write_scaffold function given last. A successful result may still
    // be empty, which means that no scaffold goes with this migration.
    auto scaffold = resolve_answers(changes, *current, language, migrations_dir, id, prompt.get(), word, from, to,
                                    escape::write_scaffold);
    if (!scaffold) return fail(std::move(scaffold.error()));

    bool breaking = false;
    std::size_t authored = 0;
    // Counted after the answers and before the vector is moved into the record, because the
    // closing messages still need both results.
    for (const auto& change : changes) {
        breaking = breaking || change.is_breaking();
        if (change.hop_body_class() == migrations::HopBodyClass::Authored) ++authored;
    }

    Migration record = Migration::with_id(id, options.description, std::move(changes), from, to);
    // The order matters. If the snapshot were written first and the migration file then failed,
    // the next run would compare equal schemas, find no change and never record this one.
    if (auto written = migrations::write_migration_file(migrations_dir, record); !written) {
        return fail(CliError::Migration(std::move(written.error())));
    }
    if (auto written = write_schema_snapshot(migrations_dir, schema_text); !written) return written;
    if (auto saved = save_versioned(migrations_dir, to, schema_text); !saved) return saved;
    ui::success(fmt::format("Created migration: {} (format v{} → v{})", record.filename(), from, to));
    out("\n" + migrations::MigrationGenerator::generate_report(record) + "\n");

    if (*scaffold) {
        // The older side is read back from its committed copy, since the snapshot now holds the
        // new text. Both schemas are passed as plain pointers and must outlive the call. For a hop
        // from 2 to 3, typed modules are asked for versions 2 and 3.
        auto origin_text = migrations::load_versioned_schema(migrations_dir, from);
        if (!origin_text) return fail(CliError::Migration(std::move(origin_text.error())));
        auto origin = parse_schema(*origin_text, fmt::format("committed schema v{}: ", from));
        if (!origin) return fail(std::move(origin.error()));
        auto support = escape::write_support_files(migrations_dir, id, language,
                                                   {{from, &*origin}, {to, &*current}});
        if (!support) return fail(std::move(support.error()));
        ui::warning(fmt::format("Write your transform in {} — `brintdb migrate build` refuses this hop until its bytes "
                                "differ from the scaffold BrintDB just wrote.",
                                paths::lossy(**scaffold)));
    }
    // A breaking change counts as not provable here even when no change needs an authored body.
    // The authoring step is then printed only if a scaffold exists as well.
    const bool all_provable = !breaking && authored == 0;
    if (all_provable) {
        ui::info(
            "Every change in this hop is provable, so no transform has to be written — but the on-disk format "
            "version still moved, and a regenerated app refuses a data dir that has not been migrated.");
    }
    print_next_steps(context->schema, from, to, scaffold->has_value() && !all_provable);
    return {};
}

}  // namespace brintdb::commands::migrate
