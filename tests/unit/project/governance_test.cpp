// Schema discovery, the configuration chain, governing settings and project
// identity, on real trees in a temporary directory (its own .git, HOME and
// BRINTDB_HOME).

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "brintdb/project/discovery.hpp"
#include "brintdb/project/governing.hpp"
#include "brintdb/project/identity.hpp"
#include "brintdb/project/paths.hpp"
#include "tree.hpp"

namespace {

namespace fs = std::filesystem;
using brintdb::CliError;
using brintdb::project::Chain;
using brintdb::testing_tree::Tree;

// A config that would fail the walk if it were ever read.
const char* kPoison = "this is = = not toml\n";

// One file to create before the walk. The path is relative to the tree, and the text is written as
// it stands, so a row can hold bytes that are not valid UTF-8.
struct File {
    std::string path;
    std::string text;
};

// Rows fill these members by position, so their order matters. A row may stop early and leave the
// members from `derived` on at their defaults, as the row for the plain id "shop-1" does.
struct Case {
    std::string name;
    std::vector<File> files;
    std::string start;  // the directory walked from, relative to the tree
    // Expected outcome: the chain's links and root, then the identity.
    std::vector<std::string> links;
    // Relative to the tree, like `links`. Rows with `walk_fails` leave it empty and it is not
    // compared for them.
    std::string root;
    std::string id;  // a regular expression over the id, or empty when identify fails
    // True when the id is made from the directory because the root declares none; false when it
    // comes from `[project].id`.
    bool derived = false;
    // The kind expected from the one call that must fail: the walk when `walk_fails` is set,
    // otherwise identify. A row with `walk_fails` must set it, because the loop dereferences it
    // there without a check.
    std::optional<CliError::Kind> error = std::nullopt;
    // Searched for rather than matched whole, so only the anchors pin its ends. A pattern with `^`
    // and no `$` fixes just the start of the text.
    std::string message = {};  // a regular expression over the error text
    // Chooses which step has to fail. With it unset, a row with an error still needs a successful
    // walk with the right links and root before identify is tried.
    bool walk_fails = false;
};

// Shortens a path for comparison with the table. The tree root itself becomes an empty string, and
// a path outside the tree comes back whole, so a mismatch shows where it really points.
std::string rel(const Tree& tree, const fs::path& p) {
    auto inside = brintdb::paths::strip_prefix(p, tree.root());
    return inside ? inside->string() : p.string();
}

// Links are listed nearest first and hold the configs met on the way up, whether or not they
// belong to the project. The root moves up past a config only when that config says `isolated =
// false`: with it in p/a the root is p, without it the root stays p/a although p is still a link.
TEST(Governance, ChainRootAndIdentity) {
    // Escapes pass through several layers here. The TOML id a\b is quoted in the error with its
    // backslash doubled, so the pattern needs four backslashes and the C++ literal eight. The
    // position 4:4 in the refused nested id counts from one: the key is on the fourth line, after
    // three spaces.
    const std::vector<Case> cases{
        {"no config: derived from the start directory",
         {{"p/a/b/.keep", ""}},
         "p/a/b",
         {},
         "p/a/b",
         "b-[0-9a-f]{16}",
         true},
        {"the walk stops after the directory holding .git",
         {{"brintdb.toml", kPoison},
          {"p/.git/HEAD", ""},
          {"p/brintdb.toml", "[project]\nid = \"shop-1\"\n"},
          {"p/a/brintdb.toml", "[project]\nisolated = false\n"},
          {"p/a/b/.keep", ""}},
         "p/a/b",
         {"p/a", "p"},
         "p",
         "shop-1"},
        {"a .git file stops the walk too",
         {{"brintdb.toml", kPoison},
          {"p/.git", "gitdir: elsewhere\n"},
          {"p/brintdb.toml", "[project]\nid = \"shop-1\"\n"},
          {"p/a/.keep", ""}},
         "p/a",
         {"p"},
         "p",
         "shop-1"},
        {"nested configs without isolated: the nearest is the root",
         {{"p/brintdb.toml", "[project]\nid = \"outer\"\n"}, {"p/a/brintdb.toml", "[generate]\ntargets = [\"rust\"]\n"}},
         "p/a",
         {"p/a", "p"},
         "p/a",
         "a-[0-9a-f]{16}",
         true},
        {"both not isolated: the farthest is the root",
         {{"p/brintdb.toml", "[project]\nisolated = false\nid = \"far\"\n"},
          {"p/a/brintdb.toml", "[project]\nisolated = false\n"}},
         "p/a",
         {"p/a", "p"},
         "p",
         "far"},
        {"an id below the root is refused, even when equal to the root's",
         {{"p/brintdb.toml", "[project]\nid = \"x\"\n"},
          {"p/a/brintdb.toml", "# nested\n[project]\nisolated = false\n   id = \"x\"\n"}},
         "p/a",
         {"p/a", "p"},
         "p",
         "",
         false,
         CliError::Kind::ConfigParse,
         "^.*/p/a/brintdb.toml:4:4: `\\[project\\]\\.id` is declared at a config that is not the project root\\.\n\n"
         "This config is nested inside the project rooted at .*/p, so the id it declares is never used — it reads as "
         "authoritative and is not\\.\n\nEither remove the key, or set `isolated = true` here to make these schemas "
         "a project of their own\\.$"},
        {"an isolated nested config with its own id is its own project",
         {{"p/brintdb.toml", "[project]\nid = \"outer\"\n"}, {"p/a/brintdb.toml", "[project]\nid = \"inner\"\n"}},
         "p/a",
         {"p/a", "p"},
         "p/a",
         "inner"},
        {"the id \".\" is invalid",
         {{"p/brintdb.toml", "[project]\nid = \".\"\n"}},
         "p",
         {"p"},
         "p",
         "",
         false,
         CliError::Kind::Config,
         "^Invalid project id \"\\.\" from `\\[project\\]\\.id`: a project id is used verbatim as a directory name, so "
         "it cannot be empty, contain a path separator, or be `\\.` or `\\.\\.`\\.$"},
        {"the id \"..\" is invalid", {{"p/brintdb.toml", "[project]\nid = \"..\"\n"}}, "p", {"p"}, "p", "", false,
         CliError::Kind::Config, "^Invalid project id \"\\.\\.\" from"},
        {"the empty id is invalid", {{"p/brintdb.toml", "[project]\nid = \"\"\n"}}, "p", {"p"}, "p", "", false,
         CliError::Kind::Config, "^Invalid project id \"\" from"},
        {"an id with a slash is invalid", {{"p/brintdb.toml", "[project]\nid = \"a/b\"\n"}}, "p", {"p"}, "p", "",
         false, CliError::Kind::Config, "^Invalid project id \"a/b\" from"},
        {"an id with a backslash is invalid", {{"p/brintdb.toml", "[project]\nid = 'a\\b'\n"}}, "p", {"p"}, "p", "",
         false, CliError::Kind::Config, "^Invalid project id \"a\\\\\\\\b\" from"},
        {"an id with a tab is invalid", {{"p/brintdb.toml", "[project]\nid = \"a\\tb\"\n"}}, "p", {"p"}, "p", "",
         false, CliError::Kind::Config, "^Invalid project id \"a\\\\tb\" from"},
        {"an id with a C1 control is invalid", {{"p/brintdb.toml", "[project]\nid = \"a\\u0085b\"\n"}}, "p", {"p"},
         "p", "", false, CliError::Kind::Config, "^Invalid project id "},
        {"the home directory is never read",
         {{"home/brintdb.toml", kPoison}, {"home/proj/brintdb.toml", "[project]\nisolated = false\n"}},
         "home/proj",
         {"home/proj"},
         "home/proj",
         "proj-[0-9a-f]{16}",
         true},
        {"a walk that starts in the home directory has no links",
         {{"home/brintdb.toml", kPoison}},
         "home",
         {},
         "home",
         "home-[0-9a-f]{16}",
         true},
        {"a config that is not UTF-8 ends the walk",
         {{"p/brintdb.toml", "[project]\nid = \"\xff\"\n"}},
         "p",
         {},
         "",
         "",
         false,
         CliError::Kind::Config,
         "^Cannot read config file '.*/p/brintdb.toml': stream did not contain valid UTF-8$",
         true},
        {"a farther config that does not parse ends the walk",
         {{"p/brintdb.toml", "[project]\nbogus = 1\n"}, {"p/a/brintdb.toml", "[project]\n"}},
         "p/a",
         {},
         "",
         "",
         false,
         CliError::Kind::ConfigParse,
         "^.*/p/brintdb.toml:\nTOML parse error at line 2, column 1\n(.|\n)*unknown field `bogus`",
         true},
        // Passing it over would silently drop the configuration meant there.
        {"a brintdb.toml directory ends the walk",
         {{"p/brintdb.toml/.keep", ""}, {"p/brintdb.toml/x", ""}},
         "p",
         {},
         "",
         "",
         false,
         CliError::Kind::Config,
         "^Cannot read config file '.*/p/brintdb.toml': it is not a regular file$",
         true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new tree for each row, so no config or .git left by an earlier row can end or extend
        // this walk.
        Tree tree;
        for (const File& file : row.files) tree.write(file.path, file.text);
        auto chain = Chain::walk(tree.root() / row.start);
        // A failed walk leaves no chain to identify, so these rows check the error and go on to
        // the next row before anything below dereferences `chain`.
        if (row.walk_fails) {
            ASSERT_FALSE(chain);
            EXPECT_EQ(chain.error().kind(), *row.error);
            EXPECT_TRUE(std::regex_search(chain.error().text(), std::regex(row.message))) << chain.error().text();
            continue;
        }
        // ASSERT leaves the whole test function, which guards the dereferences below but also
        // means that the rows after a failing one do not run.
        ASSERT_TRUE(chain) << chain.error().display();
        std::vector<std::string> links;
        for (const auto& link : chain->links) {
            links.push_back(rel(tree, link.dir));
            // The directory and the file path of a link are separate fields that have to agree.
            // They are compared by component, so a doubled slash would not count as a difference.
            EXPECT_TRUE(brintdb::paths::equal(link.path, link.dir / "brintdb.toml"));
        }
        EXPECT_EQ(links, row.links);
        // With no links there is no config to supply a root, and the directory the walk started
        // from takes its place.
        EXPECT_EQ(rel(tree, chain->root_dir()), row.root);

        auto identity = brintdb::project::identify(*chain);
        // Reaching this with an error means the chain was good and the id was not, so links and
        // root have already been checked for the refused ids.
        if (row.error) {
            ASSERT_FALSE(identity) << identity->id;
            EXPECT_EQ(identity.error().kind(), *row.error);
            EXPECT_TRUE(std::regex_search(identity.error().text(), std::regex(row.message))) << identity.error().text();
            // Both Config and ConfigParse rows come through here, so the two kinds share exit code
            // 10.
            EXPECT_EQ(identity.error().exit_code(), 10);
            continue;
        }
        ASSERT_TRUE(identity) << identity.error().display();
        // The pattern must cover the whole id, unlike the error patterns above. A literal such as
        // "shop-1" therefore works as an exact comparison.
        EXPECT_TRUE(std::regex_match(identity->id, std::regex(row.id))) << identity->id;
        EXPECT_EQ(identity->derived, row.derived);
        EXPECT_EQ(rel(tree, identity->root), row.root);
    }
}

// Contrasts the two generated forms. A derived id must come out the same on each run, so it ends
// in a hash of the path; a minted id must differ between calls, so its suffix cannot depend on the
// path alone.
TEST(Governance, DerivedAndMintedIds) {
    Tree tree;
    // The name mixes case, an underscore, a space and a final "!" to separate the two clean-ups.
    // The derived id keeps case and underscore, giving My_App-v2, while the minted one lowers the
    // case and turns the underscore into a dash, giving my-app-v2. Neither keeps a dash for the
    // "!".
    const fs::path app = tree.mkdir("My_App v2!");
    auto chain = Chain::walk(app);
    ASSERT_TRUE(chain);
    auto identity = brintdb::project::identify(*chain);
    ASSERT_TRUE(identity);
    // The hash covers the full path, not just the last name, so directories with the same name in
    // different places get different ids unless their hashes collide.
    const std::string hash = brintdb::paths::hex16(brintdb::paths::fnv1a64(app.string()));
    EXPECT_EQ(identity->id, "My_App-v2-" + hash);
    EXPECT_TRUE(std::regex_match(brintdb::project::mint_id(app), std::regex("my-app-v2-[0-9a-f]{8}")));

    // Nothing in this name survives the clean-up, so both forms fall back to "project" instead of
    // starting with a dash.
    const fs::path bangs = tree.mkdir("!!!");
    auto bang_chain = Chain::walk(bangs);
    ASSERT_TRUE(bang_chain);
    EXPECT_TRUE(std::regex_match(brintdb::project::identify(*bang_chain)->id, std::regex("project-[0-9a-f]{16}")));
    EXPECT_TRUE(std::regex_match(brintdb::project::mint_id(bangs), std::regex("project-[0-9a-f]{8}")));
    // The filesystem root has no last component to take a name from and uses the same fallback.
    EXPECT_TRUE(std::regex_match(brintdb::project::mint_id("/"), std::regex("project-[0-9a-f]{8}")));

    EXPECT_NE(brintdb::project::mint_id(app), brintdb::project::mint_id(app));

    // A symbolic link to the directory reaches the same canonical root, so the same id.
    fs::create_directory_symlink(app, tree.root() / "link");
    // Both parts of a derived id come from the path. Without resolving the link, the id would
    // begin with "link-" and end in another hash, and one project would have two identities.
    auto linked = Chain::walk(tree.root() / "link");
    ASSERT_TRUE(linked);
    EXPECT_EQ(brintdb::project::identify(*linked)->id, identity->id);
}

// The steps share one ledger and build on each other: the claim written first is what the later
// calls find, edit and collide with. Their order cannot be changed freely.
TEST(Governance, ClaimsAndTheLedger) {
    using namespace brintdb::project;
    Tree tree;
    tree.write("orig/brintdb.toml", "[project]\nid = \"shop-1a2b3c4d\"\n");
    auto chain = Chain::walk(tree.root() / "orig");
    ASSERT_TRUE(chain);

    // Never claimed: none, even without a ledger directory.
    auto none = held_by("shop-1a2b3c4d");
    // There are two levels to check: the outer result says whether the lookup worked, the inner
    // optional whether anyone holds the id. An unclaimed id is a successful lookup with nothing in
    // it.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Asking for a holder must leave no trace; only a claim may create the directory.
    EXPECT_FALSE(fs::exists(tree.cache() / "ledger"));

    auto identity = identify(*chain);
    ASSERT_TRUE(identity);
    auto first = claim(*identity);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<Claimed>(*first));
    const fs::path file = tree.cache() / "ledger" / "shop-1a2b3c4d.claim";
    std::ifstream in(file);
    // Stream buffer iterators do not skip whitespace, so a stray line end in the file would show
    // up in the comparison. The extra parentheses keep this from being parsed as a function
    // declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, (tree.root() / "orig").string());  // no line end

    // Claiming again from the same root succeeds but reports Held, so a caller can tell a new
    // claim from a repeated one.
    auto again = claim(*identity);
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::holds_alternative<Held>(*again));

    // A hand-edited claim with a trailing newline still names this root.
    std::ofstream(file) << content << "\n";
    // The stream that rewrote the file was a temporary, so it was flushed and closed at the end of
    // its statement, before this call reads the claim.
    auto trimmed = claim(*identity);
    ASSERT_TRUE(trimmed);
    EXPECT_TRUE(std::holds_alternative<Held>(*trimmed));
    auto holder = held_by("shop-1a2b3c4d");
    ASSERT_TRUE(holder && *holder);
    // The line end is trimmed from the path as well, not merely tolerated when roots are compared.
    EXPECT_EQ((*holder)->path, tree.root() / "orig");
    EXPECT_TRUE((*holder)->exists);

    // A copy with the same id is refused, naming the original, which is then deleted.
    tree.write("copy/brintdb.toml", "[project]\nid = \"shop-1a2b3c4d\"\n");
    auto copy_chain = Chain::walk(tree.root() / "copy");
    ASSERT_TRUE(copy_chain);
    // Runs both steps, so the id is valid and only the claim can fail. The suggested replacement
    // is minted from the directory name "copy", hence its eight hex digits.
    auto refused = identify_and_claim(*copy_chain);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CliError::Kind::ConfigParse);
    EXPECT_TRUE(std::regex_match(
        refused.error().text(),
        std::regex("Project id \"shop-1a2b3c4d\" is already held by " + (tree.root() / "orig").string() +
                   "\\.\n\nIds are generated at `brintdb init` and committed, so two projects carry the same one only "
                   "when a project directory was copied — the copy inherited the original's `\\[project\\]\\.id`\\."
                   "\n\nTwo projects sharing an id would share one build cache, one lockfile and one target "
                   "directory\\.\n\nGive this one an id of its own in " +
                   (tree.root() / "copy" / "brintdb.toml").string() +
                   ":\n  \\[project\\]\n  id = \"copy-[0-9a-f]{8}\"")))
        << refused.error().text();
    fs::remove_all(tree.root() / "orig");
    // Deleting the original does not release its claim. The copy is still refused, and only the
    // wording about the holder changes.
    auto stale = identify_and_claim(*copy_chain);
    ASSERT_FALSE(stale);
    EXPECT_NE(stale.error().text().find("/orig, a path that no longer exists.\n\n"), std::string::npos);

    // Derived ids are never claimed.
    auto derived_chain = Chain::walk(tree.mkdir("loose"));
    ASSERT_TRUE(derived_chain);
    auto derived = identify_and_claim(*derived_chain);
    ASSERT_TRUE(derived);
    EXPECT_TRUE(derived->derived);
    // A derived id contains a hash of its own path, so a copied directory gets another id and
    // there is no shared id for a claim to guard against.
    EXPECT_FALSE(fs::exists(tree.cache() / "ledger" / (derived->id + ".claim")));
}

TEST(Governance, FindSchemaAndDiscovery) {
    using brintdb::project::discover_schemas;
    using brintdb::project::find_schema;
    Tree tree;
    // Both the default names and the paths returned below are relative to the working directory,
    // so it has to be the tree.
    tree.cd(".");
    auto missing = find_schema(std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "Schema file not found: No schema file found. Expected one of: schema.brint, schema.lang, "
              "schema.brintdb (or pass --schema)");
    EXPECT_EQ(missing.error().exit_code(), 11);
    EXPECT_EQ(*find_schema(std::string("nowhere.brint")), fs::path("nowhere.brint"));  // not checked

    tree.write("schema.brintdb", "");
    // The candidates are added from lowest to highest priority, with the earlier ones left in
    // place. Each new one must win over those already there, which proves the order and not just
    // that a lone file is found.
    EXPECT_EQ(*find_schema(std::nullopt), fs::path("schema.brintdb"));
    tree.write("schema.lang", "");
    EXPECT_EQ(*find_schema(std::nullopt), fs::path("schema.lang"));
    tree.mkdir("schema.brint");  // a directory counts as found
    EXPECT_EQ(*find_schema(std::nullopt), fs::path("schema.brint"));

    // A second tree, because the schema files made above would otherwise appear in the discovery
    // results.
    Tree project;
    // Four of these nine are to be found once links are set aside by way of contrast: no, the
    // skipped ones are the hidden directory, node_modules, target, vendor, the .bak file and the
    // bare ".brint", whose leading dot starts a name and not an extension.
    for (const char* file : {"a/x.brint", "a/b/y.brint", ".hidden/z.brint", "node_modules/m.brint", "target/t.brint",
                             "vendor/v.brint", "a/x.brint.bak", ".brint", "top.brint"}) {
        project.write(file, "");
    }
    fs::create_symlink(project.root() / "a/x.brint", project.root() / "link.brint");
    fs::create_directory_symlink(project.root() / "a", project.root() / "alias");  // never followed
    // A link to a file is listed under its own name, while a linked directory adds nothing, so
    // a/x.brint does not return as alias/x.brint. The list is relative to the root and sorted by
    // component, so it does not depend on the order in which the directory is read.
    EXPECT_EQ(discover_schemas(project.root()),
              (std::vector<fs::path>{"a/b/y.brint", "a/x.brint", "link.brint", "top.brint"}));
    EXPECT_TRUE(discover_schemas(project.root() / "absent").empty());
}

// Two sources are combined: generate and placement settings come from the nearest config or the
// `--config` file, while symbol naming comes from the project root. The tree is built so that the
// two differ.
TEST(Governance, GoverningSettings) {
    using namespace brintdb::project;
    Tree tree;
    tree.write("p/brintdb.toml",
               "[project]\nsymbol_naming = \"uniform\"\n[generate]\ntargets = [\"rust\"]\noutput = \"out\"\n"
               "[placement]\nrust_package = \"../crates/db\"\n");
    // `isolated = false` makes p the root, so its naming applies here too. Without that line p/app
    // would be its own root and the uniform naming would not reach it.
    tree.write("p/app/brintdb.toml", "[project]\nisolated = false\n[generate]\ntargets = [\"api\"]\noutput = \".\"\n");
    tree.write("explicit.toml", "[generate]\ntargets = [\"ffi\"]\noutput = \"elsewhere\"\n");
    tree.write("p/app/schema.brint", "");
    tree.cd("p/app");

    // A bare file name walks from "." and governs with the working directory.
    auto governing = govern_for_schema(std::nullopt, "schema.brint");
    ASSERT_TRUE(governing) << governing.error().display();
    // The nearest list replaces the outer one; a merge would also contain "rust".
    EXPECT_EQ(governing->config().generate.targets, (std::vector<std::string>{"api"}));
    EXPECT_EQ(governing->output(std::nullopt), "");  // "." below the working directory
    // An output given by the caller is returned as written, neither resolved against the schema's
    // directory nor normalized.
    EXPECT_EQ(governing->output(std::string("../given")), "../given");
    // p sets a rust_package but p/app does not, and the setting is not inherited from the outer
    // config.
    EXPECT_FALSE(governing->rust_package());
    EXPECT_EQ(governing->symbol_naming(), brintdb::config::SymbolNaming::Uniform);

    // --config replaces the nearest file, but not the root's naming.
    auto named = govern_for_schema(tree.root() / "explicit.toml", "schema.brint");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->config().generate.targets, (std::vector<std::string>{"ffi"}));
    EXPECT_EQ(named->output(std::nullopt), "elsewhere");
    EXPECT_EQ(named->symbol_naming(), brintdb::config::SymbolNaming::Uniform);

    // Relative settings resolve against the schema's directory, shown
    // relative to the working directory when below it.
    tree.cd(".");
    auto from_top = govern_for_schema(std::nullopt, "p/app/schema.brint");
    ASSERT_TRUE(from_top);
    // The same config gave an empty path from inside p/app. Its "." means the schema's directory,
    // which is p/app when seen from the top.
    EXPECT_EQ(from_top->output(std::nullopt), "p/app");
    tree.write("p/schema.brint", "");
    auto outer = govern_for_schema(std::nullopt, "p/schema.brint");
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->output(std::nullopt), "p/out");
    // The ".." stays in the path. The comparison is lexical, so a result folded to crates/db would
    // fail here.
    EXPECT_EQ(*outer->rust_package(), fs::path("p/../crates/db"));
    tree.cd("p/app");
    // The same object as above now gives an absolute path, because the working directory is looked
    // up at the call and not when the settings were loaded. Code that keeps such an object across
    // a directory change gets different spellings of one place.
    EXPECT_EQ(*outer->rust_package(), tree.root() / "p/../crates/db");  // outside the working directory

    // A walk error is reported before a bad --config file.
    auto bad = govern_for_schema(tree.root() / "missing.toml", "schema.brint");
    ASSERT_FALSE(bad);
    // A `--config` file that does not exist is an error, not a reason to fall back to the nearest
    // config.
    EXPECT_EQ(bad.error().kind(), CliError::Kind::Config);
    EXPECT_NE(bad.error().text().find("Cannot read config file '"), std::string::npos);

    // No config at all: the defaults.
    auto loose = govern(std::nullopt, tree.mkdir("loose"));
    // The only file at the top of the tree is explicit.toml, which a walk does not pick up because
    // it looks for brintdb.toml.
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->config(), brintdb::config::BrintConfig{});
    EXPECT_EQ(loose->symbol_naming(), brintdb::config::SymbolNaming::Minimal);
}

}  // namespace
