/*
 * Creates, lists and drops tenants, each of which is a directory standing directly under a tenant
 * root. Create and drop check the name first, then the root, and only then join the two into a
 * path, so a name such as ".." never reaches the file system; list has no name and starts at the
 * root check. The commands share no state in memory: the directories on disk are the only record
 * of which tenants exist. Failures return as a CliResult error, while success text goes to stdout.
 */
#include "brintdb/commands/tenant.hpp"

#include <json/json_reader.hpp>
#include <json/json_writer.hpp>
#include <storage_native/data_dir.hpp>
#include <storage_native/dir_lock.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace brintdb::commands::tenant {
namespace fs = std::filesystem;

namespace {

void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The serving line is meant to be pasted into a shell: a value holding
// anything but these characters is single-quoted, so it arrives intact.
std::string shell_word(std::string_view value) {
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(value);
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'') {
            // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
            // escaped quote is written and the quoting is opened again: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// A root that is itself a database's data directory (a server started
// without BRINTDB_TENANT serves the tenant root): its folders are that
// database's models, which a tenant command must neither list, add to nor
// delete.
CliResult<> refuse_data_directory_root(const fs::path& root) {
    const auto mark = storage_native::data_directory_mark(root);
    if (!mark) return {};
    return fail(CliError::Message(fmt::format(
        "refusing to use {} as the tenant root: it is a database's data directory ({}), so its folders are that "
        "database's models, not tenants — pass --root (or set [tenant].root to) the folder that holds one data "
        "directory per tenant",
        root.native(), *mark)));
}

}  // namespace

CliResult<> validate_tenant_name(const std::string& name) {
    // The name is later appended to the root. There ".." would point drop at the root's parent, an
    // empty name at the root itself, and an absolute path such as "/x" would replace the root
    // altogether, because operator/ lets an absolute right-hand side win.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos) {
        return fail(CliError::Message(fmt::format(
            "invalid tenant name '{}': must be a single path segment (no separators, not '.'/'..')", name)));
    }
    return {};
}

CliResult<> create(CreateRequest request) {
    if (auto valid = validate_tenant_name(request.name); !valid) return valid;
    if (auto root = refuse_data_directory_root(request.root); !root) return root;
    const fs::path dir = request.root / request.name;
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        return fail(CliError::Message(fmt::format("tenant '{}' already exists at {}", request.name, dir.native())));
    }
    fs::create_directories(dir, ec);
    // Missing parents are created too, so the first tenant can bring its root into being. The call
    // also resets ec, so nothing left over from the exists test is reported here.
    if (ec) return fail(CliError::Io(ec));
    // With name "acme" and root "/srv/my data" the line starts BRINTDB_TENANT=acme
    // BRINTDB_DATA='/srv/my data', and the request's exports follow in their given order. Only the
    // values are quoted; variable names are written as they come.
    std::string serve = fmt::format("BRINTDB_TENANT={} BRINTDB_DATA={}", shell_word(request.name),
                                    shell_word(request.root.native()));
    for (const auto& [variable, value] : request.env_exports) serve += fmt::format(" {}={}", variable, shell_word(value));
    out(fmt::format("✓ Created tenant '{}' at {}\n  Serve it with:  {} <your-generated-binary>\n", request.name,
                    dir.native(), serve));
    return {};
}

CliResult<> list(ListRequest request) {
    if (auto root = refuse_data_directory_root(request.root); !root) return root;
    std::vector<std::string> names;
    std::error_code ec;
    // A root that does not exist yet is not an error: the list stays empty and the caller sees []
    // or the "No tenants" line.
    if (const auto root_status = fs::status(request.root, ec); !ec && fs::exists(root_status)) {
        fs::directory_iterator it(request.root, ec);
        if (ec) return fail(CliError::Io(ec));
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return fail(CliError::Io(ec));
            const auto status = it->symlink_status(ec);
            if (ec) return fail(CliError::Io(ec));
            if (!fs::is_directory(status)) continue;  // a link to a directory is not a tenant
            std::string name = it->path().filename().native();
            // Such a name could not be written as valid JSON text. It is left out before the
            // output form is chosen, so both forms show the same tenants.
            if (!json::is_utf8(name)) continue;
            names.push_back(std::move(name));
        }
        // A failed increment turns the iterator into the end iterator, which ends the loop as if
        // the directory were finished. Without this test a partly read root would be printed as
        // the full list.
        if (ec) return fail(CliError::Io(ec));
    }
    // Directory iteration has no defined order, so sorting keeps the output stable between runs.
    std::sort(names.begin(), names.end());
    if (request.json) {
        std::string text = "[";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) text += ',';
            json::append_string(text, names[i]);
        }
        out(text + "]\n");
        return {};
    }
    if (names.empty()) {
        out(fmt::format("No tenants under {}\n", request.root.native()));
        return {};
    }
    std::string text = fmt::format("Tenants under {}:\n", request.root.native());
    for (const auto& name : names) text += fmt::format("  {}\n", name);
    out(text);
    return {};
}

CliResult<> drop(DropRequest request) {
    if (auto valid = validate_tenant_name(request.name); !valid) return valid;
    if (auto root = refuse_data_directory_root(request.root); !root) return root;
    const fs::path dir = request.root / request.name;
    std::error_code ec;
    // The entry itself is tested, not what a link points to, so a dangling link still counts as an
    // existing tenant and can be dropped.
    if (!fs::exists(fs::symlink_status(dir, ec))) {
        return fail(CliError::Message(fmt::format("tenant '{}' does not exist at {}", request.name, dir.native())));
    }
    if (!request.force) {
        return fail(CliError::Message(fmt::format(
            "refusing to drop tenant '{}' ({}) without --force — this deletes all its data", request.name,
            dir.native())));
    }
    // A running server holds the tenant's lock; removing its files from
    // under it would lose every write it acknowledges afterwards. A link
    // standing at the tenant's place goes as a link; its target stays.
    std::optional<storage_native::DataDirLock> lock;
    // Only a real directory is locked. For a link or a plain file the optional stays empty and
    // removal follows directly.
    if (fs::is_directory(fs::symlink_status(dir, ec))) {
        auto taken = storage_native::DataDirLock::acquire(dir);
        // When held is false the lock could not be tried at all, which is reported as an I/O
        // error; when it is true, another holder has it and is named in the message.
        if (!taken && !taken.error().held) return fail(CliError::Io(taken.error().error));
        if (!taken) {
            return fail(CliError::Message(fmt::format(
                "refusing to drop tenant '{}' ({}): it is open in {}, which holds its {} — stop it first",
                request.name, dir.native(), taken.error().holder.describe(), storage_native::kLockFileName)));
        }
        // Moved to the outer variable so that the lock outlives this block and covers the removal
        // below.
        lock.emplace(std::move(*taken));
    }
    fs::remove_all(dir, ec);
    if (ec) return fail(CliError::Io(ec));
    out(fmt::format("✓ Dropped tenant '{}' ({})\n", request.name, dir.native()));
    return {};
}

}  // namespace brintdb::commands::tenant
