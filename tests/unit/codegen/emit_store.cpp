// Writes `database.rs` for a schema into a directory, for the cargo test of
// the generated storage. Items that other emitter families write and that
// are still missing from the file get inert stand-ins, so the storage can be
// compiled and run on its own.

#include <codegen/rust/rust_generator.hpp>
#include <codegen/rust/schema_types.hpp>
#include <parser/parser.hpp>

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <sstream>

using namespace brintdb;

// Trait methods with default bodies: an inherent method of the same name, once
// its emitter is written, takes precedence, so the stand-ins never clash.
static std::string stand_ins(const parser::ast::Schema& schema, const std::string& text) {
    std::string out = R"rs(
// Stand-ins for items of emitters not written yet.
trait __PendingStore {
    fn write_manifest(&self, _root: &std::path::Path) -> std::io::Result<()> { Ok(()) }
    fn compact(&mut self) {}
    fn maintain(&mut self) {}
}
)rs";
    for (const auto& model : schema.models) {
        out += fmt::format("impl __PendingStore for {}Storage {{}}\n", model.name);
    }
    if (text.find("pub struct Database ") == std::string::npos) {
        out += "pub struct Database {\n";
        for (const auto& model : schema.models)
            out += fmt::format("    pub {}: {}Storage,\n", codegen::rust::to_snake_case(model.name), model.name);
        out += "}\n";
    }
    return out;
}

// `include!` takes no inner attributes: the header doc lines become plain
// comments and the crate puts the file's lint allowances on the module.
static std::string as_included(std::string text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("//!")) line = "//" + line.substr(3);
        if (line.starts_with("#![allow(")) continue;
        out += line + "\n";
    }
    return out;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: emit_store <schema.brint> <output dir>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream source;
    source << in.rdbuf();
    auto parser = parser::Parser::create(source.str());
    if (!parser) {
        std::cerr << parser.error() << "\n";
        return 1;
    }
    auto schema = parser->parse();
    if (!schema) {
        std::cerr << schema.error() << "\n";
        return 1;
    }
    auto code = codegen::rust::RustGenerator::generate_with_config(*schema, 1, codegen::GenConfig{});
    if (!code) {
        std::cerr << code.error().display() << "\n";
        return 1;
    }
    std::ofstream out(std::string(argv[2]) + "/database.rs");
    out << as_included(code->content) << stand_ins(*schema, code->content);
    return out ? 0 : 1;
}
