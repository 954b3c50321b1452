/*
 * Decides which configuration applies to an invocation and resolves the paths it names. The govern
 * functions walk a configuration chain, then pass it to govern_from_chain, which adds the optional
 * named file and fixes the governing directory. The resulting Governing takes its settings from
 * the named file or else the nearest link, but symbol naming from the root link alone, so the
 * chain is kept even when a named file overrides it.
 */
#include "brintdb/project/governing.hpp"

#include "brintdb/config/reader.hpp"
#include "brintdb/project/paths.hpp"

namespace brintdb::project {

namespace fs = std::filesystem;

const config::BrintConfig& Governing::config() const {
    if (explicit_config_) return *explicit_config_;
    if (!chain_.links.empty()) return chain_.links.front().config;
    return default_config_;
}

config::BrintConfig Governing::into_config() && {
    // The chosen configuration is moved out, so this object must not be asked for settings
    // afterwards.
    if (explicit_config_) return std::move(*explicit_config_);
    if (!chain_.links.empty()) return std::move(chain_.links.front().config);
    return std::move(default_config_);
}

// The root's naming, never the --config file's: a named file must not rename apps.
config::SymbolNaming Governing::symbol_naming() const {
    const ChainLink* root = chain_.root_link();
    return root ? root->config.project.symbol_naming : config::SymbolNaming::Minimal;
}

std::string Governing::output(const std::optional<std::string>& override_dir) const {
    if (override_dir) return *override_dir;
    const auto& configured = config().generate.output;
    return paths::lossy(resolve_path(configured ? fs::path(*configured) : fs::path("generated")));
}

std::optional<fs::path> Governing::rust_package() const {
    const auto& configured = config().placement.rust_package;
    if (!configured) return std::nullopt;
    return resolve_path(*configured);
}

fs::path Governing::resolve_path(const fs::path& p) const {
    // An absolute p replaces dir_ in the join. With dir_ /w/app and working directory /w, gen
    // becomes app/gen; from /other it stays /w/app/gen.
    const fs::path joined = dir_ / p;
    if (auto cwd = paths::current_dir()) {
        if (auto rest = paths::strip_prefix(joined, *cwd)) return *rest;
    }
    return joined;
}

CliResult<Governing> govern_from_chain(const std::optional<fs::path>& config_file, const fs::path& dir, Chain chain) {
    std::optional<config::BrintConfig> explicit_config;
    if (config_file) {
        auto loaded = config::load_config_file(*config_file);
        // A named file that fails to load is an error; the chain's settings do not stand in for
        // it.
        if (!loaded) return fail(std::move(loaded.error()));
        explicit_config = std::move(*loaded);
    }
    // Resolving links here lets resolve_path match dir_ against the working directory, which the
    // system reports without symbolic links.
    return Governing(std::move(explicit_config), paths::canonical_form(dir), std::move(chain));
}

CliResult<Governing> govern_cwd(const std::optional<fs::path>& config_file) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return fail(CliError::Io("the working directory", ec));
    return govern(config_file, cwd);
}

CliResult<Governing> govern(const std::optional<fs::path>& config_file, const fs::path& dir) {
    auto chain = Chain::walk(dir);
    if (!chain) return fail(std::move(chain.error()));
    return govern_from_chain(config_file, dir, std::move(*chain));
}

CliResult<Governing> govern_for_schema(const std::optional<fs::path>& config_file, const fs::path& schema) {
    auto chain = Chain::walk_from_schema(schema);
    if (!chain) return fail(std::move(chain.error()));
    return govern_from_chain(config_file, schema_dir(schema), std::move(*chain));
}

}  // namespace brintdb::project
