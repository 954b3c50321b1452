/*
 * Produces the files around a hand-written transform: a scaffold for the developer to fill in, and
 * for TypeScript and Python the host and type modules beside it. language_for picks a single
 * language from the targets, and render_scaffold joins the shared header to that language's body.
 * The two writers share the migration's body directory but treat it differently: write_scaffold
 * leaves an existing file alone, while write_support_files writes its files on each call.
 */
#include "brintdb/commands/migrate/escape.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include <codegen/migrate/escape_bridges.hpp>
#include <codegen/migrate/transform_scaffold.hpp>
#include <migrations/file_io.hpp>
#include <migrations/lineage.hpp>
#include <migrations/migration.hpp>

#include "brintdb/project/paths.hpp"

namespace brintdb::commands::migrate::escape {

namespace {

using migrations::SchemaChange;

// The model a change belongs to: the one holding the field for field-level
// changes, the model itself otherwise (the new name of a renamed one).
std::string change_model(const SchemaChange& change) {
    return std::visit(
        [](const auto& kind) -> std::string {
            // Decided at compile time for each kind of change. A kind without model_name must have
            // new_name, or this does not compile; one with both would be filed under model_name.
            if constexpr (requires { kind.model_name; }) {
                return kind.model_name;
            } else {
                return kind.new_name;
            }
        },
        change.kind);
}

// Empty text yields the bare prefix, so blank header lines carry no trailing space.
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
    // The collected pointers refer to changes held by the caller, so they are used up within the
    // loop and only strings are kept.
    for (const SchemaChange* change : migrations::collect_authored_changes(changes)) {
        groups[change_model(*change)].push_back(change->description());
    }
    return groups;
}

// The wording is part of the bytes that write_scaffold checksums, so editing any line here changes
// the checksum of newly rendered scaffolds.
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
    // Rust gets no modules from write_support_files, so the note about files beside this one is
    // left out.
    if (language != migrations::EscapeLanguage::Rust) {
        line("");
        line("This file is YOURS \u2014 BrintDB never rewrites it. The v*.ts / v*.py type");
        line("modules beside it are BrintDB's and are regenerated every time.");
    }
    return out;
}

namespace {

using migrations::EscapeLanguage;
namespace fs = std::filesystem;

CliResult<> create_body_dir(const fs::path& dir) {
    // create_directories reports no error for a directory that already exists, so both writers can
    // call this for the same migration.
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        return fail(CliError::Migration(fmt::format("could not create {}: {}", paths::lossy(dir), error.message())));
    }
    return {};
}

CliResult<> write_support_file(const fs::path& dir, std::vector<fs::path>& written, const std::string& name,
                               const std::string& text) {
    fs::path path = dir / name;
    if (auto done = migrations::write_file_atomically(path, text); !done) {
        return fail(CliError::Migration(
            fmt::format("could not write {}: {}", paths::lossy(path), migrations::error_text(done.error()))));
    }
    written.push_back(std::move(path));
    return {};
}

}  // namespace

// The order of the tests sets the priority, whatever the order of the list: pyo3 together with
// napi gives TypeScript. Names have to match exactly, and an empty list gives Rust.
EscapeLanguage language_for(const std::vector<std::string>& targets) {
    auto has = [&](std::string_view name) { return std::find(targets.begin(), targets.end(), name) != targets.end(); };
    if (has("typescript") || has("napi")) return EscapeLanguage::TypeScript;
    if (has("pyo3") || has("python-sdk")) return EscapeLanguage::Python;
    return EscapeLanguage::Rust;
}

std::string render_scaffold(EscapeLanguage language, const std::vector<migrations::SchemaChange>& changes,
                            std::uint32_t from, std::uint32_t to) {
    std::vector<std::string> models;
    // The map's keys are unique and sorted, so a model with three authored changes is passed to
    // the body generator once.
    for (const auto& [model, descriptions] : group_authored_changes(changes)) models.push_back(model);
    const std::string_view prefix = language == EscapeLanguage::Python ? "#" : "//";
    std::string out = scaffold_header(prefix, changes, language) + "\n";
    switch (language) {
    case EscapeLanguage::Rust: out += codegen::escape::rust_transform_scaffold(models); break;
    case EscapeLanguage::TypeScript: out += codegen::escape::typescript_transform_scaffold(models, from, to); break;
    case EscapeLanguage::Python: out += codegen::escape::python_transform_scaffold(models, from, to); break;
    }
    return out;
}

CliResult<Scaffold> write_scaffold(const fs::path& migrations_dir, std::string_view migration_id,
                                   EscapeLanguage language, const std::vector<migrations::SchemaChange>& changes,
                                   std::uint32_t from, std::uint32_t to) {
    const fs::path dir = migrations::migration_body_dir(migrations_dir, migration_id);
    if (auto created = create_body_dir(dir); !created) return fail(std::move(created.error()));
    fs::path path = dir / migrations::transform_file(language);
    const std::string text = render_scaffold(language, changes, from, to);
    // Published without replacing: whatever already stands at the path is kept.
    if (auto written = migrations::write_file_atomically_no_replace(path, text);
        !written && written.error() != std::errc::file_exists) {
        return fail(CliError::Migration(
            fmt::format("could not write {}: {}", paths::lossy(path), migrations::error_text(written.error()))));
    }
    // The checksum is taken from the rendered text and not read back from disk. When an earlier
    // file was kept, it may therefore describe other bytes than the file holds, which keeps an
    // edited transform distinguishable from an untouched scaffold.
    return Scaffold{std::move(path), migrations::checksum::compute(text)};
}

CliResult<std::vector<fs::path>> write_support_files(const fs::path& migrations_dir, std::string_view migration_id,
                                                     EscapeLanguage language, const VersionList& versions) {
    std::vector<fs::path> written;
    // Returns before the directory is created, so for Rust this call leaves nothing on disk.
    if (language == EscapeLanguage::Rust) return written;
    const fs::path dir = migrations::migration_body_dir(migrations_dir, migration_id);
    if (auto created = create_body_dir(dir); !created) return fail(std::move(created.error()));
    const bool python = language == EscapeLanguage::Python;
    auto [host_name, host_text] = python ? codegen::escape::python_host() : codegen::escape::typescript_host();
    if (auto done = write_support_file(dir, written, host_name, host_text); !done) return fail(std::move(done.error()));
    // Each schema pointer is dereferenced, so none may be null. Two versions give three files, the
    // host and one module for each; if a write fails, the files before it stay on disk and only
    // the error is returned.
    for (const auto& [version, schema] : versions) {
        auto [name, text] = python ? codegen::escape::python_types(*schema, version)
                                   : codegen::escape::typescript_types(*schema, version);
        if (auto done = write_support_file(dir, written, name, text); !done) return fail(std::move(done.error()));
    }
    return written;
}

}  // namespace brintdb::commands::migrate::escape
