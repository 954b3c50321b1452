#pragma once

// The build-cache steps of the generate, build and dev chains with the
// messages they print: reserving the member of the schema being worked on,
// and pruning with its report.

#include <filesystem>
#include <optional>
#include <vector>

#include "brintdb/cache/build_cache.hpp"
#include "brintdb/config/records.hpp"
#include "brintdb/error.hpp"
#include "brintdb/project/identity.hpp"
#include "brintdb/project/naming.hpp"

namespace brintdb::cache {

// Reserves the schema's member and prints "Build cache: {member}".
CliResult<Reservation> reserve_build_cache(const project::ProjectIdentity& identity,
                                           const std::filesystem::path& schema, config::SymbolNaming naming);

// Prunes what the packages no longer need (nothing without a package list:
// only the workspace is re-synchronised) and reports a dropped lock file,
// orphans (verbose only) and each removed package.
CliResult<PruneReport> report_prune(const Reservation& reservation,
                                    const std::optional<std::vector<naming::PackageKind>>& packages);

// Handed to `build` and `dev`, which prune after each of their generations.
class PruneHook {
public:
    PruneHook(Reservation reservation, std::vector<naming::PackageKind> packages)
        : reservation_(std::move(reservation)), packages_(std::move(packages)) {}

    CliResult<> operator()() const;

private:
    Reservation reservation_;
    std::vector<naming::PackageKind> packages_;
};

}  // namespace brintdb::cache
