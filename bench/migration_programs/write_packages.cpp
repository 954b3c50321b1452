// Writes the packages the migration benchmark compiles, for one schema: a
// transformer v1 -> v2 without plans, the same with a Rust authored body and
// with escape children, the engine hop, and the workspace around them.
//
//   migration_packages SCHEMA OUT_DIR [INTERPRETER SCRIPT]...
#include <codegen/migrate/engine.hpp>
#include <codegen/migrate/transform.hpp>
#include <parser/parser.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace brintdb::codegen;

namespace {

// The parent directories are made first because an ofstream does not create them. Binary mode
// keeps the text byte for byte.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The manifest is held apart from the package's other files, so it is written separately under its
// fixed name.
void write_package(const fs::path& dir, const GeneratedPackage& package) {
    write(dir / "Cargo.toml", package.manifest);
    for (const auto& [path, text] : package.files) write(dir / path, text);
}

}  // namespace

int main(int argc, char** argv) {
    // The program name, two fixed arguments and any number of pairs give an odd argc: 3 and 5 are
    // accepted, while 4 means an interpreter without its script.
    if (argc < 3 || argc % 2 == 0) {
        std::cerr << "usage: migration_packages SCHEMA OUT_DIR [INTERPRETER SCRIPT]...\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parser = brintdb::parser::Parser::new_with_validation(text.str(), true);
    if (!parser) {
        std::cerr << parser.error() << "\n";
        return 1;
    }
    auto schema = parser->parse();
    if (!schema) {
        std::cerr << schema.error() << "\n";
        return 1;
    }
    const fs::path out = argv[2];
    transform::TransformHop hop;
    hop.id = "20240101000001";
    hop.from = 1;
    hop.to = 2;
    // Each name becomes both the output directory and the suffix of the package name, so names
    // must differ.
    std::vector<std::pair<std::string, transform::TransformHop>> variants = {{"plain", hop}};
    transform::TransformHop authored = hop;
    authored.authored_body =
        "pub fn authored_transform(model: &str, row: serde_json::Value) -> serde_json::Value {\n    row\n}\n";
    variants.emplace_back("rust", authored);
    for (int i = 3; i + 1 < argc; i += 2) {
        // Each escape variant starts from the bare hop and so carries no authored Rust body.
        transform::TransformHop escape = hop;
        escape.escape_program = argv[i];
        // The script's path is made absolute so that it still resolves from another working
        // directory.
        escape.escape_args = {fs::absolute(argv[i + 1]).string()};
        // The name is the last part of the interpreter's path: /usr/bin/python3 becomes python3.
        // Two pairs with the same interpreter name would write to one directory.
        variants.emplace_back(fs::path(argv[i]).filename().string(), escape);
    }
    std::string members;
    for (const auto& [name, variant] : variants) {
        // Both versions point to the one parsed schema, so the hop from 1 to 2 changes no model.
        // The plan holds pointers, and schema has to stay alive during generation.
        auto package = transform::TransformGenerator::generate({{{&*schema, 1}, {&*schema, 2}}, {variant}},
                                                               "bench-transform-" + name);
        if (!package) {
            std::cerr << package.error().display() << "\n";
            return 1;
        }
        write_package(out / name, *package);
        members += "\"" + name + "\", ";
    }
    auto engine = engine::EngineMigrationGenerator{*schema, 1, 1, 2}.generate("bench-engine");
    if (!engine) {
        std::cerr << engine.error().display() << "\n";
        return 1;
    }
    write_package(out / "engine", *engine);
    // Standard output carries nothing but this quoted, comma-separated list, such as "plain",
    // "rust", "engine"; errors go to standard error.
    std::cout << members << "\"engine\"\n";
    return 0;
}
