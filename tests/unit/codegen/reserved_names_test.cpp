// The schema checks refuse names the generated core takes for itself from one
// list; this holds the list to what the generator really declares.
#include "schema_fixture.hpp"

#include <codegen/rust/rust_generator.hpp>
#include <parser/parser.hpp>
#include <validation/case.hpp>
#include <validation/reserved_names.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

namespace brintdb::codegen::rust {
namespace {

// Names of top-level type items and of the names top-level `use` brings in.
std::set<std::string> top_level_type_names(const std::string& code) {
    std::set<std::string> names;
    static const std::regex item(R"(^(?:pub(?:\([a-z]+\))? )?(?:struct|enum|trait|type|union) ([A-Za-z_][A-Za-z0-9_]*))");
    static const std::regex use(R"(^(?:pub )?use [^;]*?(?:::)?\{?([^;]*?)\}?;)");
    static const std::regex word(R"(\b([A-Z][A-Za-z0-9_]*)\b)");
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, item)) names.insert(m[1]);
        if (line.starts_with("use ") || line.starts_with("pub use ")) {
            // `X as Y` brings in `Y` only (`_` brings in nothing).
            static const std::regex renamed(R"(\b[A-Za-z_][A-Za-z0-9_]* as ([A-Za-z_][A-Za-z0-9_]*))");
            std::string tail = line.substr(line.rfind("::") == std::string::npos ? 0 : line.rfind("::"));
            if (line.find('{') != std::string::npos) tail = line.substr(line.find('{'));
            tail = std::regex_replace(tail, renamed, "$1");
            for (std::sregex_iterator it(tail.begin(), tail.end(), word), end; it != end; ++it) names.insert((*it)[1]);
        }
    }
    return names;
}

bool explained(const parser::ast::Schema& schema, const std::string& name) {
    if (name.starts_with("__") || !std::isupper(static_cast<unsigned char>(name[0]))) return true;
    if (schema.find_model(name) || schema.find_struct(name) || schema.find_enum(name)) return true;
    if (validation::is_generated_item_name(name)) return true;
    for (const auto& model : schema.models) {
        if (!name.starts_with(model.name)) continue;
        const std::string_view rest = std::string_view(name).substr(model.name.size());
        for (std::string_view suffix : validation::generated_model_suffixes())
            if (rest == suffix) return true;
        for (const auto& projection : model.projections)
            if (rest == validation::to_pascal_case(projection.name)) return true;
        // The link table of a many-to-many pair is `{Left}{Right}Link`.
        for (const auto& other : schema.models)
            if (rest == other.name + "Link" || rest == other.name + "LinkReader") return true;
    }
    return false;
}

TEST(ReservedNames, CoverEveryTypeNameTheCoreDeclaresOrImports) {
    for (const auto& [path, schema] : test::test_schemas()) {
        auto code = RustGenerator::generate_with_config(schema, 1, GenConfig{});
        ASSERT_TRUE(code.has_value()) << path << ": " << code.error().display();
        for (const auto& name : top_level_type_names(code->content))
            EXPECT_TRUE(explained(schema, name)) << path << ": `" << name << "` is not in the reserved list";
    }
}

}  // namespace
}  // namespace brintdb::codegen::rust
