// The help pages are part of the interface: their layout is pinned by
// snapshots, and hidden tombstones must stay out of them.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "files.hpp"
#include "temp_dir.hpp"

namespace {

using brintdb::testkit::brintdb_bin;
using brintdb::testkit::run_program;
using brintdb::testkit::source_dir;

// Runs the program and returns its standard output. It requires status 0 and an empty error
// stream, so every page fetched through it also proves that requested help is not reported as an
// error. The checks are EXPECT rather than ASSERT because a fatal assertion cannot be used in a
// function that returns a value; a failing call still hands back whatever was printed.
std::string help_of(const std::vector<std::string>& args) {
    auto result = run_program(brintdb_bin(), args);
    EXPECT_EQ(result.status, 0) << testing::PrintToString(args) << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
}

using brintdb::testkit::read_file;

// Set BRINTDB_UPDATE_SNAPSHOTS=1 to rewrite the snapshot files from the program.
TEST(Help, PagesMatchSnapshots) {
    // Each entry pairs the arguments with a snapshot file name. For `dev` and `project show` the
    // long page is pinned, and their file names say so, since `-h` prints a different text there.
    const std::vector<std::pair<std::vector<std::string>, std::string>> pages{
        {{"--help"}, "program.txt"},
        {{"init", "-h"}, "init.txt"},
        {{"build", "-h"}, "build.txt"},
        {{"dev", "--help"}, "dev-long.txt"},
        {{"migrate", "-h"}, "migrate.txt"},
        {{"migrate", "create", "-h"}, "migrate-create.txt"},
        {{"compact", "-h"}, "compact.txt"},
        {{"project", "show", "--help"}, "project-show-long.txt"},
    };
    // Only the presence of the variable counts: setting it to `0` or to an empty value also
    // switches to rewriting.
    bool update = std::getenv("BRINTDB_UPDATE_SNAPSHOTS") != nullptr;
    for (const auto& [args, file] : pages) {
        auto path = source_dir() / "tests/cli/help" / file;
        std::string page = help_of(args);
        // In this mode no page is compared, so a run with the variable set says nothing about the
        // layout. The files are written into the source tree, where the next ordinary run reads
        // them back.
        if (update) {
            std::ofstream(path, std::ios::binary) << page;
            continue;
        }
        EXPECT_EQ(page, read_file(path)) << file;
    }
}

// Most checks here look for text that must be absent, which an empty page would satisfy too. The
// searches for `--isolated` and `--no-auto` show that those pages really list their options.
TEST(Help, HiddenEntriesAreAbsent) {
    std::string init = help_of({"init", "--help"});
    EXPECT_EQ(init.find("--rust"), std::string::npos);
    EXPECT_EQ(init.find("--api-only"), std::string::npos);
    EXPECT_NE(init.find("--isolated"), std::string::npos);

    std::string build = help_of({"build", "--help"});
    EXPECT_EQ(build.find("--target"), std::string::npos);
    // The comma matches the way a short option is listed before its long form, so a `-t` inside
    // running text does not count.
    EXPECT_EQ(build.find("-t,"), std::string::npos);

    std::string migrate = help_of({"migrate", "--help"});
    // The two leading spaces and the trailing one match a row of the command list, not the word
    // "up" in a sentence.
    EXPECT_EQ(migrate.find("  up "), std::string::npos);
    EXPECT_EQ(migrate.find("REMOVED"), std::string::npos);

    std::string create = help_of({"migrate", "create", "--help"});
    // `--no-auto` cannot trip this search, because its `auto` follows a single hyphen; the
    // trailing space also rules out longer names that begin with `--auto`.
    EXPECT_EQ(create.find("--auto "), std::string::npos);
    EXPECT_EQ(create.find("-a,"), std::string::npos);
    EXPECT_NE(create.find("--no-auto"), std::string::npos);

    for (const char* sub : {"build", "engine"}) {
        EXPECT_EQ(help_of({"migrate", sub, "-h"}).find("--output"), std::string::npos) << sub;
    }
    EXPECT_EQ(help_of({"migrate", "run", "-h"}).find("--bin-dir"), std::string::npos);

    // The deprecated compact subcommands stay listed.
    std::string compact = help_of({"compact", "-h"});
    EXPECT_NE(compact.find("  run "), std::string::npos);
    EXPECT_NE(compact.find("  vacuum "), std::string::npos);

    // The hidden subcommand still answers its own help.
    EXPECT_NE(help_of({"migrate", "up", "--help"}).find("A tombstone rather than a deleted subcommand"),
              std::string::npos);
}

TEST(Help, LayoutDefaultsAndHelpLine) {
    std::string program = help_of({"-h"});
    auto usage = program.find("Usage:");
    auto commands = program.find("Commands:");
    auto options = program.find("Options:");
    // Compares the offsets of the first occurrences, which pins the order of the sections: usage,
    // then commands, then options.
    EXPECT_TRUE(usage < commands && commands < options);
    // `help` is listed after the real commands. If `coordinate` were missing, `find` would return
    // `npos`, the largest value, and the comparison would fail.
    EXPECT_LT(program.find("  coordinate "), program.find("  help "));
    EXPECT_LT(program.find("-h, --help"), program.find("-V, --version"));

    std::string generate = help_of({"generate", "-h"});
    EXPECT_LT(generate.find("Arguments:"), generate.find("Options:"));
    EXPECT_NE(generate.find("[default: all]"), std::string::npos);
    EXPECT_NE(help_of({"dev", "-h"}).find("[default: 200]"), std::string::npos);
    EXPECT_NE(help_of({"backup", "create", "-h"}).find("[default: backup.brintbk]"), std::string::npos);

    // The help line points at --help exactly where a longer text exists.
    const std::string more = "Print help (see more with '--help')";
    // These pages have a longer counterpart, so their help line must advertise it.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"dev", "-h"}, {"lsp", "-h"}, {"project", "-h"}, {"project", "show", "-h"}, {"migrate", "engine", "-h"}}) {
        EXPECT_NE(help_of(args).find(more), std::string::npos) << testing::PrintToString(args);
    }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-h"}, {"generate", "-h"}, {"build", "-h"}, {"init", "-h"}, {"compact", "stats", "-h"}}) {
        std::string page = help_of(args);
        EXPECT_EQ(page.find(more), std::string::npos) << testing::PrintToString(args);
        // The newline directly after the words shows that the help line ends there, with no
        // pointer to a longer page.
        EXPECT_NE(page.find("Print help\n"), std::string::npos) << testing::PrintToString(args);
    }

    // Short and long pages differ only where long texts exist.
    EXPECT_EQ(help_of({"generate", "-h"}), help_of({"generate", "--help"}));
    // `lsp` is the opposite case to `generate`: it has a long text, so its two pages must differ.
    EXPECT_NE(help_of({"lsp", "-h"}), help_of({"lsp", "--help"}));
    EXPECT_NE(help_of({"lsp", "--help"}).find("Thin launcher for the sibling `brintdb-lsp` binary"), std::string::npos);
}

// The `help` subcommand must equal `--help`, not `-h`. The `dev` case tells the two apart, since
// its short page points at a longer one. `backup help restore` shows that the subcommand also
// works below a command group.
TEST(Help, HelpSubcommandShowsTheLongPage) {
    EXPECT_EQ(help_of({"help", "build"}), help_of({"build", "--help"}));
    EXPECT_EQ(help_of({"help", "dev"}), help_of({"dev", "--help"}));
    EXPECT_EQ(help_of({"help", "migrate", "create"}), help_of({"migrate", "create", "--help"}));
    EXPECT_EQ(help_of({"backup", "help", "restore"}), help_of({"backup", "restore", "--help"}));
    EXPECT_EQ(help_of({"help"}), help_of({"--help"}));
}

// A bare call prints the same short page as `-h`, but on the error stream and with status 2, so a
// script that forgot its arguments does not mistake the page for output.
TEST(Help, NoArgumentsPrintsHelpAsAnError) {
    auto result = run_program(brintdb_bin(), {});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, help_of({"-h"}));
}

}  // namespace
