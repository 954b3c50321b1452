#pragma once

// Running the planned cargo invocations and reading back what they built.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brintdb/build/plan.hpp"
#include "brintdb/error.hpp"

namespace brintdb::driver {

// Declared order takes part in sorting.
enum class TargetKind { Bin, Cdylib, Staticlib, Rlib };

std::string_view target_kind_text(TargetKind kind);

struct BuiltArtifact {
    std::string package;
    TargetKind target_kind = TargetKind::Bin;
    std::filesystem::path path;

    friend bool operator==(const BuiltArtifact&, const BuiltArtifact&) = default;
    friend bool operator<(const BuiltArtifact& a, const BuiltArtifact& b);
};

CliResult<std::vector<BuiltArtifact>> execute(const std::vector<Invocation>& invocations);
std::vector<BuiltArtifact> parse_artifacts(std::string_view stdout_text);
// Copies cargo's standard error through line by line (to the terminal when
// `echo`), leaving out the notes of a run that `builds_std`; owns and closes
// `fd`.
std::string pump_cargo_stderr(int fd, bool echo, bool builds_std);
std::optional<std::string> package_name_of_id(std::string_view id);

CliResult<std::string> host_triple();
// Refuses, before cargo starts, a run for a target whose standard library the toolchain lacks.
CliResult<> require_targets(const std::vector<Invocation>& invocations);
CliResult<> require_targets(const std::vector<Invocation>& invocations, const std::filesystem::path& sysroot);
std::optional<std::string> parse_host_triple(std::string_view rustc_output);

}  // namespace brintdb::driver
