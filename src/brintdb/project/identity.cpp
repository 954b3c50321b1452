/*
 * Settles the id of a project and records which root owns it. identify takes the id from the root
 * config or derives one from the root path; claim then enters an explicit id in a ledger file, and
 * identify_and_claim turns an entry naming another root into an error that offers a fresh id.
 * Governing::identify_reported runs this sequence and tells the user the result. The ledger under
 * the brintdb home directory is the state shared between runs and projects; mint_id only proposes
 * an id and writes nothing.
 */
#include "brintdb/project/identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "brintdb/cache/build_cache.hpp"
#include "brintdb/config/toml_reader.hpp"
#include "brintdb/project/governing.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/text.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::project {

namespace fs = std::filesystem;
using config::toml_reader::debug_quote;

namespace {

// U+0000-U+001F and U+007F-U+009F, read from the UTF-8 text.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        // U+0080-U+009F are encoded as C2 80 .. C2 9F.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

// The id becomes part of a file name, such as demo.claim for demo, so a separator would make the
// path lead elsewhere. Refusing control characters also keeps NUL out of the C path strings.
bool valid_id(std::string_view id) {
    return !id.empty() && id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
           id != "." && id != ".." && !has_control_character(id);
}

std::string last_name(const fs::path& root) {
    auto name = paths::file_name(root);
    return name ? paths::lossy(*name) : std::string();
}

// Only the ends are trimmed: --a-b-- gives a-b, and text of dashes alone gives an empty string
// that the callers replace.
std::string trim_dashes(std::string text) {
    const std::size_t first = text.find_first_not_of('-');
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of('-');
    return text.substr(first, last - first + 1);
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The same root gives the same id on each run: the directory name as a slug, then a hash of the
// whole path, which tells /a/shop from /b/shop. Case and underscores are kept, so /srv/My App_2
// starts with My-App_2-.
ProjectIdentity derive(const fs::path& root) {
    // Per character, not per byte: a multi-byte character becomes one dash.
    std::string slug;
    const std::string name = last_name(root);
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // The lead byte gives the length of the UTF-8 sequence: 0xe3 opens three bytes, so the
        // index moves past all three after one dash.
        std::size_t width = byte < 0x80 ? 1 : byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
        if (width == 1 && (ascii_alnum(name[i]) || name[i] == '_')) {
            slug += name[i];
        } else {
            slug += '-';
        }
        i += width;
    }
    slug = trim_dashes(std::move(slug));
    const std::string hash = paths::hex16(paths::fnv1a64(paths::lossy(root)));
    // A name with no usable characters, or a root without a name such as /, leaves the slug empty
    // and gives project- plus the hash. The true marks the id as derived, which makes claim skip
    // the ledger.
    return {slug.empty() ? "project-" + hash : slug + "-" + hash, root, true};
}

}  // namespace

CliResult<ProjectIdentity> identify(const Chain& chain) {
    const ChainLink* root_link = chain.root_link();
    const fs::path root = chain.root_dir();
    if (root_link == nullptr) return derive(root);

    // Links met before the root are nested configs. The root is recognised by its address, and the
    // walk stops there because an id is allowed in that one.
    for (const ChainLink& link : chain.links) {
        if (&link == root_link) break;
        if (link.config.project.id) {
            const auto [line, column] = link.id_position.value_or(std::pair<std::uint64_t, std::uint64_t>{1, 1});
            return fail(CliError::ConfigParse(fmt::format(
                "{}:{}:{}: `[project].id` is declared at a config that is not the project root.\n\nThis config is "
                "nested inside the project rooted at {}, so the id it declares is never used — it reads as "
                "authoritative and is not.\n\nEither remove the key, or set `isolated = true` here to make these "
                "schemas a project of their own.",
                paths::lossy(link.path), line, column, paths::lossy(root))));
        }
    }

    if (const auto& id = root_link->config.project.id) {
        if (!valid_id(id->value)) {
            return fail(CliError::Config(fmt::format(
                "Invalid project id {} from {}: a project id is used verbatim as a directory name, so it cannot be "
                "empty, contain a path separator, or be `.` or `..`.",
                debug_quote(id->value), "`[project].id`")));
        }
        return ProjectIdentity{id->value, root, false};
    }
    return derive(root);
}

// Unlike derive, each call draws new random input, so repeated calls for one root propose
// different ids. The slug is also lower-cased and underscores become dashes: My_App gives my-app-
// and eight hex digits.
std::string mint_id(const fs::path& root) {
    std::string slug;
    std::string name = paths::file_name(root) ? last_name(root) : std::string("project");
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        std::size_t width = byte < 0x80 ? 1 : byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
        if (width == 1 && ascii_alnum(name[i])) {
            slug += static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i]);
        } else {
            slug += '-';
        }
        i += width;
    }
    slug = trim_dashes(std::move(slug));
    if (slug.empty()) slug = "project";

    // A keyed hash of the root, the process and the clock: the key from the
    // system's random source makes ids unpredictable and distinct per call.
    std::random_device random;
    std::uint64_t key = (std::uint64_t{random()} << 32) ^ random();
    std::string material = fmt::format("{:016x}", key);
    // The NUL after each part keeps the boundaries in the hash: a/bc and ab/c would otherwise add
    // the same bytes.
    for (const auto& part : paths::components(root)) material += part.text + '\0';
    material += fmt::format("{}", static_cast<std::uint32_t>(::getpid()));
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() > 0) {
        material += fmt::format("{}", std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    }
    // The cast keeps the low 32 bits, which print as exactly eight hex digits.
    const auto value = static_cast<std::uint32_t>(paths::fnv1a64(material) ^ (key >> 16));
    return fmt::format("{}-{:08x}", slug, value);
}

namespace {

CliResult<std::string> read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(CliError::Io(file.string(), std::error_code(errno, std::system_category())));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // An empty file sets the fail bit on buffer, not on in, so it reads as an empty string and is
    // not taken for a read error.
    if (in.bad()) return fail(CliError::Io(file.string(), std::error_code(EIO, std::system_category())));
    std::string content = buffer.str();
    if (!text::is_valid_utf8(content)) return fail(CliError::Io(file.string() + ": stream did not contain valid UTF-8"));
    return content;
}

ClaimHolder holder_of(const std::string& trimmed) {
    fs::path holder(trimmed);
    return {holder, paths::exists(holder)};
}

// One write may accept only part of the data, so the loop drops what was written and goes on. An
// interrupted call is repeated, and a zero return is an error because retrying it could loop
// forever.
CliResult<> write_all(int fd, const fs::path& file, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return fail(CliError::Io(file.string(), std::error_code(errno, std::system_category())));
        if (written == 0) return fail(CliError::Io(file.string() + ": failed to write whole buffer"));
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

CliResult<ClaimOutcome> claim(const ProjectIdentity& identity) {
    // A derived id already contains a hash of its root, so it is not entered in the ledger.
    if (identity.derived) return Held{};
    auto home = cache::brintdb_home();
    if (!home) return fail(std::move(home.error()));
    const fs::path ledger = *home / "ledger";
    std::error_code ec;
    fs::create_directories(ledger, ec);
    if (ec) return fail(CliError::Io(ledger.string(), ec));

    const std::string content = paths::lossy(identity.root);
    const fs::path file = ledger / (identity.id + ".claim");
    // O_EXCL lets the call succeed only when it creates the file, so an existing claim is not
    // overwritten here.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        auto written = write_all(fd, file, content);
        ::close(fd);
        if (!written) return fail(std::move(written.error()));
        return Claimed{};
    }
    // EEXIST is the one failure that means there is a claim to compare with; errno is tested
    // before another call can change it.
    if (errno != EEXIST) return fail(CliError::Io(file.string(), std::error_code(errno, std::system_category())));

    auto existing = read_text(file);
    if (!existing) return fail(std::move(existing.error()));
    const std::string trimmed = text::trim_unicode_whitespace(*existing);
    if (trimmed == content) return Held{};
    return HeldBy{holder_of(trimmed)};
}

// Looks an id up without claiming it or creating the ledger directory. An empty optional means no
// claim file exists; other failures to open it are errors.
CliResult<std::optional<ClaimHolder>> held_by(const std::string& id) {
    auto home = cache::brintdb_home();
    if (!home) return fail(std::move(home.error()));
    const fs::path file = *home / "ledger" / (id + ".claim");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<ClaimHolder>();
        return fail(CliError::Io(file.string(), std::error_code(errno, std::system_category())));
    }
    ::close(fd);
    auto existing = read_text(file);
    if (!existing) return fail(std::move(existing.error()));
    return std::optional<ClaimHolder>(holder_of(text::trim_unicode_whitespace(*existing)));
}

CliResult<ProjectIdentity> identify_and_claim(const Chain& chain) {
    auto identity = identify(chain);
    if (!identity) return identity;
    auto outcome = claim(*identity);
    if (!outcome) return fail(std::move(outcome.error()));
    if (const auto* holder = std::get_if<HeldBy>(&*outcome)) {
        const ChainLink* root_link = chain.root_link();
        const fs::path config_path = root_link ? root_link->path : identity->root / "brintdb.toml";
        return fail(CliError::ConfigParse(fmt::format(
            "Project id {} is already held by {}{}.\n\nIds are generated at `brintdb init` and committed, so two "
            "projects carry the same one only when a project directory was copied — the copy inherited the "
            "original's `[project].id`.\n\nTwo projects sharing an id would share one build cache, one lockfile and "
            "one target directory.\n\nGive this one an id of its own in {}:\n  [project]\n  id = {}",
            debug_quote(identity->id), paths::lossy(holder->path), holder->exists ? "" : ", a path that no longer exists",
            paths::lossy(config_path), debug_quote(mint_id(identity->root)))));
    }
    return identity;
}

CliResult<ProjectIdentity> Governing::identify_reported() const {
    auto identity = identify_and_claim(chain());
    if (!identity) return identity;
    if (!identity->derived) {
        ui::detail(fmt::format("Project: {} (from [project].id)", identity->id));
    } else {
        // The id in the warning is only a suggestion: the run goes on with the derived one.
        ui::warning(fmt::format(
            "Project: {} — derived from the path of {}, because no `[project].id` names it. A path-derived id "
            "changes if the directory moves, which re-keys the build cache. Add one to pin it:\n  [project]\n  id = {}",
            identity->id, paths::lossy(identity->root), debug_quote(mint_id(identity->root))));
    }
    return identity;
}

}  // namespace brintdb::project
