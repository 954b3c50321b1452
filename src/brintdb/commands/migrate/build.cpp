/*
 * Generates and compiles the program that carries stored data from one schema version to another.
 * The range is checked first, then its schemas are parsed, then each hop is lowered and joined
 * with any hand-written transform, and the resulting package is written to the build cache, where
 * it is built. Nothing goes into the package until the hops have been planned, so a failure on the
 * way leaves it unwritten. The plan holds pointers to the parsed schemas, which must therefore
 * outlive code generation.
 */
#include <map>

#include <fmt/format.h>

#include <codegen/migrate/transform.hpp>
#include <migrations/file_io.hpp>
#include <migrations/lineage.hpp>
#include <migrations/loader.hpp>
#include <migrations/unicode_text.hpp>
#include <parser/parser.hpp>

#include "brintdb/commands/migrate/context.hpp"
#include "brintdb/commands/migrate/escape.hpp"
#include "brintdb/commands/migrate/lowering.hpp"
#include "brintdb/commands/migrate/migrate.hpp"
#include "brintdb/commands/migrate/package.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/project/toolchain.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::migrate {

namespace fs = std::filesystem;
namespace ast = parser::ast;
using codegen::transform::TransformHop;
using codegen::transform::TransformPlan;
using migrations::Answer;
using migrations::EscapeLanguage;
using migrations::Migration;
using migrations::SchemaChange;

namespace {

using Versions = std::vector<std::pair<std::uint32_t, ast::Schema>>;

// Phase A: the hops of the range, each with a usable answer for every change.
CliResult<std::vector<Migration>> check_range(const fs::path& migrations_dir, std::uint32_t from, std::uint32_t to) {
    auto loaded = migrations::load_migrations_sorted(migrations_dir);
    if (!loaded) return fail(CliError::Migration(std::move(loaded.error())));
    auto hops = migrations::MigrationLineage(std::move(*loaded)).expand_range(from, to);
    if (!hops) return fail(CliError::Migration(std::move(hops.error())));
    if (hops->empty()) {
        return fail(CliError::Migration(
            fmt::format("empty migration range (v{} → v{}): nothing to transform", from, to)));
    }
    // Ids and transform file names become paths below; refuse any that could leave the directory.
    for (const auto& hop : *hops) {
        if (auto unsafe = migrations::unsafe_record_path(hop)) {
            return fail(CliError::Migration(*unsafe + " — nothing was read or written"));
        }
    }
    // Gathers the complaints of all hops before failing, so one run lists everything that needs an
    // answer.
    std::vector<std::string> problems;
    for (const auto& hop : *hops) {
        // Record version 0 with authored changes marks a legacy hop. emit_transformer repeats this
        // condition to decide that the body is read from disk, so the two must stay in step.
        if (hop.record_version == 0 && !hop.authored_changes().empty()) {
            ui::warning(fmt::format(
                "Migration {} predates the answer format; its transform is read from disk with no recorded answer to "
                "check it against. The next `brintdb migrate create` records answers for the hops it detects.",
                hop.id));
        }
        // A hop can add several lines, and the total in the error counts these lines rather than
        // hops.
        for (const auto& reason : migrations::hop_answer_status(migrations_dir, hop)) {
            problems.push_back(fmt::format("  • [{} v{}→v{}] {}", hop.id, hop.from_version, hop.to_version,
                                           reason.display()));
        }
    }
    if (!problems.empty()) {
        std::string joined;
        for (const auto& line : problems) joined += (joined.empty() ? "" : "\n") + line;
        return fail(CliError::Migration(fmt::format(
            "this range cannot be built — {} change(s) in it have no answer:\n{}\n\nAn answer is recorded at `migrate "
            "create` time, when you have the change in your head; it is not something `migrate build` can infer. "
            "Nothing was written to the build cache.",
            problems.size(), joined)));
    }
    return std::move(*hops);
}

// Phase B: every committed schema of the range, parsed.
CliResult<Versions> read_versions(const fs::path& migrations_dir, std::uint32_t from, std::uint32_t to) {
    Versions out;
    // The end test comes after the work, so both ends are included: 2 to 4 reads v2, v3 and v4. A
    // condition of v <= to would never turn false for the largest 32-bit value. The loop relies on
    // from not exceeding to.
    for (std::uint32_t v = from;; ++v) {
        auto text = migrations::load_versioned_schema(migrations_dir, v);
        if (!text) return fail(CliError::Migration(std::move(text.error())));
        auto parser = parser::Parser::create(*text);
        // Folds a failure to create the parser and a failure to parse into one result, so both are
        // reported with the schema version.
        std::expected<ast::Schema, std::string> schema =
            parser ? parser->parse() : std::expected<ast::Schema, std::string>(std::unexpected(parser.error()));
        if (!schema) {
            return fail(CliError::Migration(fmt::format("failed to parse committed schema v{}: {}", v, schema.error())));
        }
        out.emplace_back(v, std::move(*schema));
        if (v == to) break;
    }
    return out;
}

// The first Escape answer decides for the whole hop, and later ones are not compared with it.
// resolve_answers gives all the escapes it records in a migration the same language. None means
// that no change in the hop was left to a hand-written transform.
std::optional<EscapeLanguage> escape_language(const Migration& hop) {
    for (const auto& change : hop.changes) {
        const std::optional<Answer>* answer = change.answer();
        if (!answer || !answer->has_value()) continue;
        if (const auto* escape = std::get_if<Answer::Escape>(&(**answer).value)) return escape->language;
    }
    return std::nullopt;
}

// A file to add to the generated package; path is relative to the package root and text is its
// full content.
struct EscapeFile {
    std::string path;
    std::string text;
};

// Rewrites the support files, copies the body directory into the package
// and names the interpreter that runs the transform.
CliResult<> prepare_escape_hop(const MigrateContext& context, const Migration& hop, EscapeLanguage language,
                               const Versions& versions, const fs::path& member, TransformHop& out,
                               std::vector<EscapeFile>& files) {
    // Only the two schemas at the ends of the hop are passed on: in a range from 1 to 4, the hop
    // from 2 to 3 gets v2 and v3. The pointers lead into versions, which stays unchanged
    // meanwhile.
    escape::VersionList wanted;
    for (const auto& [version, schema] : versions) {
        if (version == hop.from_version || version == hop.to_version) wanted.emplace_back(version, &schema);
    }
    // Comes before the directory is listed, so that support files kept there are copied with their
    // new content.
    if (auto written = escape::write_support_files(context.migrations_dir, hop.id, language, wanted); !written) {
        return fail(std::move(written.error()));
    }
    const fs::path body = migrations::migration_body_dir(context.migrations_dir, hop.id);
    // Used both for the packaged files and for the script argument below. Including the hop id
    // keeps the files of different hops apart, as each has a file named by transform_file.
    const std::string prefix = "escape/" + hop.id;
    std::error_code error;
    fs::directory_iterator listing(body, error);
    if (error) {
        return fail(CliError::Migration(fmt::format("reading {}: {}", paths::lossy(body), error.message())));
    }
    for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(error)) {
        if (error) break;  // an entry that cannot be read ends nothing but the listing
        const fs::directory_entry& entry = *it;
        std::error_code entry_error;
        if (!fs::is_regular_file(entry.path(), entry_error)) continue;  // follows links; skips directories
        auto bytes = migrations::read_file_bytes(entry.path());
        if (!bytes) {
            return fail(CliError::Migration(fmt::format("reading {}: {}", paths::lossy(entry.path()),
                                                        migrations::error_text(bytes.error()))));
        }
        // A single file that is not valid UTF-8 stops the build, whether or not the transform uses
        // it, since the contents travel as text.
        if (!migrations::is_valid_utf8(*bytes)) {
            return fail(CliError::Migration(
                fmt::format("reading {}: stream did not contain valid UTF-8", paths::lossy(entry.path()))));
        }
        files.push_back({prefix + "/" + migrations::lossy_utf8(entry.path().filename().native()), std::move(*bytes)});
    }
    // Anything but Python maps to TypeScript, so Rust must not reach this point; the caller
    // filters it out.
    const auto tool = language == EscapeLanguage::Python ? toolchain::TransformLanguage::Python
                                                         : toolchain::TransformLanguage::TypeScript;
    auto interpreter = toolchain::resolve(context.config.toolchain, context.project_root, tool);
    if (!interpreter) return fail(std::move(interpreter.error()));
    ui::detail(fmt::format("Escape runtime: {} ({}) — {}", interpreter->key, interpreter->version,
                           interpreter->program));
    out.escape_program = interpreter->program;
    // Names the copy inside the package, not the one in the migrations directory. The program
    // therefore runs the text as it was at build time, and later edits take effect only after
    // another build.
    out.escape_args = {paths::lossy(member / prefix / migrations::transform_file(language))};
    return {};
}

// Checks the whole range before parsing a schema, and writes the package as its last step.
CliResult<> emit_transformer(const MigrateContext& context, const naming::PackageKind& kind) {
    auto hops = check_range(context.migrations_dir, kind.from, kind.to);
    if (!hops) return fail(std::move(hops.error()));
    auto versions = read_versions(context.migrations_dir, kind.from, kind.to);
    if (!versions) return fail(std::move(versions.error()));

    // Must come from the same directory and kind that write_package receives below, because the
    // script paths stored in the plan are built on it.
    const fs::path member = package_dir(context.reservation.member_dir, kind);
    TransformPlan plan;
    std::vector<EscapeFile> escape_files;
    for (const auto& hop : *hops) {
        TransformHop planned;
        planned.id = hop.id;
        planned.models = lower_hop(hop.changes);
        planned.from = hop.from_version;
        planned.to = hop.to_version;
        const auto language = escape_language(hop);
        const bool legacy = hop.record_version == 0 && !hop.authored_changes().empty();
        // An empty language compares unequal to Rust, so a hop without an escape enters here only
        // when it is legacy. Such a hop has no recorded answer to name a language, and its body is
        // looked up at the same path as a Rust one.
        if (language == EscapeLanguage::Rust || legacy) {
            const fs::path body = migrations::authored_body_path(context.migrations_dir, hop.id);
            auto bytes = migrations::read_file_bytes(body);
            if (!bytes || !migrations::is_valid_utf8(*bytes)) {
                const std::string reason =
                    bytes ? "stream did not contain valid UTF-8" : migrations::error_text(bytes.error());
                return fail(CliError::Migration(fmt::format(
                    "migration {} has authored residue but its transform {} is missing: {}. Author the body (see the "
                    "scaffold `brintdb migrate create` wrote), then rebuild.",
                    hop.id, migrations::quoted_debug(body.native()), reason)));
            }
            planned.authored_body = std::move(*bytes);
        }
        // Python and TypeScript transforms are not embedded in the plan as a body; the hop stores
        // the interpreter and script path instead, and the files are collected in escape_files.
        if (language && *language != EscapeLanguage::Rust) {
            if (auto prepared = prepare_escape_hop(context, hop, *language, *versions, member, planned, escape_files);
                !prepared) {
                return prepared;
            }
        }
        plan.hops.push_back(std::move(planned));
    }
    // Takes addresses inside the versions vector, which must not grow or be moved from until
    // generate has returned.
    for (const auto& [version, schema] : *versions) plan.schemas.push_back({&schema, version});

    auto package = codegen::transform::TransformGenerator::generate(plan, naming::package_name(context.app_name, kind));
    if (!package) return fail(CliError::Codegen(package.error().display()));
    // Added after generation, so the generator does not see these files, yet they are written by
    // the same write_package call as its own.
    for (auto& file : escape_files) package->files.emplace_back(std::move(file.path), std::move(file.text));
    return write_package(context.reservation.member_dir, kind, *package);
}

}  // namespace

// Only builds the transformer and prints how to run it; no data is touched here. The schema
// selection determines the app and its directories, while the versions to convert come from the
// options.
CliResult<> build(SchemaSelection selection, MigrateCommands::Build options) {
    std::optional<std::string> output;
    if (options.output) output = options.output->string();
    auto refused = refuse_removed_option(
        "--output", output,
        std::string(kCacheOwnedHint) +
            "Pass `--schema <app.brint>` instead: the transformer is emitted into that app's build-cache container "
            "as `transform-<from>-<to>/`, and the command prints the path.");
    // Checked before the context is created, so a removed option is refused without looking at the
    // schema.
    if (!refused) return refused;

    auto context = MigrateContext::for_schema(selection.schema, selection.config);
    if (!context) return fail(std::move(context.error()));
    // This one value determines the package's name, its directory and the member to build, so the
    // steps below must share it.
    const auto kind = naming::PackageKind::transform(options.from, options.to);
    ui::detail(fmt::format(
        "--schema selects the app; the transformer itself is generated from the committed per-version schemas under {}",
        paths::lossy(context->migrations_dir)));
    // The order matters: the package has to be on disk before the workspace is synced and the
    // member compiled. Each step returns its error at once, so a failed emit never leads to
    // building an older package.
    if (auto emitted = emit_transformer(*context, kind); !emitted) return emitted;
    if (auto synced = sync_cache_workspace(*context); !synced) return synced;
    auto executable = build_member(*context, kind, "transformer");
    if (!executable) return fail(std::move(executable.error()));
    ui::success(fmt::format("Built transformer: {}", paths::lossy(*executable)));
    ui::info(fmt::format(
        "Run it with the app STOPPED: `brintdb migrate run --schema {} --from {} --to {} --src <data> --dest "
        "<migrated>` (or directly: `{} <src> <dest>`)",
        paths::lossy(context->schema), options.from, options.to, paths::lossy(*executable)));
    return {};
}

}  // namespace brintdb::commands::migrate
