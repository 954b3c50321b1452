/*
 * Declares the delivery step: destinations_for tells where a kind's libraries go, run copies them
 * by that table, and run_if_output does so only when an output directory is given.
 */
#pragma once

// Copies the compiled binding libraries beside the shims that load them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brintdb/build/report.hpp"
#include "brintdb/error.hpp"
#include "brintdb/project/naming.hpp"

namespace brintdb::commands::build::deliver {

struct Destination {
    std::string file_name;
    // Relative to the output directory; delivery skips the entry when this directory does not
    // exist.
    std::string subdir;
    naming::PackageKind kind;
    driver::TargetKind target_kind;
};

std::vector<Destination> destinations_for(const naming::PackageKind& kind);
CliResult<std::vector<driver::Delivery>> run(const std::filesystem::path& output, const driver::BuildReport& report);
CliResult<std::vector<driver::Delivery>> run_if_output(const std::optional<std::filesystem::path>& output,
                                                       const driver::BuildReport& report);

}  // namespace brintdb::commands::build::deliver
