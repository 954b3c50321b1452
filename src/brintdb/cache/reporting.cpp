/*
 * Joins the cache's reserve and prune steps to the messages the user sees. A reservation made here
 * is later handed back for pruning, directly or through the hook, which keeps its own copy along
 * with the planned packages. Messages are printed only after the step they describe has succeeded.
 */
#include "brintdb/cache/reporting.hpp"

#include <fmt/format.h>

#include "brintdb/project/paths.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::cache {

CliResult<Reservation> reserve_build_cache(const project::ProjectIdentity& identity,
                                           const std::filesystem::path& schema, config::SymbolNaming naming) {
    auto reservation = reserve(identity.id, identity.root, schema, naming);
    if (!reservation) return reservation;
    ui::info(fmt::format("Build cache: {}", paths::lossy(reservation->member_dir)));
    return reservation;
}

CliResult<PruneReport> report_prune(const Reservation& reservation,
                                    const std::optional<std::vector<naming::PackageKind>>& packages) {
    std::vector<path> doomed;
    // No list and an empty list differ: without a list nothing is doomed, while an empty one dooms
    // every ordinary package folder of the member.
    if (packages) {
        auto found = prunable(reservation.member_dir, *packages, KindClass::Ordinary);
        if (!found) return fail(std::move(found.error()));
        doomed = std::move(*found);
    }
    // Runs even with nothing doomed, because the prune also brings the workspace manifest up to
    // date.
    auto report = prune(reservation.project_dir, reservation.member_dir, doomed);
    if (!report) return report;
    if (report->sync.dropped_lock) {
        ui::info(fmt::format("CLI version changed — dropped {}/Cargo.lock so dependencies re-resolve",
                             paths::lossy(reservation.project_dir)));
    }
    for (const path& orphan : report->sync.orphans) {
        ui::detail(fmt::format("Orphaned member (its schema is gone): {}", paths::lossy(orphan)));
    }
    for (const path& removed : report->removed) {
        ui::info(fmt::format("Pruned (no longer in [generate].targets): {}", paths::lossy(removed)));
    }
    return report;
}

// The stored vector becomes a filled optional, so the hook always prunes by its list, even an
// empty one.
CliResult<> PruneHook::operator()() const {
    auto report = report_prune(reservation_, packages_);
    if (!report) return fail(std::move(report.error()));
    return {};
}

}  // namespace brintdb::cache
