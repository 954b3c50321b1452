#pragma once

// The per-run state of `brintdb generate`: what every writer reads (the
// context) and what the writers add to (the package plan and the list of
// committed files).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <codegen/gen_config.hpp>
#include <parser/ast.hpp>

namespace brintdb::generate {

using std::filesystem::path;

// The app's name (the stem of every cargo package name) and the prefix of
// the C symbols its generated ABI exports.
struct AppNames {
    std::string app_name;
    std::string symbol_prefix;
};

struct GenerateContext {
    path output_dir;  // the work directory: the output directory, or the check directory
    const parser::ast::Schema* schema = nullptr;
    AppNames names;
    codegen::GenConfig gen_config;
    std::uint32_t schema_version = 1;
};

// A generated text that several records of a run hold: the core library of
// a large schema runs to tens of megabytes, and is kept once.
class SharedText {
public:
    SharedText() : SharedText(std::string()) {}
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}  // NOLINT
    SharedText(const char* text) : SharedText(std::string(text)) {}                                 // NOLINT

    const std::string& str() const { return *text_; }
    operator const std::string&() const { return *text_; }  // NOLINT
    operator std::string_view() const { return *text_; }    // NOLINT

    friend bool operator==(const SharedText& a, std::string_view b) { return std::string_view(*a.text_) == b; }

private:
    std::shared_ptr<const std::string> text_;
};

// The packages a generate run can put into the build cache.
enum class PackageDir : std::uint8_t { Core, Server, Napi, Pyo3, Ffi, Wasm };

// "core", "server", "napi", "pyo3", "ffi" or "wasm".
std::string_view dir_name(PackageDir kind);

using PackageFile = std::pair<std::string, std::string>;

struct PlannedPackage {
    std::vector<PackageFile> files;  // relative "/"-separated path, content
    PackageDir kind = PackageDir::Core;
};

struct PackagePlan {
    std::vector<PlannedPackage> packages;  // ffi, napi, pyo3, wasm in planning order
    std::optional<SharedText> core_source;
    std::optional<std::string> server_source;
    std::optional<PlannedPackage> core;
    std::optional<PlannedPackage> server;
    std::map<std::string, std::string> fingerprints;  // directory name -> fingerprint
    bool ffi_requested = false;

    PlannedPackage* find(PackageDir kind);
};

struct WrittenFile {
    std::filesystem::path path;
    SharedText content;
    std::string description;
};

using WrittenFiles = std::vector<WrittenFile>;

}  // namespace brintdb::generate
