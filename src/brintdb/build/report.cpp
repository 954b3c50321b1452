/*
 * Renders a finished BuildReport as JSON or as a plain listing, and finds a single artifact path
 * by package kind. to_json builds its text from the inside out: quoted values go into object,
 * objects into list, and the lists into the outer object, each call being told the indent of the
 * line its piece starts on. print_artifact returns a path only when exactly one artifact matches,
 * and uses artifact_listing to explain an empty result.
 */
#include "brintdb/build/report.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brintdb/project/naming.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/text.hpp"

namespace brintdb::driver {

namespace fs = std::filesystem;

namespace {

// Carries a path failure out of the nested calls in to_json, which catches it and turns it into a
// CliError.
struct BadPath {};

// dump adds the quotes and escapes, and throws on invalid UTF-8; to_json handles that exception
// too.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// Replacing bad bytes would make the report name a different file, so one path that is not UTF-8
// fails the whole report.
std::string quoted_path(const fs::path& p) {
    const std::string& bytes = p.native();
    if (!brintdb::text::is_valid_utf8(bytes)) throw BadPath{};
    return quoted(bytes);
}

// Lays out an object's members one per line at `indent`, the JSON shape the report promises.
std::string members(const std::vector<std::pair<std::string, std::string>>& items, int indent) {
    // The second string of each item is inserted as it is and must already be JSON. Items keep the
    // order given, where a default nlohmann object would sort its keys.
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += pad + quoted(items[i].first) + ": " + items[i].second;
        if (i + 1 < items.size()) out += ",";
        out += "\n";
    }
    return out;
}

// The opening brace gets no indent because it follows a key or a list's own padding. At indent 4
// the members stand at 6 and the closing brace at 4.
std::string object(const std::vector<std::pair<std::string, std::string>>& items, int indent) {
    return "{\n" + members(items, indent + 2) + std::string(static_cast<std::size_t>(indent), ' ') + "}";
}

// At indent 2 the elements are padded to 4, which matches the indent to_json passes for each
// element's object.
std::string list(const std::vector<std::string>& elements, int indent) {
    if (elements.empty()) return "[]";
    const std::string pad(static_cast<std::size_t>(indent + 2), ' ');
    std::string out = "[\n";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        out += pad + elements[i];
        if (i + 1 < elements.size()) out += ",";
        out += "\n";
    }
    return out + std::string(static_cast<std::size_t>(indent), ' ') + "]";
}

// Pads to ten bytes and never cuts: `wasm` gains six spaces, while a longer kind pushes the rest
// of its row to the right.
std::string padded(std::string_view text) {
    std::string out(text);
    if (out.size() < 10) out.resize(10, ' ');
    return out;
}

}  // namespace

CliResult<std::string> BuildReport::to_json() const {
    try {
        std::vector<std::string> artifact_texts;
        for (const auto& a : artifacts) {
            artifact_texts.push_back(object({{"package", quoted(a.package)},
                                             {"kind", quoted(a.kind)},
                                             {"target_kind", quoted(std::string(target_kind_text(a.target_kind)))},
                                             {"path", quoted_path(a.path)},
                                             {"triple", quoted(a.triple)}},
                                            4));
        }
        std::vector<std::string> delivery_texts;
        for (const auto& d : delivered) {
            delivery_texts.push_back(object({{"kind", quoted(d.kind)},
                                             {"target_kind", quoted(std::string(target_kind_text(d.target_kind)))},
                                             {"from", quoted_path(d.from)},
                                             {"to", quoted_path(d.to)}},
                                            4));
        }
        // The version is the one member written as a bare number; the others are quoted strings or
        // lists.
        return object({{"version", std::to_string(version)},
                       {"project", quoted_path(project)},
                       {"app", quoted_path(app)},
                       {"profile", quoted(profile == Profile::Release ? "release" : "debug")},
                       {"artifacts", list(artifact_texts, 2)},
                       {"delivered", list(delivery_texts, 2)}},
                      0);
    } catch (const BadPath&) {
        return fail(CliError::Build("could not render the build report: path contains invalid UTF-8 characters"));
    } catch (const nlohmann::json::exception& e) {
        return fail(CliError::Build(std::string("could not render the build report: ") + e.what()));
    }
}

CliResult<fs::path> BuildReport::print_artifact(const std::string& kind_text) const {
    // Parsing checks the text and gives the tag that selects the expected target kind. Matching
    // below still compares the full text, so one transform pair does not match another that has
    // the same tag.
    auto kind = naming::PackageKind::from_dir(kind_text);
    if (!kind) {
        return fail(CliError::Build(fmt::format(
            "`--print-artifact {0}`: `{0}` is not a BrintDB package kind.\nLegal kinds: core, server, napi, pyo3, ffi, "
            "wasm, transform-<from>-<to>, engine-<from>-<to>.\n(It is a KIND, never a package name: package names are "
            "derived from the app's path, so a baked one breaks when the schema file is moved or renamed.)",
            kind_text)));
    }
    using Tag = naming::PackageKind::Tag;
    // Each package kind has one target kind that counts as its product. If an ffi package recorded
    // both an rlib and a staticlib, asking for `ffi` returns the staticlib instead of failing as
    // ambiguous.
    TargetKind expected = TargetKind::Bin;
    switch (kind->tag) {
        case Tag::Core: expected = TargetKind::Rlib; break;
        case Tag::Napi:
        case Tag::Pyo3:
        case Tag::Wasm: expected = TargetKind::Cdylib; break;
        case Tag::Ffi: expected = TargetKind::Staticlib; break;
        case Tag::Server:
        case Tag::Transform:
        case Tag::Engine: expected = TargetKind::Bin; break;
    }
    // Holds pointers into `artifacts`, which this const method does not change, so they stay valid
    // until the return.
    std::vector<const Artifact*> matches;
    for (const auto& a : artifacts) {
        if (a.kind == kind_text && a.target_kind == expected) matches.push_back(&a);
    }
    if (matches.size() == 1) return matches.front()->path;
    if (matches.empty()) {
        return fail(CliError::Build(fmt::format(
            "`--print-artifact {0}` matched nothing: this build produced no `{1}` artifact for a `{0}` package.\n\nIt "
            "produced:\n{2}",
            kind_text, target_kind_text(expected), artifact_listing())));
    }
    // Reached only with two or more matches; the package name beside each path tells them apart.
    std::string lines;
    for (const auto* m : matches) {
        if (!lines.empty()) lines += "\n";
        lines += fmt::format("  {} ({})", paths::lossy(m->path), m->package);
    }
    return fail(CliError::Build(
        fmt::format("`--print-artifact {}` is ambiguous — {} artifacts match:\n{}", kind_text, matches.size(), lines)));
}

std::string BuildReport::artifact_listing() const {
    if (artifacts.empty()) return "  (nothing)";
    std::string out;
    for (const auto& a : artifacts) {
        // The newline goes between rows and not after the last, so the text can end an error
        // message.
        if (!out.empty()) out += "\n";
        out += "  " + padded(a.kind) + " " + padded(target_kind_text(a.target_kind)) + " " + paths::lossy(a.path);
    }
    return out;
}

}  // namespace brintdb::driver
