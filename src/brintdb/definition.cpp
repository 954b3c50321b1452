/*
 * Declares the command line of `brintdb` as one tree of Command values with their arguments and
 * help texts; nothing is parsed or run here. Builder functions fill in one command each and return
 * it by value, the group builders collect their subcommands, and build_definition joins the
 * results under the program. Several removed flags stay declared but hidden, so that passing one
 * can be answered by name. Argument names use underscores where the help texts show dashes, as in
 * `no_isolated` and `--no-isolated`. Some rules that span several arguments, or depend on the
 * config file or environment, are stated in help text only.
 */
#include "brintdb/definition.hpp"

namespace brintdb {
namespace {

using cli::Arg;
using cli::Command;
using cli::flag;
using cli::option;
using cli::positional;
using cli::ValueType;

// Fills in the texts and leaves the remaining fields at the defaults of Command, so callers set
// `hidden` or `subcommand_required` themselves. The strings are taken by value: a caller can pass
// the same named text as short and as part of the long description, as project_command does, and
// its own copy stays intact.
Command command(std::string name, std::string about, std::string long_about = {}) {
    Command out;
    out.name = std::move(name);
    out.about = std::move(about);
    out.long_about = std::move(long_about);
    return out;
}

// Two hidden tombstones sit beside the live arguments here. They belong to a contract with the
// `init` handler, which is where the refusal is worded, so removing one here also takes away the
// handler's chance to answer.
Command init_command() {
    Command c = command("init", "Initialize a new BrintDB project");
    c.args.push_back(positional("project_name", "Directory to scaffold").value("DIR").required_());
    // The four template names stand in the help text alone and the option declares no value type,
    // so a change to the set of templates has to be repeated in this string.
    c.args.push_back(option("template", "Use a template (blog, ecommerce, todo, blank)").short_('t'));
    c.args.push_back(
        flag("rust",
             "REMOVED. Kept in the parser ONLY so it can be refused by name: `init` no longer scaffolds a "
             "cargo package at all, so a flag that selected one has nothing left to select. Deleting the flag "
             "outright would leave you with the argument parser's generic \"unexpected argument\" error, which "
             "names no replacement; the `init` handler owns the diagnostic")
            .hidden_());
    c.args.push_back(flag("api_only",
                          "REMOVED — see `--rust` above. Narrow what is generated with `[generate].targets` "
                          "in `brintdb.toml` instead")
                         .hidden_());
    // This is a pair of flags and not one switch because there are three outcomes: stand alone,
    // join, or, with neither given, join if an enclosing project exists. The group name must be
    // spelled the same on both.
    c.args.push_back(flag("isolated",
                          "Stand alone: the schemas here form their own project, even inside an existing one.  "
                          "Mutually exclusive with `--no-isolated`; omit both to join an enclosing project when "
                          "there is one")
                         .in_group("grouping"));
    c.args.push_back(
        flag("no_isolated", "Join the enclosing project, sharing its build cache and lockfile").in_group("grouping"));
    return c;
}

// The target says what to generate and the mode flags say in which form, so `generate python
// --sdk` needs both parts while `generate openapi` stands by itself. That pairing is described in
// the help text; the declarations below do not express it.
Command generate_command() {
    Command c = command("generate", "Generate code from schema");
    // With no target given the value is `all`, so a bare `brintdb generate` is a complete command.
    // The default has to remain one of the standalone artifacts, as a runtime name would also need
    // a mode.
    c.args.push_back(positional("target",
                                "Target: a runtime (`python`, `node`, `bun`, `browser`) paired with a "
                                "`--sdk`/`--runtime`/`--replica` mode, or a standalone artifact (`all`, `rust`, "
                                "`api`, `openapi`, `stubs`, `ffi`, `transform`)")
                         .default_to("all"));
    // The three modes share the group `gen_mode`, in the same way as the `grouping` pair of
    // `init`. A further mode belongs in this group too.
    c.args.push_back(flag("sdk", "Mode (runtime targets): network REST client").in_group("gen_mode"));
    c.args.push_back(flag("runtime", "Mode (runtime targets): in-process native FFI binding").in_group("gen_mode"));
    c.args.push_back(flag("replica", "Mode (runtime targets): in-process read-replica follower").in_group("gen_mode"));
    c.args.push_back(flag("check", "Verify nothing needs regeneration (CI mode)"));
    c.args.push_back(option("output", "Output directory").short_('o'));
    c.args.push_back(option("schema", "Schema file path").short_('s'));
    c.args.push_back(flag("force",
                          "Accepted and ignored — regeneration always overwrites what BrintDB authored. Kept because "
                          "scripts and Dockerfiles pass it")
                         .short_('f'));
    // Both versions are optional here because they concern the `transform` target alone. In
    // `migrate build` and `migrate run` the same two options are required, since those commands
    // work on a version range every time.
    c.args.push_back(option("from", "Origin format version for the `transform` target").of(ValueType::U32));
    c.args.push_back(option("to", "Destination format version for the `transform` target").of(ValueType::U32));
    return c;
}

// The flags are independent declarations without a group, so nothing here rules out a combination
// such as `--strict` with `--schema-only`.
Command validate_command() {
    Command c = command("validate", "Validate schema and check implementations");
    c.args.push_back(flag("strict", "Fail on unimplemented computed/views"));
    c.args.push_back(flag("schema_only", "Only validate schema syntax"));
    c.args.push_back(
        flag("implementations", "Check computed field implementations (not yet enforced)"));
    c.args.push_back(flag("components", "Check UI component files (tsx://, jsx://, api:// references)"));
    c.args.push_back(option("schema", "Schema file path").short_('s'));
    return c;
}

// `-t` still belongs to the hidden `target` option, so it is not free for a new option of this
// command. `schema` has only its long form here, unlike in `generate` and `validate`.
Command build_command() {
    Command c = command("build", "Build production-ready artifacts");
    c.args.push_back(flag("release", "Build with optimizations (default)").default_to("true"));
    c.args.push_back(option("target",
                            "REMOVED. Kept only so passing it errors with the replacement named: what gets "
                            "built is decided by `[generate].targets` in `brintdb.toml`, and a cargo `--target` is "
                            "invocation-wide, so `--target wasm` never meant also building the browser replica")
                         .short_('t')
                         .hidden_());
    c.args.push_back(option("output", "Output directory").short_('o'));
    c.args.push_back(option("schema", "Schema file path"));
    c.args.push_back(flag("no_api", "Skip API server build"));
    c.args.push_back(flag("plan", "Print the cargo invocations and compile nothing"));
    // The value name PATH also appears in the help text, which gives `-` the meaning of standard
    // output; keep the two in step.
    c.args.push_back(option("report", "Write the machine-readable artifact report to PATH (`-` = stdout)").value("PATH"));
    // The accepted kinds are listed in the help text and not declared as a set of values, so a new
    // kind of artifact has to be added to this string by hand.
    c.args.push_back(
        option("print_artifact", "Print exactly one absolute artifact path for KIND (core, server, ffi, napi, pyo3, wasm)")
            .value("KIND"));
    return c;
}

// Takes the same `schema` and `output` options as `generate`, with the same short letters, because
// the paths are meant to resolve alike in both commands.
Command dev_command() {
    Command c = command("dev", "Watch schema file and auto-regenerate on changes");
    // No default is declared on purpose: a fixed path would stand in the way of finding the schema
    // through `brintdb.toml`. The long help opens with the short one, so a change to the first
    // sentence has to be made twice.
    c.args.push_back(option("schema", "Schema file to watch")
                         .short_('s')
                         .long_help_("Schema file to watch\n\n"
                                     "There is no default value here: the schema is found, and the output resolved "
                                     "against it, exactly as `generate` does, so `brintdb.toml` applies to `dev` "
                                     "too."));
    c.args.push_back(option("output", "Output directory for generated code").short_('o'));
    // Defaults are written as text even for numbers, so the text must read as the declared type:
    // "200" is a valid U64, while "200ms" would not be.
    c.args.push_back(option("debounce", "Debounce delay in milliseconds").short_('d').of(ValueType::U64).default_to("200"));
    c.args.push_back(flag("clear", "Clear terminal on each regeneration").default_to("true"));
    return c;
}

// This launcher has one option of its own; everything else is meant for the server.
Command lsp_command() {
    Command c = command("lsp", "Run the BrintDB language server over stdio (used by editor extensions)",
                        "Run the BrintDB language server over stdio (used by editor extensions).\n\n"
                        "Thin launcher for the sibling `brintdb-lsp` binary shipped alongside the CLI — keeps the "
                        "language server out of the main binary.");
    c.args.push_back(option("server_path",
                            "Explicit path to the `brintdb-lsp` server binary (otherwise resolved next to `brintdb`, "
                            "then on PATH)")
                         .of(ValueType::Path));
    // Marked as trailing so that arguments the definition does not know can be passed on to the
    // server. It is the one positional here, so no other can compete for the same words.
    c.args.push_back(positional("args", "Extra arguments forwarded to the language server").trailing_());
    return c;
}

// One text serves as the short help and as the opening of the long help in migrate_create, so the
// two cannot drift apart.
const char* kMigrateSchemaHelp = "The app this migration belongs to (REQUIRED)";

// `auto` and `no_auto` are not opposites, despite their names. Detection runs either way; the
// first is a hidden tombstone, and the second decides whether an open question is asked or ends
// the run with an error.
Command migrate_create() {
    Command c = command("create", "Create a new migration");
    c.args.push_back(positional("description", "Description of the migration").required_());
    // The short letter is kept along with the long name, so that `-a` in an older script gets the
    // same specific answer as `--auto`.
    c.args.push_back(
        flag("auto", "TOMBSTONE for the removed `--auto`")
            .short_('a')
            .hidden_()
            .long_help_("TOMBSTONE for the removed `--auto`.\n\n"
                        "Detecting schema changes is what this command DOES, so there is no flag for it. It still "
                        "parses so that passing it is an error naming that fact, rather than the argument parser's "
                        "generic \"unexpected argument\" error — six examples in `docs/MIGRATIONS.md` and any runbook "
                        "written against 0.4 pass it."));
    c.args.push_back(flag("no_auto", "Opt out of the interactive PROMPT, not of detection")
                         .long_help_("Opt out of the interactive PROMPT, not of detection.\n\n"
                                     "Detection still runs and the diff is identical. What this decides is whether a "
                                     "change BrintDB cannot prove a value for stops the run with a hard error naming "
                                     "it, or asks you a question. A session with no terminal behaves as if this were "
                                     "passed."));
    // The schema is required because the other paths are derived from it. For an app at
    // `shop/app.brint` the migrations are read from `shop/migrations/`, wherever the command is
    // started.
    c.args.push_back(option("schema", kMigrateSchemaHelp)
                         .short_('s')
                         .of(ValueType::Path)
                         .required_()
                         .long_help_(std::string(kMigrateSchemaHelp) +
                                     ".\n\nEvery path derives from it: `migrations/` is read beside this file, and the "
                                     "build cache is keyed by it. Nothing is discovered from the working directory any "
                                     "more."));
    return c;
}

// `schema` is required as in the other live migration commands, so a lineage is not guessed from
// the working directory.
Command migrate_status() {
    Command c = command("status", "Show migration status");
    c.args.push_back(option("schema", "The app whose lineage to report (REQUIRED)")
                         .short_('s')
                         .of(ValueType::Path)
                         .required_());
    return c;
}

// Builds the transformer that migrate_run later runs. Both commands take the app and the range,
// and the range must match: a transformer built with `--from 3 --to 5` is the member
// `transform-3-5`, which a run for 3 to 4 does not name.
Command migrate_build() {
    Command c = command("build",
                        "Generate + compile the offline transformer bin for a version range. The one operator "
                        "artifact that migrates data-at-rest from --from to --to");
    // Held as a std::string so that the longer text can be appended with + below; two string
    // literals cannot be added.
    const std::string schema_help = "The app to build the transformer for (REQUIRED)";
    c.args.push_back(option("schema", schema_help)
                         .short_('s')
                         .of(ValueType::Path)
                         .required_()
                         .long_help_(schema_help +
                                     ".\n\nIt selects the app, and nothing else: the transformer itself is generated "
                                     "from the committed per-version schemas under the app's `migrations/`, so a "
                                     "drifted current schema cannot change a historical hop."));
    // Format versions are declared as U32 in each command that takes them. Keep them alike, so
    // that a number accepted by the build is accepted by the run as well.
    c.args.push_back(option("from", "Origin (current on-disk) format version").of(ValueType::U32).required_());
    c.args.push_back(option("to", "Destination format version").of(ValueType::U32).required_());
    // Hidden but still typed as a path and still on `-o`, so that both spellings parse and can be
    // refused with the replacement named.
    c.args.push_back(option("output",
                            "REMOVED: the transformer is built as a member of BrintDB's own cache workspace. "
                            "Kept parseable only so that passing it is an error naming the replacement instead of "
                            "the argument parser's generic \"unexpected argument\" error, which names none")
                         .short_('o')
                         .of(ValueType::Path)
                         .hidden_());
    return c;
}

// Reads one directory and writes another, which is why source and destination are separate
// required options and neither has a default. The destination must be missing or empty, and the
// app must be stopped for the time of the run.
Command migrate_run() {
    Command c = command("run", "Run a built transformer over a src→dest data dir (app must be stopped)");
    c.args.push_back(option("schema", "The app whose transformer to run (REQUIRED)")
                         .short_('s')
                         .of(ValueType::Path)
                         .required_());
    c.args.push_back(option("from",
                            "Origin format version — REQUIRED, because the transformer is a range-stamped cache "
                            "member (`transform-<from>-<to>`) and cannot be named without its range")
                         .of(ValueType::U32)
                         .required_());
    c.args.push_back(option("to", "Destination format version").of(ValueType::U32).required_());
    c.args.push_back(
        option("src", "Source data directory (at the origin format version)").of(ValueType::Path).required_());
    c.args.push_back(option("dest", "Destination directory to materialize (must not exist / be empty)")
                         .of(ValueType::Path)
                         .required_());
    // The range given by `--from` and `--to` now picks the binary, so a directory has nothing to
    // add. The option remains so that its use leads to that explanation.
    c.args.push_back(option("bin_dir",
                            "REMOVED: a directory cannot name a range-stamped member. Kept parseable only so "
                            "that passing it errors with the replacement")
                         .of(ValueType::Path)
                         .hidden_());
    return c;
}

// Takes no version range, unlike the build and run commands: it moves data between engine
// generations, and the app's schema version stays the same. What it shares with `migrate run` is
// the pair of directories and the need to stop the app.
Command migrate_engine() {
    Command c = command("engine", "Migrate a data dir across a BrintDB **byte-format generation**",
                        "Migrate a data dir across a BrintDB **byte-format generation**.\n\n"
                        "Orthogonal to the schema-version transformer: `migrate build`/`run` replay the app's own "
                        "`migrations/` lineage, this replays BrintDB's engine generations.  An engine bump changes no "
                        "`.brint`, so it produces no lineage hop and the transformer would run nothing.  The app "
                        "must be STOPPED.");
    c.args.push_back(
        option("src", "Source data directory (at the old engine generation)").of(ValueType::Path).required_());
    c.args.push_back(option("dest", "Destination directory to materialize (must not exist / be empty)")
                         .of(ValueType::Path)
                         .required_());
    // Here the content of the schema matters and not just its location, because it is built into
    // both sides of the hop. A schema that differs from the one the data was written with would
    // therefore affect the result.
    c.args.push_back(option("schema",
                            "The app (REQUIRED).  Unlike the transformer's, this schema is not "
                            "location-only: an engine bump changes no `.brint`, so the SAME schema is baked on both "
                            "sides of the hop")
                         .short_('s')
                         .of(ValueType::Path)
                         .required_());
    c.args.push_back(option("output",
                            "REMOVED: the hop crate is built as a member of BrintDB's own cache workspace. Its "
                            "old default, `migrations/engine`, put the hop crate inside the app's own migrations — on "
                            "the mandatory upgrade command")
                         .short_('o')
                         .of(ValueType::Path)
                         .hidden_());
    return c;
}

// The whole subcommand is a tombstone, so the command itself is hidden and not just an argument.
// It must stay registered in migrate_command for its name to be recognized.
Command migrate_up() {
    Command c = command("up", "REMOVED — was: build the transformer + run it in one command",
                        "REMOVED — was: build the transformer + run it in one command.\n\n"
                        "A tombstone rather than a deleted subcommand, so that an operator following a runbook is "
                        "told what to run instead of getting the argument parser's generic \"unrecognized "
                        "subcommand\" error.");
    c.hidden = true;
    // Without this catch-all, old flags such as `--schema` would fail as unknown before the
    // tombstone could answer.
    c.args.push_back(positional("args",
                                "Every flag `migrate up` used to take, swallowed so the tombstone — and not the "
                                "argument parser's generic error — is what answers")
                         .trailing_());
    return c;
}

// A bare `brintdb migrate` has no action of its own, so a subcommand is demanded. The hidden `up`
// is registered like the others.
Command migrate_command() {
    Command c = command("migrate", "Database migration commands");
    c.subcommand_required = true;
    c.subcommands.push_back(migrate_create());
    c.subcommands.push_back(migrate_status());
    c.subcommands.push_back(migrate_build());
    c.subcommands.push_back(migrate_run());
    c.subcommands.push_back(migrate_engine());
    c.subcommands.push_back(migrate_up());
    return c;
}

// Shared by the four `compact` subcommands and by `backup create`, so a change to the default or
// to `-d` reaches all five. The default is the relative path `data`, which the help shows as
// ./data.
Arg data_dir_arg() { return option("data_dir", "Data directory (default: ./data)").short_('d').default_to("data"); }

// Each subcommand is filled in completely before it is moved into the list. An argument added to
// the local variable after the move would not reach the tree.
Command compact_command() {
    Command c = command("compact", "Database compaction and maintenance commands");
    c.subcommand_required = true;

    // `run` and `vacuum` are still visible in help, unlike the hidden `migrate up`, and their
    // descriptions carry the deprecation and the non-zero exit.
    Command run = command("run",
                          "DEPRECATED: offline compaction is removed because it is unsafe against the "
                          "generated mutation surface (it can resurrect deleted rows). Use in-process "
                          "`Database::compact()` instead (auto-invoked). This command mutates nothing and exits "
                          "non-zero");
    run.args.push_back(data_dir_arg());
    run.args.push_back(option("model", "Compact specific model only").short_('m'));
    run.args.push_back(flag("all", "Compact all models (ignore threshold)").short_('a'));
    // Declared as F64, which does not limit the value: the range 0.0 to 1.0 is stated in the help
    // text alone.
    run.args.push_back(option("threshold", "Dead space threshold (0.0-1.0)").short_('t').of(ValueType::F64));
    c.subcommands.push_back(std::move(run));

    Command stats = command("stats", "Show database statistics");
    stats.args.push_back(data_dir_arg());
    stats.args.push_back(option("model", "Show stats for specific model only").short_('m'));
    stats.args.push_back(flag("json", "Output as JSON"));
    c.subcommands.push_back(std::move(stats));

    Command vacuum = command("vacuum",
                             "DEPRECATED: alias for the removed offline compaction path. Use in-process "
                             "`Database::compact()`. Mutates nothing; exits non-zero");
    vacuum.args.push_back(data_dir_arg());
    c.subcommands.push_back(std::move(vacuum));

    // Takes the same `data_dir` and `json` arguments as `stats`, but has no `model` option to
    // narrow it to one model.
    Command analyze = command("analyze", "Analyze database and show recommendations");
    analyze.args.push_back(data_dir_arg());
    analyze.args.push_back(flag("json", "Output as JSON"));
    c.subcommands.push_back(std::move(analyze));
    return c;
}

// `-o` changes its meaning between the subcommands: for `create` it is the archive file to write,
// for `restore` the data directory to fill.
Command backup_command() {
    Command c = command("backup", "Snapshot backup & restore for a database directory");
    c.subcommand_required = true;

    Command create = command("create",
                             "Create a lock-free snapshot archive of a database directory (full, or an incremental "
                             "byte-tail delta with `--incremental`)");
    create.args.push_back(data_dir_arg());
    create.args.push_back(option("output", "Output archive path").short_('o').default_to("backup.brintbk"));
    create.args.push_back(flag("incremental",
                               "Produce an incremental delta against a base archive instead of a full snapshot. "
                               "Refused if compaction bumped the epoch since the base"));
    // Needed with `--incremental`, yet not marked as required, because a full snapshot has no
    // base. The link between the two arguments is stated in the help text and not in the
    // declaration.
    create.args.push_back(option("base",
                                 "Base archive the incremental deltas from (required with `--incremental`; may itself "
                                 "be an earlier incremental in the chain)"));
    c.subcommands.push_back(std::move(create));

    Command restore = command("restore",
                              "Restore a snapshot archive (or a base + incremental chain) into a data directory. "
                              "Pass the base first, then each incremental in order");
    // Takes one or more paths whose order carries meaning. For a full archive and two increments
    // the call is `restore full first second`; each increment builds on the state before it, so
    // the order cannot be changed freely.
    restore.args.push_back(positional("archive",
                                      "Archive path(s) to restore. One full archive, or a base followed by its "
                                      "incrementals in `sequence` order")
                               .list_()
                               .required_());
    // The default is the same `data` directory that `backup create` reads by default. With both
    // defaults a restore therefore aims at the live directory, and a non-empty one calls for
    // `--overwrite`.
    restore.args.push_back(option("output", "Destination data directory").short_('o').default_to("data"));
    restore.args.push_back(flag("overwrite", "Replace an existing non-empty destination directory"));
    c.subcommands.push_back(std::move(restore));

    Command list = command("list", "List the contents of a snapshot archive without restoring it");
    // A single path, in contrast to `restore`: a chain is inspected one archive at a time.
    list.args.push_back(positional("archive", "Archive path to inspect").required_());
    list.args.push_back(flag("json", "Output as JSON"));
    c.subcommands.push_back(std::move(list));
    return c;
}

// A tenant is a directory directly under the root, and its name is the directory name. The three
// subcommands must agree on the root, or a tenant created under one would not be listed or dropped
// under another.
Command tenant_command() {
    Command c = command("tenant", "Manage physical, dir-per-tenant data directories");
    c.subcommand_required = true;
    // No default is declared on the options that use this text, because the fallback has two
    // steps: first `[tenant].root` from the config file, then ./data. A fixed default would hide
    // whether the user had chosen a root.
    const char* root_help = "Tenant root directory (default: from brintdb.toml `[tenant].root`, else ./data)";

    Command create = command("create", "Create a new tenant's data directory under the tenant root");
    create.args.push_back(positional("name", "Tenant name (becomes the directory name under the root)").required_());
    create.args.push_back(option("root", root_help).short_('r'));
    c.subcommands.push_back(std::move(create));

    Command list = command("list", "List existing tenant data directories under the tenant root");
    list.args.push_back(option("root", root_help).short_('r'));
    list.args.push_back(flag("json", "Output as JSON"));
    c.subcommands.push_back(std::move(list));

    Command drop = command("drop", "Remove a tenant's data directory (destructive)");
    drop.args.push_back(positional("name", "Tenant name to remove").required_());
    drop.args.push_back(option("root", root_help).short_('r'));
    // The guard exists because dropping removes the tenant's data directory; scripts pass this
    // flag to go ahead without it.
    drop.args.push_back(flag("force", "Skip the confirmation guard"));
    c.subcommands.push_back(std::move(drop));
    return c;
}

// The short description is a named string because the long one starts with it, and the + needs a
// std::string on one side.
Command project_command() {
    const std::string about = "Report this project's identity";
    Command c = command("project", about,
                        about +
                            "\n\nThe id keys `~/.brintdb/projects/<id>/` — one build cache, one lockfile, one target "
                            "directory. `brintdb init` generates it once and writes it to `brintdb.toml`, where it is "
                            "committed, so nothing here records or changes it. This reports what identity resolved "
                            "to, and is deliberately able to run in the cases where resolution itself cannot.");
    c.subcommand_required = true;
    // `show` declares no arguments of its own and relies on the `schema` option of its parent.
    const std::string show_about = "Report every fact identity is derived from, deciding nothing";
    c.subcommands.push_back(command("show", show_about,
                                    show_about +
                                        "\n\nWorks in exactly the cases `generate` refuses to: an ambiguous root is "
                                        "listed rather than resolved."));
    // Marked global so that it can also be given after the subcommand, as in `project show -s
    // app.brint`.
    c.args.push_back(option("schema",
                            "Schema file path — the app this is about. Resolved exactly as `generate`/`build` resolve "
                            "it, because identity is keyed on the schema's chain, not on the working directory")
                         .short_('s')
                         .global_());
    return c;
}

// Apart from the root, each setting is optional and none declares a default. The defaults of 64
// commits, 30 seconds and 16 MiB are written in the help texts, so changing one means changing its
// text here too.
Command coordinate_command() {
    Command c = command("coordinate", "Start the commit coordinator for multi-process writers");
    c.args.push_back(positional("root", "Data root directory to coordinate").of(ValueType::Path).required_());
    // The default depends on another argument and cannot be a fixed text: for the root `/srv/data`
    // it is `/srv/data/_coord.sock`.
    c.args.push_back(option("socket", "Unix socket path.  Default: <root>/_coord.sock").short_('s').of(ValueType::Path));
    // The value is an ordinary string with its three policies named in the help text.
    // `--fsync-interval` has a meaning for `periodic` alone: with an interval of 10, 25 commits
    // bring two fsyncs by count.
    c.args.push_back(option("fsync",
                            "Replication-log fsync policy: `always` (default, max durability), `never` (rely "
                            "on the OS; a crash rewinds replication only — no committed client data lost), or "
                            "`periodic` (fsync once per `--fsync-interval` commits). Overridable via "
                            "`BRINTDB_COORDINATOR_FSYNC`"));
    c.args.push_back(option("fsync_interval",
                            "Commits per fsync when `--fsync periodic` (default 64). Overridable via "
                            "`BRINTDB_COORDINATOR_FSYNC_INTERVAL`")
                         .of(ValueType::U64));
    c.args.push_back(option("turn_timeout",
                            "Seconds a granted turn may stay un-committed before it is reclaimed (default 30). "
                            "Governs multi-process write fairness vs head-of-line blocking. Overridable via "
                            "`BRINTDB_COORDINATOR_TURN_TIMEOUT`")
                         .of(ValueType::U64));
    c.args.push_back(option("max_frame_mib",
                            "Max protocol frame in MiB (default 16) — bounds per-turn write-set size vs memory. "
                            "Overridable via `BRINTDB_COORDINATOR_MAX_FRAME_MIB`")
                         .of(ValueType::U64));
    return c;
}

}  // namespace

// Builds a new tree on each call and returns it by value, so a caller may change its copy without
// affecting another. A new command needs its own builder and a push_back here, or it stays
// unreachable.
cli::Command build_definition() {
    Command program = command("brintdb", "BrintDB - Type-safe database from schemas");
    // BRINTDB_VERSION is a macro, so the version is fixed when the program is compiled.
    program.version = BRINTDB_VERSION;
    program.subcommand_required = true;
    // The letters `v`, `q` and `c` of the global options are not used by any subcommand in this
    // tree. Keep them free, since a local option with the same letter would compete with the
    // global one.
    program.args.push_back(flag("verbose", "Enable verbose output").short_('v').global_());
    program.args.push_back(flag("quiet", "Suppress output").short_('q').global_());
    program.args.push_back(option("config", "Path to brintdb.toml config file").short_('c').global_());

    program.subcommands.push_back(init_command());
    program.subcommands.push_back(generate_command());
    program.subcommands.push_back(validate_command());
    program.subcommands.push_back(build_command());
    program.subcommands.push_back(dev_command());
    program.subcommands.push_back(migrate_command());
    program.subcommands.push_back(compact_command());
    program.subcommands.push_back(backup_command());
    program.subcommands.push_back(tenant_command());
    program.subcommands.push_back(project_command());
    program.subcommands.push_back(lsp_command());
    program.subcommands.push_back(coordinate_command());
    return program;
}

}  // namespace brintdb
