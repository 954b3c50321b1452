#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "brintdb/error.hpp"

namespace brintdb::commands::tenant {

struct CreateRequest {
    std::string name;
    std::filesystem::path root;  // resolved by the dispatcher
    // The authentication environment assignments, in order (empty when `[auth]` is off).
    std::vector<std::pair<std::string, std::string>> env_exports;
};

struct ListRequest {
    std::filesystem::path root;
    bool json = false;
};

struct DropRequest {
    std::string name;
    std::filesystem::path root;
    bool force = false;
};

// A name must be one path segment: not empty, not "." or "..", and without
// '/' or '\\'.
CliResult<> validate_tenant_name(const std::string& name);

CliResult<> create(CreateRequest request);
CliResult<> list(ListRequest request);
CliResult<> drop(DropRequest request);

}  // namespace brintdb::commands::tenant
