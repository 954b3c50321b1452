#pragma once

// The per-user build cache under BRINTDB_HOME (default ~/.brintdb):
//
//   projects/<id>/                    one cargo workspace per project id
//   projects/<id>/Cargo.toml          workspace manifest, rewritten from live members
//   projects/<id>/Cargo.lock          the toolchain's, started from the runtime's lock
//                                     before every cargo run (driver::pin_runtime);
//                                     dropped when cli-version differs
//   projects/<id>/cli-version         "0.5.0", no line end
//   projects/<id>/apps/<hash>/        one member per schema; hash = FNV-1a 64 of the
//                                     schema's path relative to the project root
//   projects/<id>/apps/<hash>/schema-path, app-name   text, no line end
//   projects/<id>/apps/<hash>/<kind>/ one generated package per package kind
//   ledger/<id>.claim                 project claims (see project/identity)
//
// The cache holds derived state only. It takes no lock: every file is
// computed from what is on disk at that moment and written whole, in place.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brintdb/config/records.hpp"
#include "brintdb/error.hpp"
#include "brintdb/project/naming.hpp"

namespace brintdb::cache {

using std::filesystem::path;

inline constexpr std::string_view kCliVersion = "0.5.0";

struct Reservation {
    path project_dir;
    path member_dir;
    std::string app_name;
};
using CacheReservation = Reservation;

struct RootSync {
    std::vector<path> members;
    std::vector<path> orphans;
    bool dropped_lock = false;
};

struct PruneReport {
    RootSync sync;
    std::vector<path> removed;
};

enum class KindClass { Ordinary = 0, Transform = 1, Engine = 2 };

CliResult<path> brintdb_home();
CliResult<path> project_dir(const std::string& id);
std::string member_hash(const path& key);
CliResult<path> member_dir(const std::string& id, const path& key);
CliResult<> record_member(const path& member, const path& schema);
std::optional<path> member_schema(const path& member);
std::optional<std::string> member_app_name(const path& member);
CliResult<Reservation> reserve(const std::string& id, const path& root, const path& schema,
                               config::SymbolNaming naming);

CliResult<std::vector<path>> live_members(const path& project, const path& keep);
CliResult<std::vector<path>> orphans(const path& project, const std::vector<path>& live);
CliResult<> write_workspace_root(const path& project, const std::vector<path>& packages);
CliResult<RootSync> sync_root_excluding(const path& project, const path& keep, const std::vector<path>& excluded);

CliResult<std::vector<path>> prunable(const path& member, const std::vector<naming::PackageKind>& planned,
                                      KindClass kind_class);
CliResult<PruneReport> prune(const path& project, const path& member, const std::vector<path>& doomed);

CliResult<std::optional<path>> home_containing(const path& p);
CliResult<> assert_not_in_cache(const path& data_root);
path canonicalize_lenient(const path& p);
bool same_path(const path& a, const path& b);

}  // namespace brintdb::cache
