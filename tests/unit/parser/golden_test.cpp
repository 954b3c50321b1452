// The schema corpus under tests/schemas/, each checked against a committed
// dump: the strict result, the tree in its debug forms, the relations, and
// every diagnostic of the recovering parse in order. Run with
// BRINTDB_UPDATE_GOLDEN=1 to rewrite the dumps after a deliberate change,
// then review the diff.
#include <parser/parser.hpp>

#include <gtest/gtest.h>

#include "files.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using brintdb::parser::Parser;
namespace ast = brintdb::parser::ast;

using brintdb::testkit::read_file;

void dump_fields(std::string& out, const std::vector<ast::Field>& fields) {
    for (const auto& field : fields) out += "  " + ast::debug_text(field) + "\n";
}

std::string dump(const std::string& source) {
    std::string out;
    auto strict = Parser::create(source);
    // A source the lexer rejects gets a one-line dump, since there are no tokens to build a tree
    // from; nothing below runs for it.
    if (!strict) return "lexer error: " + strict.error() + "\n";
    auto strict_schema = strict->parse();
    out += "== strict\n";
    out += strict_schema ? std::string("ok\n") : "error: " + strict_schema.error() + "\n";
    for (const auto& w : strict->warnings()) out += w.display() + "\n";

    // A parse uses up its parser's tokens, so the recovering parse needs a new parser. The result
    // is dereferenced unchecked because the same source already got through the lexer above.
    auto recovering = Parser::create(source);
    auto result = recovering->parse_recover();
    const auto& schema = result.schema;
    out += "== tree\n";
    for (const auto& def : schema.enums) {
        out += "enum " + def.name + " " + ast::debug_text(def.position) + " " + ast::debug_text(def) + "\n";
    }
    for (const auto& def : schema.structs) {
        out += "struct " + def.name + " " + ast::debug_text(def.position) + "\n";
        dump_fields(out, def.fields);
    }
    for (const auto& model : schema.models) {
        out += "model " + model.name + " " + ast::debug_text(model.position) + "\n";
        dump_fields(out, model.fields);
        for (const auto& index : model.composite_indexes) {
            std::string names;
            // The separator goes in front of every name but the first, so an index on user_id and
            // created_at becomes "user_id, created_at".
            for (const auto& n : index) names += (names.empty() ? "" : ", ") + n;
            out += "  @index(" + names + ")\n";
        }
        for (const auto& projection : model.projections) out += "  " + ast::debug_text(projection) + "\n";
        if (model.soft_delete) out += "  @soft_delete\n";
        // The pointer is null when the model has no identity field, and the dump then says "none".
        const auto* identity = model.identity_field();
        out += "  identity: " + (identity ? identity->name : std::string("none")) + "\n";
    }
    out += "== relations\n";
    for (const auto& r : schema.detect_relations()) out += ast::debug_text(r) + "\n";
    out += "== many-to-many\n";
    for (const auto& r : schema.detect_many_to_many_relations()) out += ast::debug_text(r) + "\n";
    out += "== diagnostics\n";
    for (const auto& d : result.diagnostics) out += d.display() + "\n";
    // Compared only when the strict parse succeeded, as otherwise there is no strict tree. A
    // difference becomes part of the dump text, so an update run writes this line to the file as
    // well; look for it in the diff.
    if (strict_schema && !(*strict_schema == schema)) out += "!! strict and recovering trees differ\n";
    return out;
}

TEST(GoldenCorpus, EverySchemaMatchesItsDump) {
    const fs::path schemas = BRINTDB_SCHEMAS_DIR;
    const fs::path expected_dir = fs::path(BRINTDB_GOLDEN_DIR);
    // Only the variable's presence counts: setting it to 0 also rewrites the dumps.
    const bool update = std::getenv("BRINTDB_UPDATE_GOLDEN") != nullptr;
    size_t checked = 0;
    // The corpus proper, and its invalid and warning-drawing schemas; other
    // folders hold fixtures of the command tests.
    std::vector<fs::path> files;
    // directory_iterator does not descend, so both subfolders are listed by name. A missing one
    // throws, which fails the test.
    for (const fs::path& dir : {schemas, schemas / "invalid", schemas / "warnings"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() == ".brint") files.push_back(entry.path());
        }
    }
    for (const auto& path : files) {
        const auto relative = fs::relative(path, schemas);
        // The subfolder is kept and the suffix appended, so invalid/a.brint is checked against
        // invalid/a.brint.txt.
        const fs::path expected_path = expected_dir / (relative.string() + ".txt");
        const std::string actual = dump(read_file(path));
        if (update) {
            fs::create_directories(expected_path.parent_path());
            // The temporary stream closes at the end of this statement, so the read below sees the
            // complete file. Binary mode keeps line ends as dumped.
            std::ofstream(expected_path, std::ios::binary) << actual;
        }
        // A missing dump ends the whole test, while a differing one lets the remaining schemas be
        // compared.
        ASSERT_TRUE(fs::exists(expected_path)) << "no dump for " << relative << "; run with BRINTDB_UPDATE_GOLDEN=1";
        EXPECT_EQ(actual, read_file(expected_path)) << relative;
        ++checked;
    }
    // With no files found the loop would compare nothing and pass; this catches wrong or emptied
    // folders.
    EXPECT_GE(checked, 4u);
}

}  // namespace
