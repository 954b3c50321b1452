/*
 * Prints where a project lives and which identity it has. The schema leads to a chain of config
 * links, the chain to the root and the id, and the id to the cache directory and the current claim
 * holder. Each step needs an earlier one, so a failure ends the report after the lines already
 * printed. A derived id or a claim held elsewhere is a warning and still ends in success.
 */
#include "brintdb/commands/project.hpp"

#include <fmt/format.h>

#include "brintdb/cache/build_cache.hpp"
#include "brintdb/project/chain.hpp"
#include "brintdb/project/discovery.hpp"
#include "brintdb/project/identity.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::project {

namespace paths = brintdb::paths;

// Reports and never decides: nothing is minted, claimed or written, and an
// identity refusal with an explanation is shown instead of failing.
CliResult<> run(std::optional<std::string> schema_option) {
    auto schema = brintdb::project::find_schema(schema_option);
    if (!schema) return fail(std::move(schema.error()));
    auto chain = brintdb::project::Chain::walk_from_schema(*schema);
    if (!chain) return fail(std::move(chain.error()));

    const auto root = chain->root_dir();
    ui::info(fmt::format("Project root: {}", paths::lossy(root)));
    ui::info(fmt::format("Schema:       {}", paths::lossy(*schema)));
    if (const auto* link = chain->root_link()) {
        ui::info(fmt::format("Config:       {}", paths::lossy(link->path)));
    } else {
        ui::info(fmt::format("Config:       none (would be created at {})", paths::lossy(root / "brintdb.toml")));
    }

    auto identity = brintdb::project::identify(*chain);
    if (!identity) {
        // Only a ConfigParse error is shown as part of the report; other kinds fail the command.
        if (identity.error().kind() != CliError::Kind::ConfigParse) return fail(std::move(identity.error()));
        ui::warning("Id:           UNRESOLVED");
        std::string_view message = identity.error().text();
        while (true) {
            // Each line is printed on its own to stay aligned under the id column. A text of a,
            // CR, LF, b prints a without the carriage return, then b; with no newline left, substr
            // takes the rest and the loop ends.
            const std::size_t end = message.find('\n');
            std::string_view line = message.substr(0, end);
            if (line.ends_with('\r')) line.remove_suffix(1);
            ui::info(fmt::format("              {}", line));
            if (end == std::string_view::npos) break;
            message.remove_prefix(end + 1);
        }
        // Cache and claim are looked up by id, so without one the report stops here, as a success.
        return {};
    }
    if (identity->derived) {
        ui::warning(fmt::format(
            "Id:           {} — derived from the path of {}, because no `[project].id` names it. It changes if the "
            "directory moves.",
            identity->id, paths::lossy(root)));
    } else {
        ui::info(fmt::format("Id:           {} (from [project].id)", identity->id));
    }

    auto cache_dir = cache::project_dir(identity->id);
    if (!cache_dir) return fail(std::move(cache_dir.error()));
    ui::info(fmt::format("Cache:        {}", paths::lossy(*cache_dir)));

    auto holder = brintdb::project::held_by(identity->id);
    if (!holder) return fail(std::move(holder.error()));
    // Two layers are unwrapped: the outer result says whether the lookup worked, the inner one
    // whether the id has a holder.
    if (!*holder) {
        ui::info("Claim:        unclaimed");
    } else if (paths::equal((*holder)->path, root)) {
        ui::info("Claim:        held by this project");
    } else {
        ui::warning(fmt::format(
            "Claim:        held by {}{} — two projects carry this id, which happens when a project directory is copied. "
            "Give one of them an id of its own.",
            paths::lossy((*holder)->path), (*holder)->exists ? "" : ", a path that no longer exists"));
    }
    return {};
}

}  // namespace brintdb::commands::project
