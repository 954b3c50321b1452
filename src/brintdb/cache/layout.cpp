// Where the cache lives and how a schema's member is named, reserved and read back.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "brintdb/cache/build_cache.hpp"
#include "brintdb/cache/files.hpp"
#include "brintdb/project/discovery.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/text.hpp"

namespace brintdb::cache {

CliResult<path> brintdb_home() {
    // A variable that is set but empty counts as unset, so the cache never lands at an empty path.
    if (const char* home = std::getenv("BRINTDB_HOME"); home != nullptr && *home != '\0') return path(home);
    if (auto home = paths::home_dir()) return *home / ".brintdb";
    return fail(CliError::Config(
        "Cannot determine a home directory for the BrintDB build cache. Set BRINTDB_HOME to an explicit path."));
}

CliResult<path> project_dir(const std::string& id) {
    // Joining an empty id would yield the projects folder itself, shared by all projects.
    if (id.empty()) return fail(CliError::Config("Empty project id: the build cache cannot be keyed by an unnamed project"));
    auto home = brintdb_home();
    if (!home) return home;
    return *home / "projects" / id;
}

// The key is hashed in its slash-joined form, so the folder name depends on the path's text alone
// and not on the schema's content. Changing this form would move every existing member to a new
// folder.
std::string member_hash(const path& key) { return paths::hex16(paths::fnv1a64(paths::slash_joined(key))); }

CliResult<path> member_dir(const std::string& id, const path& key) {
    auto project = project_dir(id);
    if (!project) return project;
    return *project / "apps" / member_hash(key);
}

CliResult<> record_member(const path& member, const path& schema) {
    if (auto made = create_dirs(member); !made) return made;
    return write_whole(member / "schema-path", paths::lossy(schema));
}

std::optional<path> member_schema(const path& member) {
    auto text = read_trimmed(member / "schema-path");
    if (!text) return std::nullopt;
    return path(*text);
}

std::optional<std::string> member_app_name(const path& member) { return read_trimmed(member / "app-name"); }

// Works out the member folder, records the schema's path in it, then derives and records the app
// name. A failure between the two writes leaves schema-path updated but app-name absent or as it
// was before.
CliResult<Reservation> reserve(const std::string& id, const path& root, const path& schema,
                               config::SymbolNaming naming) {
    auto project = project_dir(id);
    if (!project) return fail(std::move(project.error()));

    path absolute = schema;
    if (!schema.is_absolute()) {
        if (auto cwd = paths::current_dir()) absolute = *cwd / schema;
    }
    path key = absolute;
    // With root /work/shop, the schema /work/shop/db/main gives the key db/main, so the hash
    // survives a move of the whole project. A schema outside the root keeps its absolute path as
    // key.
    if (auto inside = paths::strip_prefix(absolute, root)) key = std::move(*inside);

    auto member = member_dir(id, key);
    if (!member) return fail(std::move(member.error()));
    if (auto recorded = record_member(*member, absolute); !recorded) return fail(std::move(recorded.error()));

    // The name is chosen with the project's other schemas in view, so the discovery has to come
    // before it.
    const auto schemas = project::discover_schemas(root);
    std::string app = naming::app_name(id, key, schemas, naming == config::SymbolNaming::Uniform);
    if (auto made = create_dirs(*member); !made) return fail(std::move(made.error()));
    if (auto written = write_whole(*member / "app-name", app); !written) return fail(std::move(written.error()));
    return Reservation{std::move(*project), std::move(*member), std::move(app)};
}

}  // namespace brintdb::cache
