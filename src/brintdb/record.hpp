/*
 * Models a command line as nested variants, so a path such as `backup restore` takes two choices:
 * `cli.command.command` holds Commands::Backup, whose `command.command` holds
 * BackupCommands::Restore. to_record takes the matches by value and returns either a filled Cli or
 * a message, so a caller has to test the result before reading it. std::optional separates an
 * absent option from an empty one, while plain fields with initialisers keep that value until
 * something assigns them. Options marked as removed still have a field, so they can parse and be
 * refused by name later.
 */
#pragma once

// The command record: one typed value per invocation, with the global
// options and exactly one command carrying its options as fields. The
// dispatcher works only on this record; no handler sees the parser.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brintdb/cli/matches.hpp"

namespace brintdb {

struct MigrateCommands {
    struct Create {
        std::string description;
        // The trailing underscore is there because `auto` is a keyword.
        bool auto_ = false;  // the removed `--auto`
        bool no_auto = false;
        std::filesystem::path schema;
    };
    struct Status {
        std::filesystem::path schema;
    };
    struct Build {
        std::filesystem::path schema;
        // Unlike Generate::from this is not optional, so a 0 in the record cannot be told apart
        // from a value that was never set.
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        std::optional<std::filesystem::path> output;  // removed
    };
    struct Run {
        std::filesystem::path schema;
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        std::filesystem::path src;
        std::filesystem::path dest;
        std::optional<std::filesystem::path> bin_dir;  // removed
    };
    struct Engine {
        std::filesystem::path src;
        std::filesystem::path dest;
        std::filesystem::path schema;
        std::optional<std::filesystem::path> output;  // removed
    };
    struct Up {
        std::vector<std::string> args;
    };
    // A default-constructed variant holds its first alternative, so a MigrateCommands that nobody
    // assigned reads as Create. The same goes for the other command variants, and reordering the
    // alternatives changes that.
    std::variant<Create, Status, Build, Run, Engine, Up> command;
};

struct CompactCommands {
    struct Run {
        std::string data_dir;
        std::optional<std::string> model;
        bool all = false;
        std::optional<double> threshold;
    };
    struct Stats {
        std::string data_dir;
        std::optional<std::string> model;
        bool json = false;
    };
    struct Vacuum {
        std::string data_dir;
    };
    struct Analyze {
        std::string data_dir;
        bool json = false;
    };
    std::variant<Run, Stats, Vacuum, Analyze> command;
};

struct BackupCommands {
    struct Create {
        std::string data_dir;
        std::string output;
        bool incremental = false;
        // The record does not tie this to `incremental`: `backup create --incremental` without a
        // base still parses and is then refused with exit status 7.
        std::optional<std::string> base;
    };
    struct Restore {
        std::vector<std::string> archive;  // never empty, in command-line order
        std::string output;
        bool overwrite = false;
    };
    struct List {
        std::string archive;
        bool json = false;
    };
    std::variant<Create, Restore, List> command;
};

struct TenantCommands {
    struct Create {
        std::string name;
        std::optional<std::string> root;
    };
    struct List {
        std::optional<std::string> root;
        bool json = false;
    };
    struct Drop {
        std::string name;
        std::optional<std::string> root;
        bool force = false;
    };
    std::variant<Create, List, Drop> command;
};

struct ProjectCommands {
    // Has no options of its own; `--schema` belongs to the enclosing Commands::Project and is
    // given before the subcommand.
    struct Show {};
    std::variant<Show> command;
};

struct Commands {
    struct Init {
        std::string project_name;
        std::optional<std::string> template_;
        bool rust = false;      // removed
        bool api_only = false;  // removed
        bool isolated = false;
        // Two flags give three states: with both false the user expressed no choice. Both true
        // does not come out of parsing, which rejects the pair.
        bool no_isolated = false;
    };
    struct Generate {
        std::string target;
        bool sdk = false;
        bool runtime = false;
        bool replica = false;
        bool check = false;
        std::optional<std::string> output;
        std::optional<std::string> schema;
        bool force = false;  // accepted and ignored
        // The 32-bit range is enforced during parsing: `--from 4294967296`, one past the largest
        // value, is an argument error.
        std::optional<std::uint32_t> from;
        std::optional<std::uint32_t> to;
    };
    struct Validate {
        bool strict = false;
        bool schema_only = false;
        bool implementations = false;
        bool components = false;
        std::optional<std::string> schema;
    };
    struct Build {
        // Starts true, so a record in which nothing assigns it asks for a release build.
        bool release = true;
        std::optional<std::string> target;  // removed
        std::optional<std::string> output;
        std::optional<std::string> schema;
        bool no_api = false;
        bool plan = false;
        // The value `-` stands for standard output and makes the build quiet; other values are
        // file paths.
        std::optional<std::string> report;
        // Presence matters, not content: `--print-artifact ""` still selects the machine-readable
        // mode, so test has_value() and not emptiness.
        std::optional<std::string> print_artifact;
    };
    struct Dev {
        std::optional<std::string> schema;
        std::optional<std::string> output;
        std::uint64_t debounce = 200;
        bool clear = true;
    };
    struct Migrate {
        MigrateCommands command;
    };
    struct Compact {
        CompactCommands command;
    };
    struct Backup {
        BackupCommands command;
    };
    struct Tenant {
        TenantCommands command;
    };
    struct Project {
        ProjectCommands command;
        std::optional<std::string> schema;
    };
    struct Lsp {
        std::optional<std::filesystem::path> server_path;
        std::vector<std::string> args;
    };
    struct Coordinate {
        std::filesystem::path root;
        std::optional<std::filesystem::path> socket;
        std::optional<std::string> fsync;
        std::optional<std::uint64_t> fsync_interval;
        // Unsigned, so `--turn-timeout -5` fails as an argument error. When absent it stays
        // nullopt, and the reader of the record has to supply a default.
        std::optional<std::uint64_t> turn_timeout;
        std::optional<std::uint64_t> max_frame_mib;
    };
    std::variant<Init, Generate, Validate, Build, Dev, Migrate, Compact, Backup, Tenant, Project, Lsp, Coordinate>
        command;
};

// Both verbosity flags are kept as given; ui::set_verbosity is where quiet wins over verbose.
struct Cli {
    bool verbose = false;
    bool quiet = false;
    std::optional<std::string> config;
    Commands command;
};

// Turns the parser's matches into the record. The error is the argument
// error's message (missing or unrecognised subcommand, missing argument).
std::expected<Cli, std::string> to_record(cli::Matches matches);

}  // namespace brintdb
