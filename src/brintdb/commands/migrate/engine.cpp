/*
 * Moves a data directory to the current engine generation by generating a transformer, building it
 * and running it. The stamp read from the source directory steers what follows: whether there is
 * work, which generations the hop spans, and which schema text describes the stored rows. The
 * generated package goes into the app's cache container, is built there and is run from source to
 * destination. The stamp is judged before the schema is governed, so a directory with nothing to
 * do reserves no cache entry.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <codegen/migrate/engine.hpp>
#include <migrations/file_io.hpp>
#include <migrations/lineage.hpp>
#include <migrations/loader.hpp>
#include <migrations/unicode_text.hpp>
#include <parser/parser.hpp>

#include "brintdb/commands/migrate/context.hpp"
#include "brintdb/commands/migrate/engine_stamp.hpp"
#include "brintdb/commands/migrate/migrate.hpp"
#include "brintdb/commands/migrate/package.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::migrate {

namespace fs = std::filesystem;

namespace {

// The generation a hop ends at. An equal stamp means there is nothing to do, a higher one is
// refused, and a lower one becomes the start, so a stamp of 1 gives the hop 1 to 2.
constexpr std::uint32_t kCurrentGeneration = 2;

// A non-negative integer member, cut to its low 32 bits.
std::optional<std::uint32_t> stamp_value(const nlohmann::json& manifest, const char* key) {
    auto it = manifest.find(key);
    if (it == manifest.end()) return std::nullopt;
    // From parsed text 5 arrives as unsigned, -5 as signed and 5.0 as a float, so of these only 5
    // gives a value.
    if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return static_cast<std::uint32_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
}

}  // namespace

// Looks one level down, for a manifest.json directly inside each entry of src, and stops at the
// first one with a usable version. Entries without the file, with malformed JSON or without a
// version are passed over, while a manifest that cannot be read or is not UTF-8 fails the whole
// call.
CliResult<std::optional<EngineStamp>> read_engine_stamp(const fs::path& src) {
    std::error_code error;
    if (!fs::is_directory(src, error)) return std::optional<EngineStamp>();
    fs::directory_iterator listing(src, error);
    if (error) {
        return fail(CliError::Migration(fmt::format("failed to read {}: {}", paths::lossy(src), error.message())));
    }
    for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(error)) {
        if (error) return fail(CliError::Migration(error.message()));
        const fs::path candidate = it->path() / "manifest.json";
        std::error_code file_error;
        if (!fs::is_regular_file(candidate, file_error)) continue;
        auto bytes = migrations::read_file_bytes(candidate);
        if (!bytes) {
            return fail(CliError::Migration(fmt::format("failed to read {}: {}", paths::lossy(candidate),
                                                        migrations::error_text(bytes.error()))));
        }
        if (!migrations::is_valid_utf8(*bytes)) {
            return fail(CliError::Migration(fmt::format("failed to read {}: stream did not contain valid UTF-8",
                                                        paths::lossy(candidate))));
        }
        // The last argument turns exceptions off; malformed JSON comes back as a discarded value.
        auto manifest = nlohmann::json::parse(*bytes, nullptr, false);
        if (manifest.is_discarded() || !manifest.is_object()) continue;
        // The engine's own manifests name the version `schema_version`.
        auto version = stamp_value(manifest, "format_version");
        if (!version) version = stamp_value(manifest, "schema_version");
        if (!version) continue;
        // With a "format_version" of 3 and no "engine_version" in the manifest, the stamp is
        // schema 3 at engine generation 1.
        return std::optional<EngineStamp>(EngineStamp{*version, stamp_value(manifest, "engine_version").value_or(1)});
    }
    // A failed increment turns the iterator into the end iterator, so the loop just stops. This
    // check keeps a half-read listing from passing for a directory without manifests.
    if (error) return fail(CliError::Migration(error.message()));
    return std::optional<EngineStamp>();
}

CliResult<> engine(SchemaSelection selection, MigrateCommands::Engine options) {
    std::optional<std::string> output;
    if (options.output) output = options.output->string();
    auto refused = refuse_removed_option(
        "--output", output,
        std::string(kCacheOwnedHint) +
            "Pass `--schema <app.brint>` instead: the hop crate is emitted into that app's build-cache container as "
            "`engine-<from>-<to>/`, and the command prints the path.");
    if (!refused) return refused;

    // Display text for the messages; the transformer below is given the original paths.
    const std::string src = paths::lossy(options.src);
    auto stamp = read_engine_stamp(options.src);
    if (!stamp) return fail(std::move(stamp.error()));
    if (!*stamp) {
        return fail(CliError::Migration(
            fmt::format("{} does not look like a BrintDB data dir (no <model>/manifest.json)", src)));
    }
    const EngineStamp found = **stamp;
    if (found.engine_version == kCurrentGeneration) {
        ui::success(fmt::format("{} is already at engine generation {} — nothing to migrate.", src, kCurrentGeneration));
        return {};
    }
    if (found.engine_version > kCurrentGeneration) {
        return fail(CliError::Migration(fmt::format(
            "{} is stamped at engine generation {}, newer than this build's {} — upgrade the BrintDB CLI rather than "
            "migrating backwards",
            src, found.engine_version, kCurrentGeneration)));
    }
    const std::uint32_t from = found.engine_version;
    const std::uint32_t to = kCurrentGeneration;

    auto context = MigrateContext::for_schema(selection.schema, selection.config);
    if (!context) return fail(std::move(context.error()));
    ui::info(fmt::format("Engine migration: {} (schema v{}, engine generation {} → {})", src, found.format_version,
                         from, to));

    const std::string schema_path = paths::lossy(context->schema);
    std::string schema_text;
    // The hop changes the engine generation, not the schema version, so the generator needs the
    // schema the rows were written under. For data stamped 2 with a latest version of 2 that is
    // the live file; with a latest version of 3 it is the committed copy of version 2.
    if (found.format_version == migrations::latest_schema_version(context->migrations_dir)) {
        auto bytes = migrations::read_file_bytes(context->schema);
        if (!bytes) {
            return fail(CliError::SchemaNotFound(
                fmt::format("{}: {}", schema_path, migrations::error_text(bytes.error()))));
        }
        schema_text = std::move(*bytes);
    } else {
        // The schema has moved on since this directory was written: its layout is the recorded one.
        auto recorded = migrations::load_versioned_schema(context->migrations_dir, found.format_version);
        if (!recorded) return fail(CliError::Migration(std::move(recorded.error())));
        ui::detail(fmt::format("Schema v{} is read from {}", found.format_version,
                               paths::lossy(migrations::versioned_schema_path(context->migrations_dir,
                                                                              found.format_version))));
        schema_text = std::move(*recorded);
    }
    auto parser = parser::Parser::create(schema_text);
    if (!parser) return fail(CliError::Validation(fmt::format("{}: {}", schema_path, parser.error())));
    auto schema = parser->parse();
    if (!schema) return fail(CliError::Validation(fmt::format("{}: {}", schema_path, schema.error())));

    // The same kind names the package, goes with it into the container and picks the member to
    // build, so all three calls must get this one value. Writing the package and syncing the
    // workspace come before the build, which works on what they leave there.
    const auto kind = naming::PackageKind::engine(from, to);
    codegen::engine::EngineMigrationGenerator generator{*schema, found.format_version, from, to};
    auto package = generator.generate(naming::package_name(context->app_name, kind));
    if (!package) return fail(CliError::Codegen(package.error().display()));
    if (auto written = write_package(context->reservation.member_dir, kind, *package); !written) return written;
    if (auto synced = sync_cache_workspace(*context); !synced) return synced;
    auto executable = build_member(*context, kind, "engine-hop");
    if (!executable) return fail(std::move(executable.error()));
    ui::info(fmt::format("Migrating {} → {} (the source dir is left untouched — it is your rollback)", src,
                         paths::lossy(options.dest)));
    if (auto ran = run_transformer(*executable, options.src, options.dest); !ran) return ran;
    ui::success("Engine migration complete — point the regenerated app at the destination dir");
    return {};
}

}  // namespace brintdb::commands::migrate
