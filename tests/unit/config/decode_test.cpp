// Decoding of every section: the records a text gives, and the exact refusal
// (position and message) of every error kind.

#include "brintdb/config/decode.hpp"
#include "brintdb/config/reader.hpp"
#include "brintdb/config/toml_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace brintdb::config;
using brintdb::CliError;

// The parts of a located refusal report that the cases compare.
struct Refusal {
    // Lines and columns in a report start at 1, so a value left at 0 shows that no position was
    // read, and it can't match an expected position in the table below.
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string message;
};

// Takes the report apart as text: the fixed head is matched first, the two numbers are read right
// behind it, and the message is cut from the end. The source excerpt in between is not looked at
// here; `ReportShowsTheLineWithOneMarkerPerCharacter` compares whole reports.
Refusal refusal_of(const std::string& toml) {
    auto config = parse_config(toml, "brintdb.toml");
    if (config) {
        // `ADD_FAILURE` records the failure and carries on. The `ASSERT_*` macros can't be used in
        // this function, because they return without a value and the function has to return a
        // `Refusal`.
        ADD_FAILURE() << "accepted:\n" << toml;
        return {};
    }
    EXPECT_EQ(config.error().kind(), CliError::Kind::ConfigParse);
    const std::string& text = config.error().text();
    Refusal refusal;
    // The file name here has to be the one handed to `parse_config` above, since the report opens
    // with it. Changing only one of the two makes each refusal count as not located.
    const std::string head = "brintdb.toml:\nTOML parse error at line ";
    // `rfind` with position 0 can only match at the very start, so this is a prefix test that
    // doesn't search the rest of the text.
    if (text.rfind(head, 0) != 0) {
        ADD_FAILURE() << "not a located report:\n" << text;
        return {};
    }
    std::sscanf(text.c_str() + head.size(), "%lu, column %lu", &refusal.line, &refusal.column);
    // The message is the report's last line.
    const std::string body = text.substr(0, text.size() - 1);
    // The final newline was dropped first; otherwise `rfind` would find that one and the message
    // would come out empty. For a report ending in "  | ^\nunknown field `x`\n" the cut starts
    // after the newline behind `^`. A message of several lines would be reduced to its last one.
    refusal.message = body.substr(body.rfind('\n') + 1);
    return refusal;
}

// Counterpart of `refusal_of` for texts that must decode. A refusal is recorded together with the
// text and its report, and a default record is returned, so the caller still gets something to
// pass on.
BrintConfig accepted(const std::string& toml) {
    auto config = parse_config(toml, "brintdb.toml");
    if (!config) {
        ADD_FAILURE() << "refused:\n" << toml << "\n" << config.error().text();
        return {};
    }
    return *config;
}

// Shared by the cases that meet an undeclared key at the top level. The order is part of the
// expected text, so a new, renamed or moved section has to be changed here too. It is a
// `std::string` so that a literal can be joined to it with `+`.
const std::string kRootKeys =
    "one of `project`, `generate`, `tenant`, `auth`, `runtime`, `storage`, `transaction`, `server`, `wasm`, "
    "`placement`, `toolchain`";

// One text and the single refusal it must give. A text may hold several mistakes; the row then
// also fixes which of them is reported.
struct RefusalCase {
    const char* name;
    std::string toml;
    std::uint64_t line;
    // Counted in characters from 1. In `root = 1` the value stands behind seven characters, so a
    // wrong type there is expected at column 8, while an undeclared key is expected at the column
    // where the key itself starts.
    std::uint64_t column;
    std::string message;
};

// Messages are compared in full, so the wording of the key list matters as well: one key reads
// "expected `root`", two are joined by "or", and three or more follow "one of". Adding a second
// key to a section with one therefore changes the form of its message, not just its content.
TEST(ConfigDecode, RefusalsNameTheKeyOrValueWithTheExactMessage) {
    // In the positional rows an array fills a record's keys in order. `project = []` is expected
    // to report length 0 but `runtime = []` length 1, because the count is the index of the first
    // element that is missed, and `replication` may be absent. `[[tenant]]` falls under the same
    // form: it is an array whose first element, a table, lands on `root`, hence "invalid type:
    // map, expected a string" rather than a complaint about the section.
    const std::vector<RefusalCase> cases = {
        // Undeclared keys, located at the key; the list names the record's keys in declared order.
        {"root key", "projects = 1\n", 1, 1, "unknown field `projects`, expected " + kRootKeys},
        {"root key above every header", "targets = [\"all\"]\n[project]\n", 1, 1,
         "unknown field `targets`, expected " + kRootKeys},
        {"section header", "[storage]\n[stroage]\n", 2, 2, "unknown field `stroage`, expected " + kRootKeys},
        {"project", "[project]\nname = \"x\"\n", 2, 1,
         "unknown field `name`, expected one of `id`, `version`, `isolated`, `symbol_naming`"},
        {"generate", "[generate]\ntargets = []\nschemas = 1\n", 3, 1,
         "unknown field `schemas`, expected one of `schema`, `output`, `targets`"},
        {"tenant, one key", "[tenant]\npath = \"x\"\n", 2, 1, "unknown field `path`, expected `root`"},
        {"runtime", "[runtime]\nreplicate = true\n", 2, 1,
         "unknown field `replicate`, expected one of `replication`, `changefeed_capacity`, `max_cascade_depth`, "
         "`replication_log_retention`"},
        {"storage", "[storage]\nsync = \"always\"\n", 2, 1,
         "unknown field `sync`, expected one of `fsync`, `wal_checkpoint_interval`, `compaction`, "
         "`compaction_threshold`"},
        {"transaction", "[transaction]\nretries = 1\n", 2, 1, "unknown field `retries`, expected `max_retries`"},
        {"server", "[server]\nport = 1\n", 2, 1,
         "unknown field `port`, expected one of `page_default_limit`, `page_max_limit`, `metrics`"},
        {"wasm, two keys", "[wasm]\ncommit_max_frame = 1\n", 2, 1,
         "unknown field `commit_max_frame`, expected `commit_debounce_ms` or `commit_max_frames`"},
        {"placement", "[placement]\npackage = \"x\"\n", 2, 1, "unknown field `package`, expected `rust_package`"},
        {"auth", "[auth]\nsecret = \"x\"\n", 2, 1,
         "unknown field `secret`, expected one of `enabled`, `issuer`, `audience`, `tenant_claim`, `jwks_url`, "
         "`jwks_refresh_secs`, `public_key_path`, `algorithms`, `leeway_secs`"},
        {"toolchain", "[toolchain]\ndeno = {}\n", 2, 1,
         "unknown field `deno`, expected one of `bun`, `node`, `python`"},
        {"interpreter", "[toolchain.python]\nversion = \"3\"\n", 2, 1,
         "unknown field `version`, expected `path` or `min_version`"},
        // The first one in the file wins, not the first by name.
        {"two undeclared keys", "[storage]\nzz = 1\naa = 2\n", 2, 1,
         "unknown field `zz`, expected one of `fsync`, `wal_checkpoint_interval`, `compaction`, "
         "`compaction_threshold`"},
        {"document order across sections", "[tenant]\nroot = 1\n[project]\nid = 2\n", 2, 8,
         "invalid type: integer `1`, expected a string"},
        {"dotted key", "storage.fsyncc = \"x\"\n", 1, 9,
         "unknown field `fsyncc`, expected one of `fsync`, `wal_checkpoint_interval`, `compaction`, "
         "`compaction_threshold`"},
        {"inline table", "storage = { fsync = \"always\", bad = 1 }\n", 1, 31,
         "unknown field `bad`, expected one of `fsync`, `wal_checkpoint_interval`, `compaction`, "
         "`compaction_threshold`"},
        {"characters before the key are counted, not bytes", "tenant = { root = \"日本\", x = 1 }\n", 1, 25,
         "unknown field `x`, expected `root`"},

        // Wrong types, located at the value.
        {"string for usize", "[runtime]\nchangefeed_capacity = \"1024\"\n", 2, 23,
         "invalid type: string \"1024\", expected usize"},
        {"string for boolean", "[runtime]\nreplication = \"yes\"\n", 2, 15,
         "invalid type: string \"yes\", expected a boolean"},
        {"integer for boolean", "[runtime]\nreplication = 1\n", 2, 15, "invalid type: integer `1`, expected a boolean"},
        {"string for boolean in storage", "[storage]\ncompaction = \"yes\"\n", 2, 14,
         "invalid type: string \"yes\", expected a boolean"},
        {"string for sequence", "[generate]\ntargets = \"all\"\n", 2, 11,
         "invalid type: string \"all\", expected a sequence"},
        {"integer inside the list", "[generate]\ntargets = [\"rust\", 5]\n", 2, 20,
         "invalid type: integer `5`, expected a string"},
        {"non-string algorithm", "[auth]\nalgorithms = [\"RS256\", true]\n", 2, 24,
         "invalid type: boolean `true`, expected a string"},
        {"string for section", "project = \"demo\"\n", 1, 11, "invalid type: string \"demo\", expected struct ProjectConfig"},
        {"integer for section", "storage = 5\n", 1, 11, "invalid type: integer `5`, expected struct StorageConfig"},
        {"string for interpreter", "[toolchain]\nbun = \"bun\"\n", 2, 7,
         "invalid type: string \"bun\", expected struct InterpreterConfig"},
        {"date for string", "[project]\nversion = 1979-05-27\n", 2, 11, "invalid type: map, expected a string"},
        {"table for string", "[project]\nversion = { a = 1 }\n", 2, 11, "invalid type: map, expected a string"},
        {"array for string", "[tenant]\nroot = [\"a\"]\n", 2, 8, "invalid type: sequence, expected a string"},
        {"float for usize", "[server]\npage_default_limit = 1.5\n", 2, 22,
         "invalid type: floating point `1.5`, expected usize"},
        {"integral float keeps its point", "[server]\npage_max_limit = 1e3\n", 2, 18,
         "invalid type: floating point `1000.0`, expected usize"},
        {"small float without exponent", "[wasm]\ncommit_max_frames = 1e-7\n", 2, 21,
         "invalid type: floating point `0.0000001`, expected u64"},
        {"infinity", "[wasm]\ncommit_max_frames = -inf\n", 2, 21, "invalid type: floating point `-inf`, expected u64"},
        {"not a number", "[wasm]\ncommit_max_frames = nan\n", 2, 21, "invalid type: floating point `NaN`, expected u64"},
        {"escaped string", "[server]\nmetrics = \"a\\\"b\\\\c\\td\\u0001\"\n", 2, 11,
         "invalid type: string \"a\\\"b\\\\c\\td\\u{1}\", expected a boolean"},
        {"array of tables for a key", "[[tenant]]\nroot = \"a\"\n", 1, 1, "invalid type: map, expected a string"},

        // Out of range.
        {"negative u32", "[runtime]\nmax_cascade_depth = -1\n", 2, 21, "invalid value: integer `-1`, expected u32"},
        {"too large u32", "[runtime]\nmax_cascade_depth = 4294967296\n", 2, 21,
         "invalid value: integer `4294967296`, expected u32"},
        {"negative retries", "[transaction]\nmax_retries = -1\n", 2, 15, "invalid value: integer `-1`, expected u32"},
        {"too many retries", "[transaction]\nmax_retries = 4294967296\n", 2, 15,
         "invalid value: integer `4294967296`, expected u32"},
        {"negative u64", "[auth]\nleeway_secs = -5\n", 2, 15, "invalid value: integer `-5`, expected u64"},

        // The positional form.
        {"empty project array", "project = []\n", 1, 11, "invalid length 0, expected struct ProjectConfig with 4 elements"},
        {"empty runtime array", "runtime = []\n", 1, 11, "invalid length 1, expected struct RuntimeConfig with 4 elements"},
        {"empty auth array", "auth = []\n", 1, 8, "invalid length 1, expected struct AuthConfig with 9 elements"},
        {"short wasm array", "wasm = [100]\n", 1, 8, "invalid length 1, expected struct WasmConfig with 2 elements"},
        {"empty tenant array", "tenant = []\n", 1, 10, "invalid length 0, expected struct TenantConfig with 1 element"},
        {"wrong element", "wasm = [100, \"x\"]\n", 1, 14, "invalid type: string \"x\", expected u64"},

        // A date-time where a record is expected reads as a table with a private key.
        {"date for section", "project = 1979-05-27\n", 1, 11,
         "unknown field `$__toml_private_datetime`, expected one of `id`, `version`, `isolated`, `symbol_naming`"},
        {"date-time for storage", "storage = 1979-05-27T07:32:00Z\n", 1, 11,
         "unknown field `$__toml_private_datetime`, expected one of `fsync`, `wal_checkpoint_interval`, "
         "`compaction`, `compaction_threshold`"},

        // The naming mode.
        {"variant case", "[project]\nsymbol_naming = \"Uniform\"\n", 2, 17,
         "unknown variant `Uniform`, expected `minimal` or `uniform`"},
        {"integer for the enum", "[project]\nsymbol_naming = 1\n", 2, 17, "wanted string or table"},
        {"empty inline table", "[project]\nsymbol_naming = {}\n", 2, 17, "wanted exactly 1 element, found 0 elements"},
        {"two variants", "[project]\nsymbol_naming = { uniform = {}, minimal = {} }\n", 2, 17,
         "wanted exactly 1 element, more than 1 element"},
        {"empty header table", "[project.symbol_naming]\n", 1, 1,
         "expected table with exactly 1 entry, found empty table"},
        {"unknown variant key", "[project]\nsymbol_naming = { Uniform = {} }\n", 2, 17,
         "unknown variant `Uniform`, expected `minimal` or `uniform`"},
        {"variant with a value", "[project]\nsymbol_naming = { uniform = 1 }\n", 2, 17, "expected table, found integer"},
        {"variant with a date", "[project]\nsymbol_naming = { uniform = 1979-05-27 }\n", 2, 17,
         "expected table, found datetime"},
        {"variant with content", "[project]\nsymbol_naming = { uniform = { a = 1 } }\n", 2, 17, "expected empty table"},
        {"variant with an array", "[project]\nsymbol_naming = { uniform = [1] }\n", 2, 17, "expected empty table"},
        {"variant with tables", "[project.symbol_naming]\n[[project.symbol_naming.uniform]]\na = 1\n", 1, 1,
         "expected empty array"},
    };
    for (const RefusalCase& c : cases) {
        // Adds the row's name to each failure reported inside this pass, including those raised in
        // `refusal_of`, whose own lines are the same for all rows.
        SCOPED_TRACE(c.name);
        const Refusal refusal = refusal_of(c.toml);
        // The three checks are non-fatal, so one wrong row shows its message and its position
        // together and the remaining rows still run.
        EXPECT_EQ(refusal.message, c.message);
        EXPECT_EQ(refusal.line, c.line);
        EXPECT_EQ(refusal.column, c.column);
    }
}

// A text that must decode, with a function that looks at the parts of the record the row is about.
struct AcceptCase {
    const char* name;
    std::string toml;
    // The function returns nothing, which allows `ASSERT_*` inside it. Such a failure leaves only
    // this function; the loop goes on with the next row.
    std::function<void(const BrintConfig&)> check;
};

TEST(ConfigDecode, AcceptedTextsGiveTheirRecords) {
    const std::vector<AcceptCase> cases = {
        {"empty file is the default record", "",
         [](const BrintConfig& config) {
             // Both sides get their values from the same defaults, so this line alone would not
             // notice a changed default. The lines below pin several of them to literal values.
             EXPECT_EQ(config, BrintConfig{});
             EXPECT_TRUE(config.project.isolated);
             EXPECT_EQ(config.project.symbol_naming, SymbolNaming::Minimal);
             // `targets` is optional, and an unset optional is unequal to any vector. The check
             // therefore demands that the list is set and holds exactly "all".
             EXPECT_EQ(config.generate.targets, std::vector<std::string>{"all"});
             EXPECT_FALSE(config.generate.output);
             EXPECT_FALSE(config.runtime.replication);
             EXPECT_FALSE(config.auth.enabled);
             EXPECT_EQ(config.storage, StorageConfig{});
         }},
        {"project id only", "[project]\nid = \"demo\"\n",
         [](const BrintConfig& config) {
             // Fatal on purpose: the next lines dereference the optional `id`, which must not
             // happen when it is unset.
             ASSERT_TRUE(config.project.id);
             EXPECT_EQ(config.project.id->value, "demo");
             // Offsets are bytes from 0 with the end excluded, and the quotes belong to the value.
             // `[project]` and its newline take 10 bytes, `id = ` takes 5, so the value starts at
             // 15; the six bytes of "demo" with its quotes end at 21. The extra parentheses keep
             // the macro from splitting at the comma inside the braces.
             EXPECT_EQ(config.project.id->range, (ByteRange{15, 21}));
             EXPECT_TRUE(config.project.isolated);
             // A section that is absent keeps its defaults even when another section is written.
             EXPECT_EQ(config.generate.targets, std::vector<std::string>{"all"});
         }},
        {"isolated false", "[project]\nisolated = false\n",
         [](const BrintConfig& config) { EXPECT_FALSE(config.project.isolated); }},
        {"uniform naming", "[project]\nsymbol_naming = \"uniform\"\n",
         [](const BrintConfig& config) { EXPECT_EQ(config.project.symbol_naming, SymbolNaming::Uniform); }},
        {"naming in table form", "[project]\nsymbol_naming = { uniform = {} }\n",
         [](const BrintConfig& config) { EXPECT_EQ(config.project.symbol_naming, SymbolNaming::Uniform); }},
        {"naming header table: first key counts", "[project.symbol_naming.uniform]\n[project.symbol_naming.minimal]\n",
         [](const BrintConfig& config) { EXPECT_EQ(config.project.symbol_naming, SymbolNaming::Uniform); }},
        {"project positional", "project = [\"p1\", \"2.0\"]\n",
         [](const BrintConfig& config) {
             // Two of four elements are enough here: they fill `id` and `version` in declared
             // order, and the two keys behind them fall back to their defaults, as the last two
             // checks show.
             EXPECT_EQ(config.project.id->value, "p1");
             EXPECT_EQ(config.project.version, "2.0");
             EXPECT_TRUE(config.project.isolated);
             EXPECT_EQ(config.project.symbol_naming, SymbolNaming::Minimal);
         }},
        {"tenant positional ignores the rest", "tenant = [\"t\", \"u\"]\n",
         [](const BrintConfig& config) { EXPECT_EQ(config.tenant.root, "t"); }},
        {"wasm positional", "wasm = [100, 5, 7]\n",
         [](const BrintConfig& config) {
             // The third element, 7, has no key to go to and is dropped without a refusal. Too
             // many elements are accepted, whereas `wasm = [100]` is refused for having too few.
             EXPECT_EQ(config.wasm.commit_debounce_ms, 100u);
             EXPECT_EQ(config.wasm.commit_max_frames, 5u);
         }},
        {"zero is in range", "[runtime]\nmax_cascade_depth = 0\n[transaction]\nmax_retries = 0\n",
         [](const BrintConfig& config) {
             // The lower edge of the range; -1 for the same key is among the refusals. A written
             // zero must also arrive as a set value and not be taken for an unset key.
             EXPECT_EQ(config.runtime.max_cascade_depth, 0u);
             EXPECT_EQ(config.transaction.max_retries, 0u);
         }},
        {"largest values", "[runtime]\nmax_cascade_depth = 4294967295\nchangefeed_capacity = 9223372036854775807\n",
         [](const BrintConfig& config) {
             // 4294967295 is 2^32 - 1, the last value a u32 holds. The refusal table has the next
             // one, 4294967296.
             EXPECT_EQ(config.runtime.max_cascade_depth, 4294967295u);
             // 9223372036854775807 is 2^63 - 1, the top of TOML's signed 64-bit integers. The
             // unsigned field could hold more, but a larger number already fails as TOML, as the
             // syntax test further down shows.
             EXPECT_EQ(config.runtime.changefeed_capacity, 9223372036854775807u);
         }},
        {"empty generate targets", "[generate]\ntargets = []\n",
         [](const BrintConfig& config) { EXPECT_EQ(config.generate.targets, std::vector<std::string>{}); }},
        {"empty storage table", "[storage]\n", [](const BrintConfig& config) { EXPECT_EQ(config.storage, StorageConfig{}); }},
        {"empty algorithms are set", "[auth]\nalgorithms = []\n",
         [](const BrintConfig& config) { EXPECT_EQ(config.auth.algorithms, std::vector<std::string>{}); }},
        {"bad fsync text decodes", "[storage]\nfsync = \"Always\"\n",
         [](const BrintConfig& config) { EXPECT_EQ(config.storage.fsync, "Always"); }},
        {"every key of every section",
         R"(# a full file
[project]
id = 'shop'
version = "0.1.0"
isolated = false
symbol_naming = "uniform"

[generate]
output = "gen"
targets = ["rust", "api"]

[tenant]
root = "./data"

[auth]
enabled = true
issuer = "https://id.example"
audience = "shop"
tenant_claim = "org"
jwks_url = "https://id.example/jwks"
jwks_refresh_secs = 600
public_key_path = "keys/pub.pem"
algorithms = ["RS256", "ES256"]
leeway_secs = 30

[runtime]
replication = true
changefeed_capacity = 4096
max_cascade_depth = 8
replication_log_retention = 100

[storage]
fsync = "never"
wal_checkpoint_interval = 10
compaction = false
compaction_threshold = 20

[transaction]
max_retries = 7

[server]
page_default_limit = 25
page_max_limit = 200
metrics = false

[wasm]
commit_debounce_ms = 50
commit_max_frames = 9

[placement]
rust_package = "crates/shop-db"

[toolchain]
bun = { path = "/opt/bun" }
node.min_version = "18.2"

[toolchain.python]
path = "py/bin/python"
min_version = "3.10"
)",
         [](const BrintConfig& config) {
             // This row covers the values only. The byte range stored next to them is checked in
             // the row with just a project id.
             EXPECT_EQ(config.project.id->value, "shop");
             EXPECT_EQ(config.project.version, "0.1.0");
             EXPECT_FALSE(config.project.isolated);
             EXPECT_EQ(config.project.symbol_naming, SymbolNaming::Uniform);
             // `schema` is the one key the text above leaves out, so it must stay unset although
             // its section is present.
             EXPECT_FALSE(config.generate.schema);
             EXPECT_EQ(config.generate.output, "gen");
             EXPECT_EQ(config.generate.targets, (std::vector<std::string>{"rust", "api"}));
             // The path is kept as written: the leading "./" is neither removed nor resolved.
             EXPECT_EQ(config.tenant.root, "./data");
             EXPECT_TRUE(config.auth.enabled);
             EXPECT_EQ(config.auth.issuer, "https://id.example");
             EXPECT_EQ(config.auth.audience, "shop");
             EXPECT_EQ(config.auth.tenant_claim, "org");
             EXPECT_EQ(config.auth.jwks_url, "https://id.example/jwks");
             EXPECT_EQ(config.auth.jwks_refresh_secs, 600u);
             EXPECT_EQ(config.auth.public_key_path, "keys/pub.pem");
             EXPECT_EQ(config.auth.algorithms, (std::vector<std::string>{"RS256", "ES256"}));
             EXPECT_EQ(config.auth.leeway_secs, 30u);
             // The braces fill the members in declared order: `replication`,
             // `changefeed_capacity`, `max_cascade_depth`, `replication_log_retention`. The
             // comparisons with `StorageConfig`, `ServerConfig`, `WasmConfig` and
             // `InterpreterConfig` work the same way, so moving a member in one of these types
             // means moving the value here.
             EXPECT_EQ(config.runtime, (RuntimeConfig{true, 4096, 8, 100}));
             EXPECT_EQ(config.storage, (StorageConfig{"never", 10, false, 20}));
             EXPECT_EQ(config.transaction.max_retries, 7u);
             EXPECT_EQ(config.server, (ServerConfig{25, 200, false}));
             EXPECT_EQ(config.wasm, (WasmConfig{50, 9}));
             EXPECT_EQ(config.placement.rust_package, "crates/shop-db");
             // The three interpreters are written in three TOML forms, an inline table for `bun`,
             // a dotted key for `node` and a header table for `python`, and all must give the same
             // kind of record. A key not written stays `std::nullopt`.
             EXPECT_EQ(config.toolchain.bun, (InterpreterConfig{"/opt/bun", std::nullopt}));
             EXPECT_EQ(config.toolchain.node, (InterpreterConfig{std::nullopt, "18.2"}));
             EXPECT_EQ(config.toolchain.python, (InterpreterConfig{"py/bin/python", "3.10"}));
         }},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is a temporary that lives until the end of this statement, so the reference
        // handed to `check` is valid for the whole call. After a refusal the check runs on the
        // default record and may add failures of its own.
        c.check(accepted(c.toml));
    }
}

TEST(ConfigDecode, ReportShowsTheLineWithOneMarkerPerCharacter) {
    // Both lines hold an undeclared key, `x` and `path`. Only the first in the file is reported,
    // and the excerpt shows that line alone.
    auto refused = parse_config("x = 1\ntenant = { root = \"日本\", path = 1 }\n", "dir/brintdb.toml");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "dir/brintdb.toml:\n"
              "TOML parse error at line 1, column 1\n"
              "  |\n"
              "1 | x = 1\n"
              "  | ^\n"
              "unknown field `x`, expected " + kRootKeys + "\n");

    // "日本" is six bytes but two characters: the column and the markers count characters.
    auto located = parse_config("tenant = { root = \"日本\", path = 1 }\n", "dir/brintdb.toml");
    ASSERT_FALSE(located);
    // `path` stands behind 24 characters: 11 for `tenant = { `, 11 for `root = "日本"` and 2 for the
    // comma and space. Counting bytes would give column 29. Its four letters give four markers.
    EXPECT_EQ(located.error().text(),
              "dir/brintdb.toml:\n"
              "TOML parse error at line 1, column 25\n"
              "  |\n"
              "1 | tenant = { root = \"日本\", path = 1 }\n"
              "  |                         ^^^^\n"
              "unknown field `path`, expected `root`\n");

    // A value spanning lines is marked to the end of its first line only.
    auto wide = parse_config("[generate]\ntargets = []\noutput = [\n  1,\n]\n", "b.toml");
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().text(),
              "b.toml:\n"
              "TOML parse error at line 3, column 10\n"
              "  |\n"
              "3 | output = [\n"
              "  |          ^\n"
              "invalid type: sequence, expected a string\n");

    // Two-digit line numbers widen the gutter.
    auto late = parse_config("\n\n\n\n\n\n\n\n\n[server]\nmetrics = \"on\"\n", "c.toml");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(),
              "c.toml:\n"
              "TOML parse error at line 11, column 11\n"
              "   |\n"
              "11 | metrics = \"on\"\n"
              "   |           ^^^^\n"
              "invalid type: string \"on\", expected a boolean\n");
}

TEST(ConfigDecode, SyntaxErrorsAndRepeatedKeysAreLocatedReports) {
    // The texts fail before any section is decoded: an unclosed header, a repeated key, a repeated
    // table, an unclosed string and an integer beyond 64 bits. Only the start of each report is
    // compared, so neither the exact position nor the wording of these errors is fixed here.
    for (const std::string& toml : {
             std::string("[project\nid = \"x\"\n"),
             std::string("[tenant]\nroot = \"a\"\nroot = \"b\"\n"),
             std::string("[tenant]\n[tenant]\n"),
             std::string("[storage]\nfsync = \"always\n"),
             std::string("[runtime]\nchangefeed_capacity = 99999999999999999999\n"),
         }) {
        SCOPED_TRACE(toml);
        auto config = parse_config(toml, "brintdb.toml");
        // Fatal, because `error()` is read below and exists only after a refusal. It ends the
        // whole test, so the texts after an accepted one are not tried.
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().kind(), CliError::Kind::ConfigParse);
        EXPECT_TRUE(config.error().text().starts_with("brintdb.toml:\nTOML parse error at line "))
            << config.error().text();
        // Shown without a prefix of its own, with the configuration exit status.
        EXPECT_EQ(config.error().display(), config.error().text());
        // The same status is expected for `CliError::Kind::Config` in the tests of the derived
        // values; the two kinds differ in what `display()` puts in front of the text.
        EXPECT_EQ(config.error().exit_code(), 10);
    }
}

// A dotted key opens one table level per part, so these texts would give a tree more than 200,000
// levels deep. The limit has to be enforced on the text, before such a tree is built.
TEST(ConfigDecode, KeysOfThousandsOfPartsAreRefusedBeforeParsing) {
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "a.";
    // The long key appears as a header, as a plain dotted key and inside an inline table. In the
    // third text four quotes close the string: TOML lets a quote stand directly before the closing
    // three, so the value is `q"`. A scan that stopped after three would take the fourth as the
    // start of a new string and skip the long key.
    for (const std::string& toml : {"[" + deep + "b]\n", "x." + deep + "b = 1\n",
                                    // A string closed by extra quotes does not hide the key after it.
                                    "x = { s = \"\"\"q\"\"\"\", " + deep + "b = 1 }\n"}) {
        auto config = parse_config(toml, "brintdb.toml");
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().kind(), CliError::Kind::ConfigParse);
        // The report points at the start of the text and not at the key, which in the third text
        // begins well inside the line.
        EXPECT_TRUE(config.error().text().starts_with("brintdb.toml:\nTOML parse error at line 1, column 1\n"));
    }

    // Dots inside strings and comments are not key parts.
    const std::string dots(5000, '.');
    // The 5000 dots stand in a comment, a basic string, a literal string and a multi-line string,
    // one of each, so the scan has to recognise all four to let the text through.
    auto config = parse_config("[tenant] # " + dots + "\nroot = \"" + dots + "\"\n[project]\nversion = \'" + dots +
                                   "\'\nid = \"\"\"\n" + dots + "\n\"\"\"\n",
                               "brintdb.toml");
    // The streamed part is evaluated only when the check fails, so `error()` is not called on an
    // accepted configuration.
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->tenant.root, dots);
}

// Calls the decoder directly instead of `parse_config`, to see the error before it is turned into
// a report: the path is a list of names and the location a byte range, with no line or column yet.
TEST(ConfigDecode, ErrorsCarryTheKeyPathAndTheValueRange) {
    const std::string text = "[runtime]\nchangefeed_capacity = \"x\"\n";
    auto document = toml_reader::Document::parse(text);
    ASSERT_TRUE(document);
    auto decoded = decode_brint_config(*document);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().key_path, (std::vector<std::string>{"runtime", "changefeed_capacity"}));
    // `[runtime]` with its newline takes 10 bytes and `changefeed_capacity = ` 22, so the value
    // starts at 32 and its three bytes, quotes included, end at 35.
    EXPECT_EQ(decoded.error().location, (ByteRange{32, 35}));

    // An undeclared key stops at the table that holds it.
    const std::string nested = "[toolchain.node]\npaht = \"x\"\n";
    auto nested_document = toml_reader::Document::parse(nested);
    ASSERT_TRUE(nested_document);
    auto refused = decode_brint_config(*nested_document);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key_path, (std::vector<std::string>{"toolchain", "node"}));
    // The range covers the key, not its value: the header line takes 17 bytes and the four letters
    // of `paht` end at 21. The misspelt name can be read from this range, as the path leaves it
    // out.
    EXPECT_EQ(refused.error().location, (ByteRange{17, 21}));
}

// `schema` has no expected type: an integer, a string, a table and an array must all decode. What
// is kept is the source text of the value and where it starts.
TEST(ConfigDecode, RemovedSchemaKeyDecodesWhateverItHolds) {
    for (const char* value : {"1", "\"app.brint\"", "{ path = 1 }", "[1, \"x\"]"}) {
        const std::string text = std::string("[generate]\ntargets = []\nschema = ") + value + "\n";
        auto document = toml_reader::Document::parse(text);
        ASSERT_TRUE(document);
        auto decoded = decode_brint_config(*document);
        ASSERT_TRUE(decoded) << value;
        ASSERT_TRUE(decoded->generate.schema);
        // The text is the raw spelling, so a string keeps its quotes and a table its braces and
        // spaces.
        EXPECT_EQ(decoded->generate.schema->value.text, value);
        // The two lines before take 11 and 13 bytes and `schema = ` takes 9, so the value starts
        // at 33. Searching from 30 begins inside the third line and can't hit anything in the
        // earlier ones.
        EXPECT_EQ(decoded->generate.schema->range.start, text.find(value, 30));
    }
}

}  // namespace
