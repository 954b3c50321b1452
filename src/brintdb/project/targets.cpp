#include "brintdb/project/targets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace brintdb::targets {

namespace {

struct Row {
    std::string_view spelling;
    std::string_view target;
    std::string_view command;
};

constexpr std::array<Row, 16> kTable{{
    {"all", "all", "generate all"},
    {"rust", "rust", "generate rust"},
    {"api", "api", "generate api"},
    {"openapi", "openapi", "generate openapi"},
    {"stubs", "stubs", "generate stubs"},
    {"ffi", "ffi", "generate ffi"},
    {"node-sdk", "typescript", "generate node --sdk"},
    {"bun-sdk", "typescript", "generate bun --sdk"},
    {"node-runtime", "napi", "generate node --runtime"},
    {"bun-runtime", "napi", "generate bun --runtime"},
    {"python-runtime", "pyo3", "generate python --runtime"},
    {"python-sdk", "python-sdk", "generate python --sdk"},
    {"go-runtime", "go", "generate go --runtime"},
    {"go-sdk", "go-sdk", "generate go --sdk"},
    {"rust-sdk", "rust-sdk", "generate rust --sdk"},
    {"browser-replica", "wasm", "generate browser --replica"},
}};

struct Alias {
    std::string_view alias;
    std::string_view replacement;
};

constexpr std::array<Alias, 2> kAliases{{
    {"typescript", "node-sdk"},
    {"wasm", "browser-replica"},
}};

const Row* row_of(std::string_view spelling) {
    for (const Row& row : kTable) {
        if (row.spelling == spelling) return &row;
    }
    return nullptr;
}

}  // namespace

CliResult<Resolution> resolve(std::string_view spelling) {
    if (const Row* row = row_of(spelling)) return Resolution{row->target, std::nullopt};
    for (const Alias& alias : kAliases) {
        if (alias.alias != spelling) continue;
        const Row* row = row_of(alias.replacement);
        return Resolution{
            row->target,
            fmt::format("`[generate].targets` value `{}` was renamed to `{}` (the spelling `{}` uses). It still "
                        "works; update it when convenient.",
                        alias.alias, alias.replacement, row->command),
        };
    }
    return std::unexpected(CliError::Config(
        fmt::format("Unknown `[generate].targets` value `{}`.\n\nLegal values:\n{}", spelling, legal_values_list())));
}

CliResult<ResolvedTargets> resolve_all(const std::vector<std::string>& spellings) {
    ResolvedTargets resolved;
    auto add = [&](std::string_view target) {
        if (std::find(resolved.targets.begin(), resolved.targets.end(), target) == resolved.targets.end()) {
            resolved.targets.emplace_back(target);
        }
    };
    for (const std::string& spelling : spellings) {
        auto resolution = resolve(spelling);
        if (!resolution) return std::unexpected(std::move(resolution.error()));
        if (resolution->warning) resolved.warnings.push_back(std::move(*resolution->warning));
        if (resolution->target == "all") {
            for (std::string_view target : all_internal()) add(target);
        } else {
            add(resolution->target);
        }
    }
    return resolved;
}

const std::vector<std::string_view>& all_internal() {
    static const std::vector<std::string_view> targets = [] {
        std::vector<std::string_view> list;
        for (const Row& row : kTable) {
            if (row.target != "all" && std::find(list.begin(), list.end(), row.target) == list.end()) {
                list.push_back(row.target);
            }
        }
        return list;
    }();
    return targets;
}

std::string legal_values_list() {
    std::string block;
    for (const Row& row : kTable) block += fmt::format("  {:<16} ({})\n", row.spelling, row.command);
    return block;
}

std::vector<naming::PackageKind> declared_packages(const std::vector<std::string>& targets) {
    using naming::PackageKind;
    auto has = [&](std::initializer_list<std::string_view> wanted) {
        return std::any_of(targets.begin(), targets.end(), [&](const std::string& target) {
            return std::find(wanted.begin(), wanted.end(), target) != wanted.end();
        });
    };
    std::vector<PackageKind> kinds;
    if (has({"rust", "api", "napi", "pyo3", "ffi", "wasm", "go"})) kinds.push_back(PackageKind::core());
    if (has({"api"})) kinds.push_back(PackageKind::server());
    if (has({"napi"})) kinds.push_back(PackageKind::napi());
    if (has({"pyo3"})) kinds.push_back(PackageKind::pyo3());
    if (has({"ffi", "go"})) kinds.push_back(PackageKind::ffi());
    if (has({"wasm"})) kinds.push_back(PackageKind::wasm());
    return kinds;
}

}  // namespace brintdb::targets
