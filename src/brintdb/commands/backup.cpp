/*
 * Runs the backup commands by calling the backup library and printing its result as a text report.
 * Each command follows the same path: call the library, turn a failure into a CliError and return,
 * otherwise build the whole report in one string and write it to stdout in one go. A failed
 * library call therefore leaves no partial report behind.
 */
#include "brintdb/commands/backup.hpp"

#include "brintdb/commands/compact.hpp"
#include "brintdb/commands/report_table.hpp"

#include <backup/backup.hpp>

#include <fmt/format.h>

#include <cstdio>

namespace brintdb::commands::backup {
namespace lib = brintdb::backup;

namespace {

// Writes by length, since a string_view need not end in a null character.
void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

CliError to_cli_error(lib::BackupError error) { return CliError::Backup(error.display()); }

CliResult<> create(BackupCommands::Create options) {
    // Checked before the data directory is touched.
    if (options.incremental && !options.base) {
        return fail(CliError::Backup("--incremental requires --base <archive> (the base or prior delta to build on)"));
    }
    // The check above guarantees that base is set whenever it is dereferenced here; a full backup
    // does not read it.
    auto summary = options.incremental ? lib::create_incremental(options.data_dir, *options.base, options.output)
                                       : lib::create(options.data_dir, options.output);
    if (!summary) return fail(to_cli_error(std::move(summary.error())));
    const char* label = options.incremental ? "Incremental backup" : "Backup";
    std::string text = fmt::format("\n✓ {} created: {}\n\n", label, summary->path.native());
    text += pad_right("Model", 24) + " " + pad_left("Rows", 12) + " " + pad_left("Epoch", 10) + "\n";
    // The rule is as wide as the table: columns of 24, 12 and 10 plus two separating spaces make
    // 48.
    text += std::string(48, '=') + "\n";
    for (const auto& m : summary->models) {
        text += pad_right(m.dir, 24) + " " + pad_left(std::to_string(m.row_count), 12) + " " +
                pad_left(std::to_string(m.compaction_epoch), 10) + "\n";
    }
    text += std::string(48, '=') + "\n";
    text += fmt::format("{} model(s), {} of {}\n", summary->models.size(), compact::format_bytes(summary->bytes),
                        options.incremental ? "appended-tail data" : "committed data");
    out(text);
    return {};
}

// Passes the archives on in the order given, which the report counts as one base followed by
// incrementals.
CliResult<> restore(BackupCommands::Restore options) {
    std::vector<std::filesystem::path> archives(options.archive.begin(), options.archive.end());
    auto summary = lib::restore_chain(archives, options.output, options.overwrite);
    if (!summary) return fail(to_cli_error(std::move(summary.error())));
    // By now the restore has succeeded, so these are warnings and not failures. They go to stderr
    // to keep stdout for the report.
    for (const auto& archive : summary->unverified) {
        const std::string warning = fmt::format(
            "warning: {} carries no checksums (written before archives had them); its contents were restored "
            "without verification\n",
            archive.native());
        std::fwrite(warning.data(), 1, warning.size(), stderr);
    }
    std::string text = fmt::format("\n✓ Restored to: {}\n\n", summary->path.native());
    // Printed only for a real chain: three archives read as 1 base + 2 incremental, and a single
    // archive gets no such line.
    if (archives.size() >= 2) {
        text += fmt::format("Applied {} archive(s) (1 base + {} incremental).\n", archives.size(), archives.size() - 1);
    }
    text += pad_right("Model", 24) + " " + pad_left("Rows", 12) + "\n";
    text += std::string(38, '=') + "\n";
    for (const auto& m : summary->models) {
        text += pad_right(m.dir, 24) + " " + pad_left(std::to_string(m.row_count), 12) + "\n";
    }
    text += std::string(38, '=') + "\n";
    text += fmt::format("{} model(s), {} restored\n", summary->models.size(), compact::format_bytes(summary->bytes));
    out(text);
    return {};
}

// Describes an archive from its header alone and restores nothing.
CliResult<> list(BackupCommands::List options) {
    auto header = lib::read_header(options.archive);
    if (!header) return fail(to_cli_error(std::move(header.error())));
    // Returns before any of the text report is built, so stdout carries just the encoded header
    // and a newline.
    if (options.json) {
        out(lib::encode_header_pretty(*header) + "\n");
        return {};
    }
    std::string text = fmt::format("\nArchive: {}\n", options.archive);
    text += fmt::format("Container version: {}\n", header->container_version);
    // Sequence 0 marks a full base and any other number an incremental. With sequence 2 on a base
    // of sequence 1 the line reads "Kind: incremental (chain sequence 2, base sequence 1)"; the
    // base part is left out when the header has none.
    if (header->sequence != 0) {
        text += fmt::format("Kind: incremental (chain sequence {}", header->sequence);
        if (header->base) text += fmt::format(", base sequence {}", header->base->sequence);
        text += ")\n";
    } else {
        text += "Kind: full base (chain sequence 0)\n";
    }
    if (!header->chain_id.empty()) text += fmt::format("Chain id: {}\n", header->chain_id);
    text += "\n";
    text += pad_right("Model", 24) + " " + pad_left("Rows", 10) + " " + pad_left("Epoch", 10) + " " +
            pad_left("SchemaV", 8) + " " + pad_left("EngineV", 8) + "\n";
    text += std::string(65, '=') + "\n";
    for (const auto& m : header->models) {
        text += pad_right(m.dir, 24) + " " + pad_left(std::to_string(m.row_count), 10) + " " +
                pad_left(std::to_string(m.compaction_epoch), 10) + " " + pad_left(std::to_string(m.format_version), 8) +
                " " + pad_left(std::to_string(m.engine_version), 8) + "\n";
    }
    out(text);
    return {};
}

}  // namespace brintdb::commands::backup
