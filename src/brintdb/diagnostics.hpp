#pragma once

// Prints schema diagnostics through the output module.

#include <cstddef>
#include <vector>

#include <validation/diagnostic.hpp>

namespace brintdb::diagnostics {

struct ReportCounts {
    std::size_t errors = 0;
    std::size_t warnings = 0;
};

// Every warning first, in list order, then every error: both on standard
// error and shown even when quiet.
ReportCounts report(const std::vector<validation::ValidationError>& diagnostics);

}  // namespace brintdb::diagnostics
