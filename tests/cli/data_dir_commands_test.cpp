// The backup, compact and tenant commands through the real program, on
// small data directories built here: exit statuses, the exact report lines,
// and what reaches a shell from the serving line.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

using brintdb::testkit::brintdb_bin;
using brintdb::testkit::run_program;
using brintdb::testkit::RunOptions;
using brintdb::testkit::RunResult;
using brintdb::testkit::TempDir;
namespace fs = std::filesystem;

// Builds small model folders byte by byte in a temporary directory, runs the real binary on them
// and compares statuses, report text and what is left on disk. Workspace::run makes that directory
// the working directory, which is why the commands print relative paths such as data/beta, and it
// keeps BRINTDB_HOME inside too. State carries over between commands within a test: a backup is
// created, listed, extended and then restored, and tenants are created before they are listed or
// dropped, so the order of steps matters. The sizes and ratios in the expected reports follow from
// the bytes that `model` writes.
struct Workspace {
    TempDir dir;
    RunResult run(const std::vector<std::string>& args) const {
        RunOptions options;
        options.cwd = dir.path();
        options.env["BRINTDB_HOME"] = (dir.path() / "cache").string();
        return run_program(brintdb_bin(), args, options);
    }
    // One model: `rows` rows of one u64 identity column, one version of
    // each record, the second of them deleted.
    void model(const std::string& name, std::size_t rows) const {
        // Neither the name nor the row count goes into this text, so every manifest written here
        // has the same size; the backup test counts on that when it doubles manifest_size.
        // row_count stays 0 although the reports show 3 rows for a three-row model, so their count
        // can't come from this field. The epoch and engine version 2 do reappear in the tables.
        dir.write("data/" + name + "/manifest.json",
                  R"({"row_count":0,"columns":[{"name":"id","column_type":"U64","column_index":0,"value_size":8,)"
                  R"("kind":"Fixed","relative_path":"fixed/u64_0.bin"}],"compaction_epoch":2,"engine_version":2})");
        // One byte per row, 0 for live and 1 for deleted. A model of a single row has no second
        // byte to set, so nothing in it is deleted.
        std::string tomb(rows, '\0');
        if (rows > 1) tomb[1] = 1;
        dir.write("data/" + name + "/tombstones.bin", tomb);
        std::string ids;
        // Each id is 8 bytes: a letter for the row, then seven fillers. The bytes depend only on
        // the row's position, so writing the same model again with more rows leaves the old
        // content as an exact prefix. This makes the change a pure append, which the incremental
        // backup needs.
        for (std::size_t i = 0; i < rows; ++i) ids += std::string(1, static_cast<char>('a' + i)) + std::string(7, 'v');
        dir.write("data/" + name + "/fixed/u64_0.bin", ids);
    }
};

TEST(BackupCommands, CreateListRestore) {
    Workspace ws;
    ws.model("users", 3);
    // The long name shows how a 30-character name sits in the table columns, and it sorts ahead of
    // users.
    ws.model("a_model_name_of_thirty_chars__", 1);
    auto created = ws.run({"-q", "backup", "create"});
    ASSERT_EQ(created.status, 0) << created.err;
    const auto manifest_size = fs::file_size(ws.dir.path() / "data/users/manifest.json");
    // The two models hold 3 + 1 = 4 rows, so there are 4 × 8 = 32 bytes of ids and 4 tombstone
    // bytes besides the two manifests. The report is printed in full despite -q.
    EXPECT_EQ(created.out,
              "\n✓ Backup created: backup.brintbk\n\n"
              "Model                            Rows      Epoch\n" +
                  std::string(48, '=') +
                  "\n"
                  "a_model_name_of_thirty_chars__            1          2\n"
                  "users                               3          2\n" +
                  std::string(48, '=') + "\n2 model(s), " + std::to_string(2 * manifest_size + 32 + 4) +
                  " B of committed data\n");

    auto listed = ws.run({"backup", "list", "backup.brintbk"});
    ASSERT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("Kind: full base (chain sequence 0)\nChain id: "), std::string::npos);
    EXPECT_NE(listed.out.find("\n\nModel                          Rows      Epoch  SchemaV  EngineV\n" +
                              std::string(65, '=') + "\na_model_name_of_thirty_chars__"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("\nusers                             3          2        1        2\n"), std::string::npos);
    EXPECT_TRUE(listed.out.ends_with("2        1        2\n"));

    auto json = ws.run({"backup", "list", "--json", "backup.brintbk"});
    ASSERT_EQ(json.status, 0);
    auto doc = nlohmann::json::parse(json.out);
    // Three files for each of the two models: manifest, tombstones and id column.
    EXPECT_EQ(doc["files"].size(), 6u);
    EXPECT_EQ(doc["base_offset"], 0);
    EXPECT_TRUE(doc["base"].is_null());

    // Grows users from 3 rows to 5 by writing its files again; the bytes of the first three rows
    // stay as they were in the base backup.
    ws.model("users", 5);
    auto delta = ws.run({"backup", "create", "--incremental", "--base", "backup.brintbk", "-o", "d1.brintbk"});
    ASSERT_EQ(delta.status, 0) << delta.err;
    EXPECT_TRUE(delta.out.starts_with("\n✓ Incremental backup created: d1.brintbk\n\n"));
    // The appended tails, and both manifests whole.
    EXPECT_TRUE(delta.out.ends_with(fmt::format("2 model(s), {} B of appended-tail data\n", 18 + 2 * manifest_size)))
        << delta.out;
    auto delta_list = ws.run({"backup", "list", "d1.brintbk"});
    EXPECT_NE(delta_list.out.find("Kind: incremental (chain sequence 1, base sequence 0)\n"), std::string::npos);

    // The base archive is named first and the increment built on it second.
    auto restored = ws.run({"backup", "restore", "backup.brintbk", "d1.brintbk", "-o", "out"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_NE(restored.out.find("\n✓ Restored to: out\n\nApplied 2 archive(s) (1 base + 1 incremental).\n"
                                "Model                            Rows\n" +
                                std::string(38, '=') + "\n"),
              std::string::npos)
        << restored.out;
    // The restore above has filled `out`, so the same target is now refused with status 7 and
    // nothing on stdout.
    auto again = ws.run({"backup", "restore", "backup.brintbk", "-o", "out"});
    EXPECT_EQ(again.status, 7);
    EXPECT_EQ(again.err, "error: Backup error: layout error: refusing to restore over existing non-empty directory "
                         "\"out\" (pass overwrite to replace)\n");
    EXPECT_EQ(again.out, "");

    // A file that doesn't begin with the archive's signature is reported as a format error, under
    // the same status 7 as the refused restore.
    ws.dir.write("junk.brintbk", "NOTANARCHIVE");
    auto junk = ws.run({"backup", "list", "junk.brintbk"});
    EXPECT_EQ(junk.status, 7);
    EXPECT_EQ(junk.err, "error: Backup error: archive format error: not a BrintDB backup archive (bad magic)\n");
}

TEST(CompactCommands, Reports) {
    Workspace ws;
    // With a data folder that exists but holds no models, the total is 0 bytes and the ratio must
    // still print as 0.0%.
    fs::create_directories(ws.dir.path() / "data");
    auto none = ws.run({"-q", "compact", "analyze"});
    ASSERT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("  Total disk usage:  0 B\n  Used space:        0 B\n  Dead space:        0 B\n"
                            "  Dead space ratio:  0.0%\n\nModels: 0\n\n\nRecommendations:\n  ✓ No models need compaction\n"),
              std::string::npos)
        << none.out;

    ws.model("users", 2);  // half the rows deleted
    auto analyzed = ws.run({"compact", "analyze"});
    ASSERT_EQ(analyzed.status, 0);
    // Two rows take 2 × 8 id bytes plus 2 tombstone bytes, 18 in all, and the one deleted row
    // accounts for 8 + 1 = 9 of them. The manifest isn't counted.
    EXPECT_NE(analyzed.out.find("Model                       Total         Used         Dead     Dead %\n" +
                                std::string(70, '=') +
                                "\nusers                        18 B          9 B          9 B      50.0%\n"),
              std::string::npos)
        << analyzed.out;
    EXPECT_NE(analyzed.out.find("  ⚠  1 model(s) exceed dead space threshold:\n    - users (50.0% dead space)\n"),
              std::string::npos);

    auto model = ws.run({"compact", "stats", "-m", "users"});
    ASSERT_EQ(model.status, 0);
    EXPECT_NE(model.out.find("\nModel: users\n===================\n\nRows:\n  Total:   2\n  Active:  1\n  Deleted: 1\n"),
              std::string::npos);
    // This table covers the column file alone, so it shows 16 and 8 bytes without the tombstones.
    // The row is labelled u64_0, as the file is, and not by the column's name, id.
    EXPECT_NE(model.out.find("Name                       Type        Total         Dead     Dead %\n" +
                             std::string(68, '=') + "\nu64_0                     Fixed         16 B          8 B      50.0%\n"),
              std::string::npos)
        << model.out;

    auto stats_json = nlohmann::json::parse(ws.run({"compact", "stats", "--json"}).out);
    auto analyze_json = nlohmann::json::parse(ws.run({"compact", "analyze", "--json"}).out);
    // The two reports come from separate runs, so their collection times may differ; everything
    // else has to be equal.
    stats_json.erase("collected_at");
    analyze_json.erase("collected_at");
    EXPECT_EQ(stats_json, analyze_json);
    // JSON carries the ratio as a fraction, where the text report prints 50.0%.
    EXPECT_EQ(stats_json["models"][0]["dead_space_ratio"], 0.5);
    EXPECT_TRUE(stats_json["models"][0]["last_compaction"].is_null());

    // An unknown model and a missing data directory both end with status 6 but have different
    // messages.
    auto missing = ws.run({"compact", "stats", "-m", "nope"});
    EXPECT_EQ(missing.status, 6);
    EXPECT_EQ(missing.err, "error: Compaction error: Model directory not found: \"data/nope\"\n");
    auto no_dir = ws.run({"compact", "stats", "-d", "elsewhere"});
    EXPECT_EQ(no_dir.status, 6);
    EXPECT_EQ(no_dir.err, "error: Compaction error: No such file or directory\n");
}

TEST(TenantCommands, Table) {
    // `err` is compared as a prefix. An empty `out` is checked only when the row expects a
    // failure.
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    Workspace ws;
    ws.dir.write("plain", "a file");
    const std::string invalid = "error: invalid tenant name '{}': must be a single path segment (no separators, not '.'/'..')\n";
    // Puts the name into the message exactly as given; for an empty name the quotes stand next to
    // each other.
    auto refused = [&](const std::string& name) {
        std::string text = invalid;
        text.replace(text.find("{}"), 2, name);
        return text;
    };
    // The rows share one workspace and run from top to bottom, so later ones build on earlier
    // ones: beta is created, refused as a duplicate, listed, dropped and then missing. Only "."
    // and ".." are special among names made of dots, so "..." is a valid tenant. Lists are in byte
    // order: '.' before capitals, capitals before small letters. The last row has both a bad name
    // and a refused root and gets status 10, so the root is checked before the name.
    const Row rows[] = {
        {{"tenant", "list"}, 0, "No tenants under data\n", ""},
        {{"tenant", "list", "--json"}, 0, "[]\n", ""},
        {{"tenant", "create", ""}, 1, "", refused("")},
        {{"tenant", "create", "."}, 1, "", refused(".")},
        {{"tenant", "drop", ".."}, 1, "", refused("..")},
        {{"tenant", "create", "a/b"}, 1, "", refused("a/b")},
        {{"tenant", "create", "a\\b"}, 1, "", refused("a\\b")},
        {{"-q", "tenant", "create", "beta"}, 0,
         "✓ Created tenant 'beta' at data/beta\n  Serve it with:  BRINTDB_TENANT=beta BRINTDB_DATA=data "
         "<your-generated-binary>\n",
         ""},
        {{"tenant", "create", "beta"}, 1, "", "error: tenant 'beta' already exists at data/beta\n"},
        {{"tenant", "create", "Acme"}, 0, "", ""},
        {{"tenant", "create", ".hidden"}, 0, "", ""},
        {{"tenant", "create", "..."}, 0, "", ""},
        {{"tenant", "list"}, 0, "Tenants under data:\n  ...\n  .hidden\n  Acme\n  beta\n", ""},
        {{"tenant", "drop", "beta"}, 1, "",
         "error: refusing to drop tenant 'beta' (data/beta) without --force — this deletes all its data\n"},
        {{"tenant", "drop", "beta", "--force"}, 0, "✓ Dropped tenant 'beta' (data/beta)\n", ""},
        {{"tenant", "drop", "beta", "--force"}, 1, "", "error: tenant 'beta' does not exist at data/beta\n"},
        {{"tenant", "list", "--json", "--root", "data"}, 0, "[\"...\",\".hidden\",\"Acme\"]\n", ""},
        {{"tenant", "list", "-r", "plain"}, 1, "", "error: IO error: Not a directory\n"},
        {{"tenant", "create", "a/b", "--root", "cache/t"}, 10, "", "error: Configuration error: Data root cache/t"},
    };
    for (const auto& row : rows) {
        auto result = ws.run(row.args);
        const auto where = testing::PrintToString(row.args);
        EXPECT_EQ(result.status, row.status) << where << result.err;
        // A successful row with empty `out` makes no claim about the output, while a failing row
        // must leave stdout empty.
        if (!row.out.empty() || row.status != 0) {
            EXPECT_EQ(result.out, row.out) << where;
        }
        // An empty `err` is a prefix of any text, so a successful row doesn't restrict stderr.
        EXPECT_TRUE(result.err.starts_with(row.err)) << where << "\n" << result.err;
    }
    EXPECT_TRUE(fs::is_directory(ws.dir.path() / "data/Acme"));

    // A link standing for a tenant is listed as nothing and dropped as a link.
    ws.dir.write("elsewhere/keep", "data");
    fs::create_directory_symlink(ws.dir.path() / "elsewhere", ws.dir.path() / "data/linked");
    // The list is the same as before the link was made.
    EXPECT_EQ(ws.run({"tenant", "list"}).out, "Tenants under data:\n  ...\n  .hidden\n  Acme\n");
    auto dropped = ws.run({"tenant", "drop", "linked", "--force"});
    EXPECT_EQ(dropped.status, 0) << dropped.err;
    // symlink_status looks at the link itself. A plain exists on the path would follow the link
    // and report on its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ws.dir.path() / "data/linked")));
    // Dropping must remove the link without going through it, or the files of the folder it points
    // to would be lost.
    EXPECT_TRUE(fs::exists(ws.dir.path() / "elsewhere/keep"));
}

// A root that is itself a database's data directory (what a server started
// without BRINTDB_TENANT serves) holds models, not tenants: every tenant
// command refuses it and leaves it as it was. A tenant root whose tenants
// hold those files is no data directory itself.
TEST(TenantCommands, RefuseARootThatIsADataDirectory) {
    struct Case {
        std::string file;
        std::string mark;
    };
    // Three marker files directly in the root, and one manifest a level down inside a model
    // folder; each is enough by itself for the refusal.
    const Case cases[] = {
        {".brintdb.lock", "it holds .brintdb.lock"},
        {"_txn_journal.log", "it holds _txn_journal.log"},
        {"_replication.log", "it holds _replication.log"},
        {"post/manifest.json", "its folder 'post' holds a model's manifest.json"},
    };
    for (const auto& c : cases) {
        Workspace ws;
        ws.dir.write("served/" + c.file, "");
        // Gives the drop command an existing folder to aim at. It has no manifest, so c.file alone
        // marks the root as a data directory.
        ws.dir.write("served/zz_model/tombstones.bin", "");
        const std::string refusal = "error: refusing to use served as the tenant root: it is a database's data "
                                    "directory (" + c.mark + "), so its folders are that database's models, not "
                                    "tenants — pass --root (or set [tenant].root to) the folder that holds one "
                                    "data directory per tenant\n";
        // The first list is spelled out with its type because the element type of the braced range
        // can't be deduced from nested braces alone.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"tenant", "list", "--root", "served"},
              {"tenant", "list", "--json", "--root", "served"},
              {"tenant", "create", "acme", "--root", "served"},
              {"tenant", "drop", "zz_model", "--force", "--root", "served"}}) {
            auto result = ws.run(args);
            EXPECT_EQ(result.status, 1) << c.file << testing::PrintToString(args);
            EXPECT_EQ(result.out, "") << c.file;
            EXPECT_EQ(result.err, refusal) << c.file << testing::PrintToString(args);
        }
        // Checked after all four commands: create must not have made its folder, and drop must not
        // have deleted anything even with --force.
        EXPECT_FALSE(fs::exists(ws.dir.path() / "served/acme")) << c.file;
        EXPECT_TRUE(fs::exists(ws.dir.path() / "served/zz_model/tombstones.bin")) << c.file;

        // The same file one level further down belongs to the tenant acme, so the folder above it
        // is a valid tenant root.
        ws.dir.write("tenants/acme/" + c.file, "");
        auto listed = ws.run({"tenant", "list", "--json", "--root", "tenants"});
        EXPECT_EQ(listed.out, "[\"acme\"]\n") << c.file << listed.err;
    }
}

TEST(TenantCommands, ServingLineReachesTheShellIntact) {
    Workspace ws;
    // The values contain blanks, a semicolon, an ampersand and both kinds of quotes, which a shell
    // would split on or act upon if they were printed bare.
    ws.dir.write("brintdb.toml", "[auth]\nenabled = true\nissuer = \"a b;c\"\naudience = \"it's & \\\"that\\\"\"\n"
                                 "tenant_claim = \"tid\"\n");
    // The name adds a tab and a command substitution, `$(x)`, which must arrive as plain text and
    // not be run.
    const std::string name = "o'neil & \"co\"\t$(x)";
    auto created = ws.run({"tenant", "create", name, "--root", "my data"});
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string marker = "  Serve it with:  ";
    auto at = created.out.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Keeps just the assignments: the text after the marker, up to the placeholder for the binary.
    std::string line = created.out.substr(at + marker.size());
    line = line.substr(0, line.find(" <your-generated-binary>"));
    RunOptions in_dir;
    in_dir.cwd = ws.dir.path();
    // With /usr/bin/env in the place of the binary, the shell applies the assignments to that one
    // command, which prints the values as a real server would receive them.
    auto shell = run_program("/bin/sh", {"-c", line + " /usr/bin/env"}, in_dir);
    ASSERT_EQ(shell.status, 0) << shell.err;
    for (const std::string& expected : {"BRINTDB_TENANT=" + name, std::string("BRINTDB_DATA=my data"),
                                       std::string("BRINTDB_JWT_ISSUER=a b;c"),
                                       std::string("BRINTDB_JWT_AUDIENCE=it's & \"that\""),
                                       std::string("BRINTDB_TENANT_CLAIM=tid")}) {
        // The newline after the value makes sure that nothing was appended to it.
        EXPECT_NE(shell.out.find(expected + "\n"), std::string::npos) << expected << "\n" << shell.out;
    }
    // Plain values keep their plain text.
    EXPECT_NE(created.out.find(" BRINTDB_TENANT_CLAIM=tid <your-generated-binary>\n"), std::string::npos);

    // Bytes outside ASCII and a control byte have to come back unchanged from the JSON list. This
    // name sorts first, as 'e' comes before 'o'.
    ws.run({"tenant", "create", "e\xcc\x81t\xc3\xa9\x01", "--root", "my data"});
    auto listed = ws.run({"tenant", "list", "--json", "--root", "my data"});
    ASSERT_EQ(listed.status, 0);
    auto names = nlohmann::json::parse(listed.out);
    EXPECT_EQ(names, (nlohmann::json{"e\xcc\x81t\xc3\xa9\x01", name}));
}

}  // namespace
