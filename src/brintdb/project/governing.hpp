#pragma once

// The resolved settings of one invocation: the configuration chain of a
// directory plus an optional file named with --config. The nearest file (or
// the named one) governs the settings; app naming and identity come from the
// project root.

#include <filesystem>
#include <optional>
#include <string>

#include "brintdb/config/records.hpp"
#include "brintdb/error.hpp"
#include "brintdb/project/chain.hpp"
#include "brintdb/project/identity.hpp"

namespace brintdb::project {

class Governing {
public:
    Governing(std::optional<config::BrintConfig> explicit_config, std::filesystem::path dir, Chain chain)
        : explicit_config_(std::move(explicit_config)), dir_(std::move(dir)), chain_(std::move(chain)) {}

    const config::BrintConfig& config() const;
    config::BrintConfig into_config() &&;
    config::SymbolNaming symbol_naming() const;
    // The --output text unchanged when given, else the configured output
    // (default "generated") resolved against the governing directory.
    std::string output(const std::optional<std::string>& override_dir) const;
    std::optional<std::filesystem::path> rust_package() const;
    // Joined to the governing directory, then shown relative to the working
    // directory when it lies beneath it.
    std::filesystem::path resolve_path(const std::filesystem::path& p) const;
    // Identifies and claims the project, reporting the id it settled on.
    CliResult<ProjectIdentity> identify_reported() const;

    const Chain& chain() const { return chain_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    config::BrintConfig default_config_;
    std::optional<config::BrintConfig> explicit_config_;
    std::filesystem::path dir_;
    Chain chain_;
};

CliResult<Governing> govern_from_chain(const std::optional<std::filesystem::path>& config_file,
                                       const std::filesystem::path& dir, Chain chain);
CliResult<Governing> govern_cwd(const std::optional<std::filesystem::path>& config_file);
CliResult<Governing> govern(const std::optional<std::filesystem::path>& config_file, const std::filesystem::path& dir);
CliResult<Governing> govern_for_schema(const std::optional<std::filesystem::path>& config_file,
                                       const std::filesystem::path& schema);

}  // namespace brintdb::project
