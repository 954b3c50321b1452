/*
 * Forwards each request unchanged to the fingerprint, build-cache or naming module and holds no
 * state.
 */
#include "brintdb/generate/upstream.hpp"

#include <span>

#include "brintdb/cache/build_cache.hpp"
#include "brintdb/project/fingerprint.hpp"
#include "brintdb/project/naming.hpp"

namespace brintdb::generate {

namespace fs = std::filesystem;

std::string compute_fingerprint(const std::vector<PackageFile>& files) {
    // The span only views the caller's vector, so no file content is copied for the call.
    return fingerprint::compute(std::span<const PackageFile>(files));
}

std::optional<std::string> recorded_app_name(const fs::path& member_dir) { return cache::member_app_name(member_dir); }

// The fixed "local" stands in the place of a project id.
std::string local_app_name(const fs::path& schema) { return naming::app_name("local", schema, {}, false); }

std::string symbol_prefix_of(std::string_view app_name) { return naming::symbol_prefix(app_name); }

CliResult<std::optional<fs::path>> cache_home_containing(const fs::path& p) { return cache::home_containing(p); }

}  // namespace brintdb::generate
