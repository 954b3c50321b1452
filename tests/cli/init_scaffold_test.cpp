// `brintdb init` end to end: every template scaffolds a project whose schema
// validates, the project joins or stands alone, and the deployment files
// keep the unauthenticated server off the network.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brintdb::testkit::brintdb_bin;
using brintdb::testkit::run_program;
using brintdb::testkit::RunOptions;
using brintdb::testkit::RunResult;
using brintdb::testkit::TempDir;

// Reads the whole file unchanged, line endings included. A file that cannot be opened gives an
// empty string, so the searches that expect some text fail on it.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A workspace bounded by its own .git, with a fake home and cache home.
struct Workspace {
    // Must stay declared before `root`: members are initialised in declaration order, and `root`
    // is computed from this directory's path.
    TempDir dir{"brintdb-init"};
    // Resolves symbolic links, so that paths built from `root` agree with the resolved ones the
    // program prints, as in the message about joining an enclosing project.
    fs::path root = fs::canonical(dir.path());

    Workspace() {
        fs::create_directories(root / ".git");
        // The cache directory that `run` names is not created here, so anything found under it was
        // put there by the program.
        fs::create_directories(root / "home");
    }
    // An empty `cwd` stands for the workspace root. Home and cache both point inside the temporary
    // directory, which keeps the user's own settings and cache out of the result.
    RunResult run(const std::vector<std::string>& args, const fs::path& cwd = {}) const {
        RunOptions options;
        options.cwd = cwd.empty() ? root : cwd;
        options.env["HOME"] = (root / "home").string();
        options.env["BRINTDB_HOME"] = (root / "cache").string();
        options.env["NO_COLOR"] = "1";
        options.env["CLICOLOR_FORCE"] = std::nullopt;
        return run_program(brintdb_bin(), args, options);
    }
};

// Runs init, then validate, then `project show` on the same project, so the scaffolded files are
// not only present but also accepted by the commands that read them.
TEST(Init, EveryTemplateScaffoldsAValidProject) {
    for (const std::string tmpl : {"blank", "blog", "ecommerce", "todo"}) {
        SCOPED_TRACE(tmpl);
        Workspace ws;
        auto init = ws.run({"init", "shop", "--template", tmpl});
        ASSERT_EQ(init.status, 0) << init.out << init.err;
        EXPECT_EQ(init.err, "");
        const fs::path shop = ws.root / "shop";
        for (const char* entry : {"generated", "data", "schema.brint", "brintdb.toml", ".gitignore",
                                  "README.md", "Dockerfile", ".dockerignore", "docker-compose.yml",
                                  "deploy/shop.service", "deploy/shop.env", "deploy/README.md"}) {
            EXPECT_TRUE(fs::exists(shop / entry)) << entry;
        }
        // The generated Rust is compiled in the build cache, so a manifest in the project would be
        // wrong.
        EXPECT_FALSE(fs::exists(shop / "Cargo.toml"));
        auto validate = ws.run({"validate"}, shop);
        EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
        EXPECT_NE(validate.out.find("Schema valid"), std::string::npos) << validate.out;
        // The scaffolded configuration governs the project without complaint.
        auto show = ws.run({"project", "show"}, shop);
        EXPECT_EQ(show.status, 0) << show.err;
        // The id is the directory name plus 8 hexadecimal digits that vary, hence the pattern. The
        // text in parentheses proves that it was read from the written configuration, not derived
        // again.
        EXPECT_TRUE(std::regex_search(show.out, std::regex("Id:           shop-[0-9a-f]{8} \\(from \\[project\\]\\.id\\)")))
            << show.out;
    }
}

TEST(Init, OutputAndTheSchemaText) {
    Workspace ws;
    auto init = ws.run({"init", "app"});
    ASSERT_EQ(init.status, 0) << init.err;
    // No template was named here, so this is the default schema, pinned byte for byte.
    EXPECT_EQ(slurp(ws.root / "app/schema.brint"),
              "// BrintDB Schema\n// Define your models below\n\nUser {\n  id: +uuid\n  email: ^&string @email\n"
              "  created_at: +timestamp\n}\n");
    EXPECT_EQ(init.out,
              "\n✨ Creating project: app\n\n"
              "✓ Created project directory structure\n"
              "📄 Created schema.brint\n"
              "⚙️ Created brintdb.toml\n"
              "📝 Created .gitignore\n"
              "📖 Created README.md\n"
              "🐳 Created Dockerfile, .dockerignore, docker-compose.yml\n"
              "🐧 Created deploy/app.service, deploy/app.env, deploy/README.md\n"
              "✓ Done! Run the following to get started:\n\n"
              "  cd app\n  brintdb generate\n  brintdb build\n\n"
              "ℹ This project contains no Cargo.toml on purpose (#335): BrintDB compiles the generated Rust in its own "
              "build cache. `brintdb build` prints where the artifacts landed; `brintdb build --print-artifact server` "
              "prints just the server binary's path.\n");
    const std::string config = slurp(ws.root / "app/brintdb.toml");
    // The newlines anchor the match to a whole line holding the project name and 8 hexadecimal
    // digits.
    EXPECT_TRUE(std::regex_search(config, std::regex("\nid = \"app-[0-9a-f]{8}\"\n")));
    EXPECT_NE(config.find("\nisolated = true\n"), std::string::npos);

    // Nothing is claimed by init.
    EXPECT_FALSE(fs::exists(ws.root / "cache/ledger"));

    // A second init on the same path fails before touching anything.
    const auto before = fs::last_write_time(ws.root / "app/brintdb.toml");
    // A different template is asked for on purpose: had the schema been overwritten, the text of
    // the blank one, searched for below, would be gone.
    auto again = ws.run({"init", "app", "--template", "blog"});
    EXPECT_EQ(again.status, 11);
    EXPECT_NE(again.err.find("error: Project already exists: app\n"), std::string::npos) << again.err;
    EXPECT_EQ(fs::last_write_time(ws.root / "app/brintdb.toml"), before);
    EXPECT_NE(slurp(ws.root / "app/schema.brint").find("BrintDB Schema"), std::string::npos);

    // An unknown template (names are case-sensitive) warns and uses blank.
    auto unknown = ws.run({"init", "other", "--template", "Blog"});
    EXPECT_EQ(unknown.status, 0);
    EXPECT_NE(unknown.out.find("⚠ Unknown template 'Blog', using blank\n"), std::string::npos) << unknown.out;
    // The first project was created without naming a template, so equal schemas also show that the
    // default and the fallback are the same.
    EXPECT_EQ(slurp(ws.root / "other/schema.brint"), slurp(ws.root / "app/schema.brint"));

    // `-q` silences the report but not the work: the files still appear, with the project name in
    // their own names.
    auto quiet = ws.run({"-q", "init", "silent"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_TRUE(fs::exists(ws.root / "silent/deploy/silent.env"));
}

// The scaffolded tenant root is also the server's default data directory:
// init leaves it empty, so the first listing shows no tenant init made.
TEST(Init, TheTenantRootHoldsOnlyTheTenantsCreated) {
    Workspace ws;
    ASSERT_EQ(ws.run({"init", "p", "--template", "blog"}).status, 0);
    const fs::path p = ws.root / "p";
    // Checks for no entry at all, so even a placeholder file in the directory would fail.
    EXPECT_TRUE(fs::is_empty(p / "data"));
    // The steps share one project and depend on their order: the listings before the create and
    // after the drop must be empty, and only the one between them shows `acme`.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } steps[] = {
        {{"tenant", "list"}, "No tenants under ./data\n"},
        {{"tenant", "list", "--json"}, "[]\n"},
        {{"-q", "tenant", "create", "acme"}, "✓ Created tenant 'acme' at ./data/acme\n"},
        {{"tenant", "list"}, "Tenants under ./data:\n  acme\n"},
        {{"tenant", "drop", "acme", "--force"}, "✓ Dropped tenant 'acme' (./data/acme)\n"},
        {{"tenant", "list", "--json"}, "[]\n"},
    };
    for (const auto& step : steps) {
        // The label is the last argument of the step, for example `acme` for the create.
        SCOPED_TRACE(step.args.back());
        const auto r = ws.run(step.args, p);
        EXPECT_EQ(r.status, 0) << r.err;
        // Only the beginning is pinned, so a command may print more after the expected text.
        EXPECT_TRUE(r.out.starts_with(step.out)) << r.out;
    }
}

TEST(Init, JoiningAnEnclosingProjectOrStandingAlone) {
    Workspace ws;
    fs::create_directories(ws.root / "mono");
    // The stream closes at the end of the statement, so the enclosing configuration is complete
    // before init looks for it.
    std::ofstream(ws.root / "mono/brintdb.toml") << "[project]\nid = \"mono-1\"\n";

    auto joined = ws.run({"init", "shop"}, ws.root / "mono");
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_NE(joined.out.find("ℹ Joining the enclosing project mono-1 (rooted at " + (ws.root / "mono").string() +
                              "). Pass --isolated to stand alone instead.\n"),
              std::string::npos)
        << joined.out;
    const std::string config = slurp(ws.root / "mono/shop/brintdb.toml");
    // A joined project must not carry an id of its own, because that would compete with the
    // enclosing one. The newline limits the search to a key at the start of a line.
    EXPECT_EQ(config.find("\nid = "), std::string::npos);
    EXPECT_NE(config.find("\nisolated = false\n"), std::string::npos);
    // The joined project's schemas resolve to the enclosing id.
    auto show = ws.run({"project", "show"}, ws.root / "mono/shop");
    EXPECT_NE(show.out.find("Id:           mono-1 (from [project].id)"), std::string::npos) << show.out;

    // The same enclosing project is in reach as before, so only the flag can explain the missing
    // message and the project's own id.
    auto alone = ws.run({"init", "solo", "--isolated"}, ws.root / "mono");
    ASSERT_EQ(alone.status, 0);
    EXPECT_EQ(alone.out.find("Joining"), std::string::npos);
    const std::string solo = slurp(ws.root / "mono/solo/brintdb.toml");
    EXPECT_TRUE(std::regex_search(solo, std::regex("\nid = \"solo-[0-9a-f]{8}\"\n")));
    EXPECT_NE(solo.find("\nisolated = true\n"), std::string::npos);

    // Run from the root, which has no `brintdb.toml`: the flag alone decides the setting, even
    // with nothing to join.
    auto forced = ws.run({"init", "child", "--no-isolated"});
    ASSERT_EQ(forced.status, 0);
    EXPECT_NE(slurp(ws.root / "child/brintdb.toml").find("\nisolated = false\n"), std::string::npos);

    // An enclosing identity that cannot be resolved ends init before anything is written.
    std::ofstream(ws.root / "mono/brintdb.toml") << "[project]\nid = \"a/b\"\n";
    auto refused = ws.run({"init", "broken"}, ws.root / "mono");
    // Status 10 marks a configuration error, as opposed to 11 for a project that already exists.
    // The slash makes the enclosing id invalid.
    EXPECT_EQ(refused.status, 10);
    EXPECT_NE(refused.err.find("error: Configuration error: Invalid project id \"a/b\""), std::string::npos);
    EXPECT_FALSE(fs::exists(ws.root / "mono/broken"));
}

TEST(Init, NamesFromAPathAndTheDeploymentFiles) {
    Workspace ws;
    fs::create_directories(ws.root / "work");
    // Started in `work`, the path leads to `apps/shop` under the root. `apps` does not exist yet,
    // so init has to create the parent as well.
    auto init = ws.run({"init", "../apps/shop"}, ws.root / "work");
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("Creating project: ../apps/shop\n"), std::string::npos);
    EXPECT_NE(init.out.find("\n  cd ../apps/shop\n"), std::string::npos);
    const fs::path shop = ws.root / "apps/shop";
    // The title repeats the argument as typed, while the deployment files below use only its last
    // component, `shop`.
    EXPECT_TRUE(slurp(shop / "README.md").starts_with("# ../apps/shop\n\nA BrintDB project.\n"));

    const std::string dockerfile = slurp(shop / "Dockerfile");
    // Docker honours a syntax directive only at the top of the file, so the beginning is checked
    // instead of mere presence.
    EXPECT_TRUE(dockerfile.starts_with("# syntax=docker/dockerfile:1\n"));
    EXPECT_NE(dockerfile.find("#   docker build -t shop .\n"), std::string::npos);
    // The builder copies an installed brintdb from the build context; nothing
    // comes from a package registry.
    EXPECT_EQ(dockerfile.find("cargo install"), std::string::npos);
    EXPECT_NE(dockerfile.find("COPY .brintdb/ /opt/brintdb/\n"), std::string::npos);
    EXPECT_NE(dockerfile.find("--print-artifact server)\" /out/server"), std::string::npos);
    EXPECT_NE(slurp(shop / "README.md").find("make install PREFIX="), std::string::npos);
    // The Dockerfile copies `.brintdb/` from the build context. An ignore rule for it would remove
    // the directory from that context and break the copy.
    EXPECT_EQ(slurp(shop / ".dockerignore").find(".brintdb"), std::string::npos);

    // The server is reachable only from the host until [auth] is enabled.
    const std::string compose = slurp(shop / "docker-compose.yml");
    EXPECT_NE(compose.find("services:\n  shop:\n"), std::string::npos);
    EXPECT_NE(compose.find("- \"127.0.0.1:3000:3000\"\n"), std::string::npos);
    EXPECT_EQ(compose.find("- \"3000:3000\""), std::string::npos);
    const std::string env = slurp(shop / "deploy/shop.env");
    EXPECT_NE(env.find("\nBRINTDB_HOST=127.0.0.1\n"), std::string::npos);
    EXPECT_EQ(env.find("\nBRINTDB_HOST=0.0.0.0"), std::string::npos);
    EXPECT_NE(env.find("BRINTDB_DATA=/var/lib/shop\n"), std::string::npos);
    // Both files must mention the setting that has to be enabled before the address is opened up.
    for (const std::string* text : {&compose, &env}) EXPECT_NE(text->find("[auth]"), std::string::npos);

    const std::string unit = slurp(shop / "deploy/shop.service");
    // The names have to agree across files. systemd places `StateDirectory=shop` at
    // `/var/lib/shop`, the path that `BRINTDB_DATA` names in the environment file.
    for (const char* line : {"Description=shop — BrintDB generated server\n", "ExecStart=/usr/local/bin/shop\n",
                             "EnvironmentFile=/etc/shop/shop.env\n", "StateDirectory=shop\n",
                             "LimitNOFILE=65536\n", "WantedBy=multi-user.target\n"}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(slurp(shop / "deploy/README.md").starts_with("# On-host deployment (shop)\n"));
    // The leading slash ties the ignore rule to the project's top directory, so a `data` folder
    // deeper down is not ignored.
    EXPECT_NE(slurp(shop / ".gitignore").find("\n/data/\n"), std::string::npos);
}

}  // namespace

namespace {

// Failures name what they were about: an empty name is refused as such, and
// a directory that cannot be made is named with the system's reason.
TEST(Init, AnEmptyNameOrABlockedPathIsRefusedByName) {
    Workspace ws;
    // The empty string is passed as a real argument, so this differs from leaving the name out.
    auto empty = ws.run({"init", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("The project name is empty; name the directory to create"), std::string::npos)
        << empty.err;
    // A regular file stands where a parent directory is needed, so creating `taken/shop` fails in
    // the file system. The message must carry the path as typed along with the system's reason.
    std::ofstream(ws.root / "taken") << "a file\n";
    auto blocked = ws.run({"init", "taken/shop"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("IO error: taken/shop: Not a directory"), std::string::npos) << blocked.err;
}

}  // namespace
