#pragma once

// The vocabulary of `[generate].targets`: the accepted spellings, the
// deprecated aliases that still resolve with a warning, and the resolution
// of a configured list to the internal generator targets.

#include "brintdb/error.hpp"
#include "brintdb/project/naming.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::targets {

struct ResolvedTargets {
    // Internal targets in first-seen order, without duplicates, never "all".
    std::vector<std::string> targets;
    // One text per deprecated alias met, in order.
    std::vector<std::string> warnings;

    friend bool operator==(const ResolvedTargets&, const ResolvedTargets&) = default;
};

struct Resolution {
    std::string_view target;
    std::optional<std::string> warning;
};

// One spelling to its internal target ("all" included).
CliResult<Resolution> resolve(std::string_view spelling);

// A configured list, "all" expanded; the first unknown spelling fails the whole list.
CliResult<ResolvedTargets> resolve_all(const std::vector<std::string>& spellings);

// The thirteen internal targets, in table order.
const std::vector<std::string_view>& all_internal();

// The build-cache packages the resolved targets need, in fixed order, each once.
std::vector<naming::PackageKind> declared_packages(const std::vector<std::string>& targets);

// One line per accepted spelling with its command-line form, each ending in a line feed.
std::string legal_values_list();

}  // namespace brintdb::targets
