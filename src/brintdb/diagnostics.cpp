/*
 * Walks the schema diagnostics once per severity, printing each match and returning how many were
 * printed.
 */
#include "brintdb/diagnostics.hpp"

#include "brintdb/ui.hpp"

namespace brintdb::diagnostics {

ReportCounts report(const std::vector<validation::ValidationError>& diagnostics) {
    ReportCounts counts;
    for (const auto& diagnostic : diagnostics) {
        if (diagnostic.severity != validation::Severity::Warning) continue;
        ui::warning_diagnostic(diagnostic.display());
        ++counts.warnings;
    }
    // For error, warning, error the two passes print the warning, then both errors, and return
    // errors 2, warnings 1.
    for (const auto& diagnostic : diagnostics) {
        if (diagnostic.severity != validation::Severity::Error) continue;
        ui::error(diagnostic.display());
        ++counts.errors;
    }
    return counts;
}

}  // namespace brintdb::diagnostics
