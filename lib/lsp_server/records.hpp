// The plain records the semantic layer answers with. Positions are 0-based;
// whether a `character` counts characters or the editor's units depends on
// where the record stands (see PositionCodec).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brintdb::lsp_server {

struct Position {
    uint32_t line = 0;
    uint32_t character = 0;
    bool operator==(const Position&) const = default;
};

struct Range {
    Position start;
    Position end;
    bool operator==(const Range&) const = default;
};

enum class DiagnosticSeverity : uint8_t { Error = 1, Warning = 2 };

struct Diagnostic {
    Range range;
    DiagnosticSeverity severity = DiagnosticSeverity::Error;
    std::string source = "brintdb";
    std::string message;
    bool operator==(const Diagnostic&) const = default;
};

// Completion item kinds, numbered as editors know them.
enum class CompletionItemKind : uint8_t {
    Class = 7,
    Property = 10,
    Enum = 13,
    Struct = 22,
    Operator = 24,
    TypeParameter = 25,
};

struct CompletionItem {
    std::string label;
    CompletionItemKind kind = CompletionItemKind::Property;
    std::string detail;
    std::optional<std::string> documentation;
    std::optional<std::string> insert_text;
    bool snippet = false;  // insert_text uses tab stops and choices
    bool operator==(const CompletionItem&) const = default;
};

struct Hover {
    std::string contents;  // Markdown
};

struct Location {
    std::string uri;
    Range range;
};

struct TextEdit {
    Range range;
    std::string new_text;
    bool operator==(const TextEdit&) const = default;
};

// Edits of one document.
struct WorkspaceEdit {
    std::string uri;
    std::vector<TextEdit> edits;
};

}  // namespace brintdb::lsp_server
