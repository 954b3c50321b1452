/*
 * Reads compaction statistics through a MaintenanceApi opened on the data directory and shows them
 * as aligned text or as JSON; the run and vacuum commands do nothing but return a refusal. The
 * whole-database text and JSON come from shared functions, so `stats` without a model and
 * `analyze` print the same layout, with `analyze` adding recommendations in text mode only.
 * Statistics are fetched before anything is printed, so a failed fetch leaves standard output
 * untouched by these commands.
 */
#include "brintdb/commands/compact.hpp"

#include "brintdb/commands/report_table.hpp"

#include <compaction/stats.hpp>
#include <json/json_writer.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

namespace brintdb::commands::compact {
namespace {

using compaction::ColumnLayout;
using compaction::DatabaseStats;
using compaction::ModelStats;

CliError removed() {
    return CliError::Compaction(
        "Offline `brintdb compact` / `vacuum` is REMOVED (issue #105).  Its tombstone-based algorithm is unsafe on "
        "data written by the generated mutation surface (updates/deletes): it reclaims nothing from updates and can "
        "RESURRECT deleted rows.\n\n"
        "Use the supported path instead: generated databases compact automatically in-process, beside the "
        "writer (once a model's dead versions reach COMPACTION_DEAD_THRESHOLD and 30 % of its versions), or call "
        "`Database::compact()` from your running app.  That path is keep-set-based (it keeps exactly the live rows), so it never resurrects "
        "deletes.");
}

void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Takes a fraction, not a percentage: 0.305 gives 30.5. Callers add the percent sign.
std::string percent(double ratio) { return fmt::format("{:.1f}", ratio * 100.0); }

struct Civil {
    std::chrono::year_month_day date;
    std::chrono::hh_mm_ss<std::chrono::nanoseconds> time;
};

template <typename Duration>
Civil civil(std::chrono::sys_time<Duration> t) {
    // Rounds down rather than toward zero, so the time of day is never negative before 1970: one
    // second before the epoch gives 1969-12-31 and 23:59:59, where truncation would give
    // 1970-01-01 and minus one second.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss<std::chrono::nanoseconds>(
                                                  std::chrono::duration_cast<std::chrono::nanoseconds>(t - day))};
}

// Drops any fraction of a second; rfc3339() adds it back itself. The separator is the only
// difference between the two callers' date text.
std::string date_part(const Civil& c, char separator) {
    return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(c.date.year()),
                       static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()), separator,
                       c.time.hours().count(), c.time.minutes().count(), c.time.seconds().count());
}

// "2026-03-01 14:05:09" in UTC.
template <typename Duration>
std::string report_time(std::chrono::sys_time<Duration> t) {
    return date_part(civil(t), ' ');
}

// RFC 3339 in UTC, with 3, 6 or 9 fraction digits only when there is a fraction.
template <typename Duration>
std::string rfc3339(std::chrono::sys_time<Duration> t) {
    const Civil c = civil(t);
    std::string text = date_part(c, 'T');
    const auto nanos = static_cast<std::uint64_t>(c.time.subseconds().count());
    if (nanos != 0) {
        // Tests the coarsest unit first, since every whole number of milliseconds is also a whole
        // number of microseconds. 120000000 ns gives .120, 250000 ns gives .000250, and 1500 ns
        // gives .000001500; the zero padding keeps the digits in their decimal place.
        if (nanos % 1000000 == 0) {
            text += fmt::format(".{:03}", nanos / 1000000);
        } else if (nanos % 1000 == 0) {
            text += fmt::format(".{:06}", nanos / 1000);
        } else {
            text += fmt::format(".{:09}", nanos);
        }
    }
    return text + "Z";
}

// Appends to the caller's text instead of printing, so the database and single-model reports share
// these lines and each still goes out in one write.
void storage_lines(std::string& text, std::uint64_t total, std::uint64_t used, std::uint64_t dead, double ratio) {
    text += fmt::format("  Total disk usage:  {}\n", format_bytes(total));
    text += fmt::format("  Used space:        {}\n", format_bytes(used));
    text += fmt::format("  Dead space:        {}\n", format_bytes(dead));
    text += fmt::format("  Dead space ratio:  {}%\n", percent(ratio));
}

// Writes one complete model object, either as an element of the models array or as a whole
// document. The writer is driven in order: a key comes right before its value, an array entry
// starts with element(), and every begin has its matching end. The order of calls is the order of
// keys in the output.
void write_model(json::Writer& w, const ModelStats& m) {
    auto number = [&](std::string_view key, std::uint64_t value) { w.number_member(key, value); };
    w.begin('{');
    w.string_member("name", m.name);
    number("total_rows", m.total_rows);
    number("active_rows", m.active_rows);
    number("deleted_rows", m.deleted_rows);
    w.key("columns");
    w.begin('[');
    for (const auto& c : m.columns) {
        w.element();
        w.begin('{');
        w.string_member("name", c.name);
        w.string_member("column_type", c.column_type == ColumnLayout::Fixed ? "Fixed" : "Variable");
        number("total_bytes", c.total_bytes);
        number("used_bytes", c.used_bytes);
        number("dead_bytes", c.dead_bytes);
        number("active_rows", c.active_rows);
        number("deleted_rows", c.deleted_rows);
        w.key("dead_space_ratio");
        w.raw(json::format_f64(c.dead_space_ratio));
        w.end('}');
    }
    w.end(']');
    number("total_disk_bytes", m.total_disk_bytes);
    number("used_bytes", m.used_bytes);
    number("dead_bytes", m.dead_bytes);
    w.key("dead_space_ratio");
    w.raw(json::format_f64(m.dead_space_ratio));
    w.key("index_sizes");
    w.begin('{');
    for (const auto& [name, size] : m.index_sizes) number(name, size);
    w.end('}');
    w.key("last_compaction");
    if (m.last_compaction) {
        w.string(rfc3339(*m.last_compaction));
    } else {
        // A model without a recorded compaction keeps the key with a null value; the text report
        // leaves the line out.
        w.raw("null");
    }
    w.end('}');
}

}  // namespace

// The unit is chosen from the byte count before rounding, so 1536 gives 1.50 KB, while 1048575,
// one byte short of a megabyte, gives 1024.00 KB rather than 1.00 MB.
std::string format_bytes(std::uint64_t bytes) {
    constexpr std::uint64_t kKB = 1024;
    constexpr std::uint64_t kMB = kKB * 1024;
    constexpr std::uint64_t kGB = kMB * 1024;
    // {:.2f} rounds the exact binary value, so a tie goes to even (1152 B is 1.12 KB).
    if (bytes >= kGB) return fmt::format("{:.2f} GB", static_cast<double>(bytes) / static_cast<double>(kGB));
    if (bytes >= kMB) return fmt::format("{:.2f} MB", static_cast<double>(bytes) / static_cast<double>(kMB));
    if (bytes >= kKB) return fmt::format("{:.2f} KB", static_cast<double>(bytes) / static_cast<double>(kKB));
    return fmt::format("{} B", bytes);
}

std::string database_stats_json(const DatabaseStats& stats) {
    json::Writer w(true);
    w.begin('{');
    w.key("models");
    w.begin('[');
    for (const auto& m : stats.models) {
        w.element();
        write_model(w, m);
    }
    w.end(']');
    w.number_member("total_disk_bytes", stats.total_disk_bytes);
    w.number_member("used_bytes", stats.used_bytes);
    w.number_member("dead_bytes", stats.dead_bytes);
    w.key("dead_space_ratio");
    w.raw(json::format_f64(stats.dead_space_ratio));
    w.key("collected_at");
    w.string(rfc3339(stats.collected_at));
    w.end('}');
    return w.take();
}

std::string model_stats_json(const ModelStats& stats) {
    json::Writer w(true);
    write_model(w, stats);
    return w.take();
}

void print_database_stats(const DatabaseStats& stats) {
    std::string text = "\nDatabase Statistics\n===================\n";
    text += fmt::format("Collected at: {}\n", report_time(stats.collected_at));
    text += "\nStorage:\n";
    storage_lines(text, stats.total_disk_bytes, stats.used_bytes, stats.dead_bytes, stats.dead_space_ratio);
    text += fmt::format("\nModels: {}\n\n", stats.models.size());
    if (!stats.models.empty()) {
        text += pad_right("Model", 20) + " " + pad_left("Total", 12) + " " + pad_left("Used", 12) + " " +
                pad_left("Dead", 12) + " " + pad_left("Dead %", 10) + "\n";
        // The rule is as wide as the header: 20 + 12 + 12 + 12 + 10 for the columns plus 4 spaces
        // is 70. A change of column width must change this number too.
        text += std::string(70, '=') + "\n";
        for (const auto& m : stats.models) {
            // The last value is padded to 9, because the percent sign after it fills the tenth
            // place of the header column.
            text += pad_right(m.name, 20) + " " + pad_left(format_bytes(m.total_disk_bytes), 12) + " " +
                    pad_left(format_bytes(m.used_bytes), 12) + " " + pad_left(format_bytes(m.dead_bytes), 12) + " " +
                    pad_left(percent(m.dead_space_ratio), 9) + "%\n";
        }
    }
    out(text);
}

CliResult<> compact(CompactCommands::Run) { return fail(removed()); }
CliResult<> vacuum(CompactCommands::Vacuum) { return fail(removed()); }

// Without a model name the whole database is reported, otherwise that one model. An error from the
// library is wrapped as a compaction error on either path.
CliResult<> stats(CompactCommands::Stats options) {
    const compaction::MaintenanceApi api(options.data_dir);
    if (!options.model) {
        auto db = api.stats();
        if (!db) return fail(CliError::Compaction(db.error()));
        if (options.json) {
            out(database_stats_json(*db) + "\n");
        } else {
            print_database_stats(*db);
        }
        return {};
    }
    auto m = api.model_stats(*options.model);
    if (!m) return fail(CliError::Compaction(m.error()));
    if (options.json) {
        out(model_stats_json(*m) + "\n");
        return {};
    }
    std::string text = fmt::format("\nModel: {}\n===================\n\n", m->name);
    text += fmt::format("Rows:\n  Total:   {}\n  Active:  {}\n  Deleted: {}\n", m->total_rows, m->active_rows,
                        m->deleted_rows);
    text += "\nStorage:\n";
    storage_lines(text, m->total_disk_bytes, m->used_bytes, m->dead_bytes, m->dead_space_ratio);
    if (m->last_compaction) text += fmt::format("\nLast compaction: {}\n", report_time(*m->last_compaction));
    // Sections with nothing to list are omitted. The table shows fewer figures than the JSON,
    // which also has each column's used bytes and row counts.
    if (!m->columns.empty()) {
        text += "\nColumns:\n";
        text += pad_right("Name", 20) + " " + pad_left("Type", 10) + " " + pad_left("Total", 12) + " " +
                pad_left("Dead", 12) + " " + pad_left("Dead %", 10) + "\n";
        // Here the widths are 20 + 10 + 12 + 12 + 10 plus 4 spaces, so 68.
        text += std::string(68, '=') + "\n";
        for (const auto& c : m->columns) {
            text += pad_right(c.name, 20) + " " +
                    pad_left(c.column_type == ColumnLayout::Fixed ? "Fixed" : "Variable", 10) + " " +
                    pad_left(format_bytes(c.total_bytes), 12) + " " + pad_left(format_bytes(c.dead_bytes), 12) + " " +
                    pad_left(percent(c.dead_space_ratio), 9) + "%\n";
        }
    }
    if (!m->index_sizes.empty()) {
        text += "\nIndexes:\n";
        for (const auto& [name, size] : m->index_sizes) text += fmt::format("  {}: {}\n", name, format_bytes(size));
    }
    out(text);
    return {};
}

CliResult<> analyze(CompactCommands::Analyze options) {
    const compaction::MaintenanceApi api(options.data_dir);
    auto db = api.analyze();
    if (!db) return fail(CliError::Compaction(db.error()));
    // JSON output ends with the statistics; the recommendations below exist only as text.
    if (options.json) {
        out(database_stats_json(*db) + "\n");
        return {};
    }
    print_database_stats(*db);
    std::string text = "\nRecommendations:\n";
    // The thresholds are those of a default-constructed CompactionConfig, not settings taken from
    // the command line. The result holds pointers to models, so keep db alive while the list is
    // read.
    const auto needing = db->models_needing_compaction(compaction::CompactionConfig{});
    if (needing.empty()) {
        text += "  ✓ No models need compaction\n";
    } else {
        text += fmt::format("  ⚠  {} model(s) exceed dead space threshold:\n", needing.size());
        for (const auto* m : needing) {
            text += fmt::format("    - {} ({}% dead space)\n", m->name, percent(m->dead_space_ratio));
        }
        text +=
            "\n  Compact in-process: generated databases reclaim this space automatically under the single-writer "
            "lock, or call `Database::compact()` from your app (offline `brintdb compact` is deprecated — see "
            "#105).\n";
    }
    out(text);
    return {};
}

}  // namespace brintdb::commands::compact
