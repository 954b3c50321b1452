#pragma once

// Project ids and the claim ledger. An id is read from the project root's
// `[project].id` or derived from the root's path. The first root that uses
// an explicit id claims it in `<cache home>/ledger/<id>.claim`; another root
// presenting the same id later (usually a copied directory) is refused.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "brintdb/error.hpp"
#include "brintdb/project/chain.hpp"

namespace brintdb::project {

struct ProjectIdentity {
    std::string id;
    std::filesystem::path root;
    bool derived = false;
};

struct ClaimHolder {
    std::filesystem::path path;
    bool exists = false;
};

struct Claimed {};
struct Held {};
using HeldBy = ClaimHolder;
using ClaimOutcome = std::variant<Claimed, Held, HeldBy>;

CliResult<ProjectIdentity> identify(const Chain& chain);
// A fresh id for a new project: the root's name as a slug and 32 random bits.
std::string mint_id(const std::filesystem::path& root);
CliResult<ClaimOutcome> claim(const ProjectIdentity& identity);
CliResult<std::optional<ClaimHolder>> held_by(const std::string& id);
CliResult<ProjectIdentity> identify_and_claim(const Chain& chain);

}  // namespace brintdb::project
