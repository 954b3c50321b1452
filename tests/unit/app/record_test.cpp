// Command lines through the real definition into the command record.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brintdb/cli/parser.hpp"
#include "brintdb/definition.hpp"
#include "brintdb/record.hpp"

namespace brintdb {
namespace {

// The record, or the text the parser or the conversion would print.
std::expected<Cli, std::string> parse_line(const std::vector<std::string>& args) {
    auto matches = cli::parse(build_definition(), args);
    // Joins both output texts, error text first, so that a test can search for a message without
    // knowing which stream the parser chose for it.
    if (!matches) return std::unexpected(matches.error().err + matches.error().out);
    // The conversion consumes the matches, and it can refuse a line that the parser accepted.
    // Callers see a plain string in either case and cannot tell the stages apart.
    return to_record(std::move(*matches));
}

// Returns a reference into the given record. When the record is a temporary, the result must be
// copied within the same expression, as the tests do with plain auto; tests that keep a reference
// first store the record in a variable. Asking for a command other than the one held makes
// std::get throw std::bad_variant_access.
template <class T>
const T& command_of(const Cli& cli) {
    return std::get<T>(cli.command.command);
}

// For command lines that are expected to parse. A refusal is recorded as a test failure together
// with the parser's text, and the function still returns a record.
Cli must_parse(const std::vector<std::string>& args) {
    auto cli = parse_line(args);
    EXPECT_TRUE(cli.has_value()) << (cli ? "" : cli.error());
    // A placeholder record, needed because a fatal assertion cannot be used in a function that
    // returns a value. A caller that then asks for a command other than Lsp gets an exception from
    // std::get, which also fails the test.
    if (!cli) return Cli{false, false, std::nullopt, Commands{Commands::Lsp{}}};
    return std::move(*cli);
}

// Global options are accepted before the subcommand, after it, and after a nested subcommand, and
// they end up on the outer record in all of these places.
TEST(Record, GlobalsAnywhere) {
    auto both = must_parse({"-v", "-q", "validate"});
    EXPECT_TRUE(both.verbose);
    EXPECT_TRUE(both.quiet);
    EXPECT_TRUE(must_parse({"validate", "-v"}).verbose);

    // The global options come after the nested status command and its own -s, yet quiet and config
    // are still read from the top-level record. The long option is given in its "=" form.
    auto deep = must_parse({"migrate", "status", "-s", "app.brint", "-q", "--config=cfg.toml"});
    EXPECT_TRUE(deep.quiet);
    EXPECT_EQ(deep.config, "cfg.toml");
    // Nested commands need two lookups: the outer variant yields Migrate, whose own command member
    // wraps a second variant.
    auto& status = std::get<MigrateCommands::Status>(command_of<Commands::Migrate>(deep).command.command);
    EXPECT_EQ(status.schema, "app.brint");

    // A short option may carry its value in the same argument: "-cx.toml" means -c with "x.toml".
    EXPECT_EQ(must_parse({"-cx.toml", "validate"}).config, "x.toml");
    EXPECT_FALSE(must_parse({"validate"}).config.has_value());
}

// Covers what generate fills in when nothing is given, and how version numbers and mode flags
// reach the record.
TEST(Record, GenerateDefaultsAndVersions) {
    auto plain = command_of<Commands::Generate>(must_parse({"generate"}));
    EXPECT_EQ(plain.target, "all");
    // One expression checks that none of the six is set, so a failure here does not say which one
    // was.
    EXPECT_FALSE(plain.from || plain.to || plain.sdk || plain.runtime || plain.replica || plain.check);

    auto ranged = command_of<Commands::Generate>(must_parse({"generate", "transform", "--from", "3", "--to", "4"}));
    EXPECT_EQ(ranged.target, "transform");
    EXPECT_EQ(ranged.from, 3u);
    EXPECT_EQ(ranged.to, 4u);

    // 4294967295 is 2^32 - 1, the largest value --from takes; ParseErrors checks that one more is
    // refused.
    auto top = command_of<Commands::Generate>(must_parse({"generate", "--from", "4294967295"}));
    EXPECT_EQ(top.from, 4294967295u);

    auto mode = command_of<Commands::Generate>(must_parse({"generate", "python", "--runtime", "-f", "-s", "a.brint"}));
    EXPECT_TRUE(mode.runtime);
    EXPECT_TRUE(mode.force);
    EXPECT_EQ(mode.schema, "a.brint");
}

// For release and clear, giving the flag and leaving it out produce the same true value, so code
// reading the record cannot tell whether the user typed it.
TEST(Record, FlagsThatDefaultToTrue) {
    EXPECT_TRUE(command_of<Commands::Build>(must_parse({"build"})).release);
    EXPECT_TRUE(command_of<Commands::Build>(must_parse({"build", "--release"})).release);
    auto dev = command_of<Commands::Dev>(must_parse({"dev"}));
    EXPECT_EQ(dev.debounce, 200u);
    EXPECT_TRUE(dev.clear);
    EXPECT_TRUE(command_of<Commands::Dev>(must_parse({"dev", "--clear"})).clear);
    // Zero is a valid debounce and is kept, not replaced by the default of 200.
    EXPECT_EQ(command_of<Commands::Dev>(must_parse({"dev", "-d", "0"})).debounce, 0u);
}

// These options must still parse and reach the record with their values. Parsing does not judge
// the text: the template "nonsense" is stored as given, so any check of its meaning has to come
// after parsing.
TEST(Record, TombstonesParse) {
    auto init = command_of<Commands::Init>(must_parse({"init", "app", "--rust", "-t", "nonsense"}));
    EXPECT_TRUE(init.rust);
    EXPECT_EQ(init.template_, "nonsense");
    EXPECT_TRUE(command_of<Commands::Init>(must_parse({"init", "app", "--api-only"})).api_only);
    EXPECT_EQ(command_of<Commands::Build>(must_parse({"build", "--target", "wasm"})).target, "wasm");

    auto create = must_parse({"migrate", "create", "add-users", "-s", "app.brint", "--auto"});
    EXPECT_TRUE(std::get<MigrateCommands::Create>(command_of<Commands::Migrate>(create).command.command).auto_);

    auto build = must_parse({"migrate", "build", "-s", "app.brint", "--from", "1", "--to", "2", "-o", "out"});
    EXPECT_EQ(std::get<MigrateCommands::Build>(command_of<Commands::Migrate>(build).command.command).output, "out");
    // The same command without -o, to show that an absent output stays unset and no default path
    // is filled in.
    auto build_plain = must_parse({"migrate", "build", "-s", "app.brint", "--from", "1", "--to", "2"});
    EXPECT_FALSE(
        std::get<MigrateCommands::Build>(command_of<Commands::Migrate>(build_plain).command.command).output);

    // The whole set of options is passed because the parser has required options; ParseErrors
    // shows migrate build being refused without --to.
    auto run = must_parse({"migrate", "run", "-s", "app.brint", "--from", "1", "--to", "2", "--src", "old", "--dest",
                           "new", "--bin-dir", "bin"});
    EXPECT_EQ(std::get<MigrateCommands::Run>(command_of<Commands::Migrate>(run).command.command).bin_dir, "bin");

    auto vacuum = must_parse({"compact", "vacuum", "-d", "data"});
    EXPECT_EQ(std::get<CompactCommands::Vacuum>(command_of<Commands::Compact>(vacuum).command.command).data_dir,
              "data");
}

// The first argument that migrate up does not know starts a list that takes the rest of the line
// verbatim, including words that look like options. Here --from and 3 arrive as two strings and
// are not parsed as a version.
TEST(Record, MigrateUpSwallowsEverything) {
    auto up = must_parse({"migrate", "up", "--tenant-root", "data", "--from", "3"});
    // A reference into the named record above, which therefore has to outlive it.
    auto& args = std::get<MigrateCommands::Up>(command_of<Commands::Migrate>(up).command.command).args;
    EXPECT_EQ(args, (std::vector<std::string>{"--tenant-root", "data", "--from", "3"}));

    // The list may be empty; migrate up does not require an argument.
    auto empty = must_parse({"migrate", "up"});
    EXPECT_TRUE(std::get<MigrateCommands::Up>(command_of<Commands::Migrate>(empty).command.command).args.empty());

    // Known options before the first value are still options.
    auto global = must_parse({"migrate", "up", "-v", "-x", "-q"});
    EXPECT_TRUE(global.verbose);
    // -v comes before the first value and is read as the global option. -x is unknown and opens
    // the list, so the -q behind it is kept as text and quiet stays false.
    EXPECT_FALSE(global.quiet);
    EXPECT_EQ(std::get<MigrateCommands::Up>(command_of<Commands::Migrate>(global).command.command).args,
              (std::vector<std::string>{"-x", "-q"}));
}

// lsp collects trailing arguments in the same manner, but it has one option of its own,
// --server-path, whose effect depends on its position.
TEST(Record, LspTrailingArguments) {
    auto none = command_of<Commands::Lsp>(must_parse({"lsp"}));
    EXPECT_FALSE(none.server_path);
    EXPECT_TRUE(none.args.empty());

    // --stdio is not an option of lsp itself; it is the first collected argument.
    auto stdio = command_of<Commands::Lsp>(must_parse({"lsp", "--stdio"}));
    EXPECT_EQ(stdio.args, std::vector<std::string>{"--stdio"});

    auto with_path = command_of<Commands::Lsp>(must_parse({"lsp", "--server-path", "/opt/brintdb-lsp", "--stdio"}));
    EXPECT_EQ(with_path.server_path, "/opt/brintdb-lsp");
    EXPECT_EQ(with_path.args, std::vector<std::string>{"--stdio"});

    // With --stdio first, collecting has already begun, so --server-path and its value are passed
    // on as text and server_path stays unset. Swapping the two, as in the case above, changes the
    // result.
    auto after = command_of<Commands::Lsp>(must_parse({"lsp", "--stdio", "--server-path", "/opt/x"}));
    EXPECT_FALSE(after.server_path);
    EXPECT_EQ(after.args, (std::vector<std::string>{"--stdio", "--server-path", "/opt/x"}));
}

// Runs compact, backup, tenant and coordinate lines through the record, checking the defaults as
// well as the given values. The data directory defaults to "data" for compact stats and backup
// create.
TEST(Record, OperationalCommands) {
    auto stats = std::get<CompactCommands::Stats>(command_of<Commands::Compact>(must_parse({"compact", "stats"})).command.command);
    EXPECT_EQ(stats.data_dir, "data");
    EXPECT_FALSE(stats.model);
    EXPECT_FALSE(stats.json);
    auto full = std::get<CompactCommands::Stats>(
        command_of<Commands::Compact>(must_parse({"compact", "stats", "-d", "/srv/db", "-m", "users", "--json"}))
            .command.command);
    EXPECT_EQ(full.data_dir, "/srv/db");
    EXPECT_EQ(full.model, "users");
    EXPECT_TRUE(full.json);

    auto run = std::get<CompactCommands::Run>(
        command_of<Commands::Compact>(must_parse({"compact", "run", "--threshold", "0.25", "--all"})).command.command);
    // 0.25 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(run.threshold, 0.25);
    EXPECT_TRUE(run.all);
    auto no_threshold =
        std::get<CompactCommands::Run>(command_of<Commands::Compact>(must_parse({"compact", "run"})).command.command);
    // Without the option the threshold stays unset, so later code can tell "not given" from a
    // number.
    EXPECT_FALSE(no_threshold.threshold);

    auto create = std::get<BackupCommands::Create>(
        command_of<Commands::Backup>(must_parse({"backup", "create", "--incremental"})).command.command);
    EXPECT_EQ(create.data_dir, "data");
    EXPECT_EQ(create.output, "backup.brintbk");
    EXPECT_TRUE(create.incremental);
    EXPECT_FALSE(create.base);

    // restore takes several archives, and their order on the command line is kept in the vector.
    auto restore = std::get<BackupCommands::Restore>(
        command_of<Commands::Backup>(
            must_parse({"backup", "restore", "full.brintbk", "inc1.brintbk", "inc2.brintbk", "-o", "restored"}))
            .command.command);
    EXPECT_EQ(restore.archive, (std::vector<std::string>{"full.brintbk", "inc1.brintbk", "inc2.brintbk"}));
    EXPECT_EQ(restore.output, "restored");
    auto restore_default = std::get<BackupCommands::Restore>(
        command_of<Commands::Backup>(must_parse({"backup", "restore", "base.brintbk"})).command.command);
    // The output of restore defaults to "data", the same directory name that backup create reads
    // from by default.
    EXPECT_EQ(restore_default.output, "data");

    auto drop = std::get<TenantCommands::Drop>(
        command_of<Commands::Tenant>(must_parse({"tenant", "drop", "acme"})).command.command);
    EXPECT_EQ(drop.name, "acme");
    EXPECT_FALSE(drop.root);
    EXPECT_FALSE(drop.force);

    // Two edge values pass the parser: an interval of 0 is kept as zero, and fsync is stored as
    // free text, so "sometimes" is not refused at this stage.
    auto coordinate = command_of<Commands::Coordinate>(
        must_parse({"coordinate", "data", "--fsync-interval", "0", "--fsync", "sometimes"}));
    EXPECT_EQ(coordinate.root, "data");
    EXPECT_EQ(coordinate.fsync_interval, 0u);
    EXPECT_EQ(coordinate.fsync, "sometimes");
    EXPECT_FALSE(coordinate.socket || coordinate.turn_timeout || coordinate.max_frame_mib);
}

// --schema is accepted on project and on show, and both places fill the same field of the Project
// record. The third line adds the short form and a trailing global option.
TEST(Record, ProjectSchemaBeforeOrAfterShow) {
    for (const auto& args : {std::vector<std::string>{"project", "show", "--schema", "app.brint"},
                             std::vector<std::string>{"project", "--schema", "app.brint", "show"},
                             std::vector<std::string>{"project", "-s", "app.brint", "show", "-v"}}) {
        auto project = command_of<Commands::Project>(must_parse(args));
        EXPECT_EQ(project.schema, "app.brint");
    }
}

TEST(Record, TextsAndPaths) {
    // A text may be empty; a path may not, but takes any bytes.
    EXPECT_EQ(command_of<Commands::Init>(must_parse({"init", ""})).project_name, "");
    // The byte 0xFF cannot occur in valid UTF-8. As a path it is stored unchanged; the same bytes
    // given as a project name are refused below.
    EXPECT_EQ(command_of<Commands::Coordinate>(must_parse({"coordinate", "d\xff"})).root, "d\xff");
    auto bad_text = parse_line({"init", "d\xff"});
    // Must be fatal, because error() may be called only when the result holds no record.
    ASSERT_FALSE(bad_text);
    EXPECT_NE(bad_text.error().find("invalid UTF-8"), std::string::npos);
}

// One command line that must be refused, with the fragment its message must contain. Matching a
// fragment leaves the rest of the message free to change.
struct Refusal {
    std::vector<std::string> args;
    std::string key;  // a piece of the parser's message
};

// Covers missing values, missing or unknown subcommands, repeated or conflicting options, and
// values of the wrong form, at the top level and inside nested commands.
TEST(Record, ParseErrors) {
    // Some refusals follow from how arguments are split. After "-c brintdb.toml" the file name has
    // been used as the value, so no subcommand is left. "-5" begins with a dash and does not count
    // as a value, so --turn-timeout reports a missing one. An empty string counts as missing for a
    // path. A short option belongs to its own level: -d is refused on backup itself although
    // compact stats accepts it.
    const std::vector<Refusal> cases{
        {{}, "Usage: brintdb [OPTIONS] <COMMAND>"},
        {{"-v"}, "'brintdb' requires a subcommand"},
        {{"-c"}, "a value is required for '--config <CONFIG>'"},
        {{"-c", "brintdb.toml"}, "requires a subcommand"},
        {{"-v", "-v", "validate"}, "cannot be used multiple times"},
        {{"frobnicate"}, "unrecognized subcommand 'frobnicate'"},
        {{"generate", "--version"}, "unexpected argument '--version' found"},
        {{"init"}, "<DIR>"},
        {{"init", "app", "--isolated", "--no-isolated"}, "'--no-isolated' cannot be used with '--isolated'"},
        {{"generate", "node", "--sdk", "--runtime"}, "cannot be used with"},
        {{"generate", "transform", "--from", "4294967296"}, "invalid value '4294967296' for '--from <FROM>'"},
        {{"build", "-s", "app.brint"}, "unexpected argument '-s' found"},
        {{"dev", "-d", "1.5"}, "invalid value '1.5' for '--debounce <DEBOUNCE>'"},
        {{"lsp", "--server-path", ""}, "a value is required for '--server-path <SERVER_PATH>'"},
        {{"backup", "list"}, "<ARCHIVE>"},
        {{"backup", "restore"}, "<ARCHIVE>..."},
        {{"backup", "-d", "x"}, "unexpected argument '-d' found"},
        {{"tenant", "drop", "acme", "-f"}, "unexpected argument '-f' found"},
        {{"tenant", "create"}, "<NAME>"},
        {{"project", "--schema", "app.brint"}, "'brintdb project' requires a subcommand"},
        {{"project", "list"}, "unrecognized subcommand 'list'"},
        {{"coordinate"}, "<ROOT>"},
        {{"coordinate", ""}, "a value is required for '<ROOT>'"},
        {{"coordinate", "data", "--socket", ""}, "a value is required for '--socket <SOCKET>'"},
        {{"coordinate", "data", "--turn-timeout", "-5"}, "a value is required for '--turn-timeout <TURN_TIMEOUT>'"},
        {{"coordinate", "data", "--max-frame-mib", "12x"}, "invalid digit found in string"},
        {{"compact", "analyze", "--model", "users"}, "unexpected argument '--model' found"},
        {{"compact", "run", "--threshold", "half"}, "invalid value 'half' for '--threshold <THRESHOLD>'"},
        {{"compact", "stats", "--json", "--json"}, "the argument '--json' cannot be used multiple times"},
        {{"compact", "stats", "--json=yes"}, "unexpected value 'yes' for '--json'"},
        {{"migrate", "create", "add-users"}, "--schema <SCHEMA>"},
        {{"migrate", "build", "-s", "app.brint", "--from", "1"}, "--to <TO>"},
        {{"migrate", "build", "-s", "app.brint", "--from", "x", "--to", "2"}, "invalid value 'x' for '--from <FROM>'"},
        {{"migrate", "status", "-s", ""}, "a value is required for '--schema <SCHEMA>'"},
        {{"migrate", "frob"}, "unrecognized subcommand 'frob'"},
        {{"help", "frob"}, "unrecognized subcommand 'frob'"},
    };
    for (const auto& row : cases) {
        auto cli = parse_line(row.args);
        // Stops the test at the first line that unexpectedly parses, since reading error() from a
        // successful result is undefined. The arguments are printed to identify the row.
        ASSERT_FALSE(cli.has_value()) << testing::PrintToString(row.args);
        // find returns npos when the fragment is absent; the complete message is then shown for
        // comparison.
        EXPECT_NE(cli.error().find(row.key), std::string::npos)
            << testing::PrintToString(row.args) << " gave:\n" << cli.error();
    }
}

// Defines which spellings of a number --threshold takes. The option goes through the full command
// line, so the tests cover the syntax the user meets, not a helper function.
TEST(Record, FloatSyntax) {
    // Gives the parsed threshold, or nullopt if the line was refused. As -t is present in each
    // call, an empty result stands for a refusal.
    auto threshold = [](const std::string& text) -> std::optional<double> {
        auto cli = parse_line({"compact", "run", "-t", text});
        if (!cli) return std::nullopt;
        return std::get<CompactCommands::Run>(command_of<Commands::Compact>(*cli).command.command).threshold;
    };
    EXPECT_EQ(threshold("1.5"), 1.5);
    EXPECT_EQ(threshold("+2"), 2.0);
    // Digits may be missing on one side of the point, but not on both: ".5" and "5." are numbers,
    // "." is not.
    EXPECT_EQ(threshold(".5"), 0.5);
    EXPECT_EQ(threshold("5."), 5.0);
    EXPECT_EQ(threshold("1e3"), 1000.0);
    // The exponent may be written with either letter case and a sign; 2.5E-1 gives 0.25.
    EXPECT_EQ(threshold("2.5E-1"), 0.25);
    EXPECT_EQ(threshold("inf"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(threshold("Infinity"), std::numeric_limits<double>::infinity());
    // A number too large for a double becomes infinity and is not an error, so code using the
    // threshold can meet infinity from plain digits too.
    EXPECT_EQ(threshold("1e999"), std::numeric_limits<double>::infinity());
    // Checked first because the next line dereferences the optional.
    ASSERT_TRUE(threshold("NaN").has_value());
    // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
    EXPECT_TRUE(std::isnan(*threshold("NaN")));
    // The whole text must be a number: hexadecimal, a leading space, a decimal comma, an exponent
    // without digits and a shortened "infinity" are all refused, with no partial result from a
    // valid beginning.
    for (const char* bad : {"", ".", "e5", "1e", "0x10", "1.2.3", "infinit", " 1", "1,5"}) {
        EXPECT_FALSE(threshold(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace brintdb
