/*
 * Turns document changes into stored analyses and published diagnostics, and answers requests from
 * what is stored. Opening and changing a document both end in `on_change`, which analyses the
 * text, converts the ranges to editor columns, swaps the result into the store and then publishes.
 * Requests pass through `read_document`, which finds the document and converts the position to
 * characters before the handler's lambda runs. Handlers that return ranges convert them back with
 * the same codec and the same stored text.
 */
#include <lsp_server/backend.hpp>

#include <lsp_server/completion.hpp>
#include <lsp_server/diagnostics.hpp>
#include <lsp_server/document_key.hpp>
#include <lsp_server/hover.hpp>
#include <lsp_server/navigation.hpp>
#include <lsp_server/text.hpp>
#include <parser/parser.hpp>

#include <algorithm>
#include <mutex>
#include <utility>

namespace brintdb::lsp_server {

namespace {

using LineTable = std::vector<std::string_view>;

// Positions past the last line have no line to measure against and pass
// through unchanged.
Position to_editor(const PositionCodec& codec, std::optional<std::string_view> line, Position at) {
    if (line) at.character = codec.to_column(*line, at.character);
    return at;
}

// Both ends are measured against the one `line`, so the range must start and end on it.
Range to_editor(const PositionCodec& codec, std::optional<std::string_view> line, Range range) {
    return {to_editor(codec, line, range.start), to_editor(codec, line, range.end)};
}

Position from_editor(const PositionCodec& codec, std::string_view text, Position at) {
    if (const auto line = line_at(text, at.line)) at.character = codec.to_character(*line, at.character);
    return at;
}

// Edits come by line, so one walk down the text finds every line they need.
void edits_to_editor(const PositionCodec& codec, std::string_view text, std::vector<TextEdit>& edits) {
    // `number` and `start` move only forward, so the edits must be in ascending order of start
    // line. An edit on an earlier line than the one before it would be measured against the wrong
    // text.
    uint32_t number = 0;
    size_t start = 0;
    for (auto& edit : edits) {
        while (number < edit.range.start.line && start < text.size()) {
            // On a last line without a newline this gives size + 1, which ends the loop; the clamp
            // below brings it back so that `substr` gets a valid offset and yields an empty line.
            start = std::min(text.find('\n', start), text.size()) + 1;
            ++number;
        }
        start = std::min(start, text.size());
        size_t end = std::min(text.find('\n', start), text.size());
        // A '\r' is dropped only in front of a '\n'; at the very end of the text it stays part of
        // the line.
        if (end > start && end < text.size() && text[end - 1] == '\r') --end;
        edit.range = to_editor(codec, text.substr(start, end - start), edit.range);
    }
}

}  // namespace

Analysis analyse(std::string text) {
    Analysis out;
    auto parser = parser::Parser::create(text);
    if (!parser) {
        // After a failed `create` the schema and `errors` stay empty, but the text is still stored
        // below, so requests that work from the text alone can be answered.
        out.diagnostics.push_back(lexer_error_diagnostic(parser.error()));
    } else {
        auto parsed = parser->parse_recover();
        // The diagnostics are built before `parsed.diagnostics` is moved into the document, and
        // while `text` still holds its content.
        out.diagnostics = diagnostics::to_lsp_diagnostics(parsed.diagnostics, text);
        out.document.schema = std::move(parsed.schema);
        out.document.errors = std::move(parsed.diagnostics);
    }
    // The sort is stable, so findings that start at the same place keep the order in which they
    // were reported.
    std::stable_sort(out.diagnostics.begin(), out.diagnostics.end(), [](const Diagnostic& a, const Diagnostic& b) {
        const Position& x = a.range.start;
        const Position& y = b.range.start;
        return x.line != y.line ? x.line < y.line : x.character < y.character;
    });
    out.document.text = std::move(text);
    return out;
}

void Backend::initialized() { client_.log_message("BrintDB LSP server initialized"); }

void Backend::did_open(const std::string& uri, std::string text, int32_t version) {
    on_change(uri, std::move(text), version);
}

void Backend::did_change(const std::string& uri, std::optional<std::string> last_text, int32_t version) {
    if (last_text) on_change(uri, std::move(*last_text), version);
}

void Backend::did_save(const std::string& uri) { client_.log_message("Saved: " + uri); }

void Backend::on_change(const std::string& uri, std::string text, int32_t version) {
    Analysis analysis = analyse(std::move(text));
    if (!analysis.diagnostics.empty()) {
        // `lines` holds views into `analysis.document.text`, so the conversion has to finish
        // before the document is moved into the store.
        const LineTable lines = split_lines(analysis.document.text);
        for (auto& diagnostic : analysis.diagnostics) {
            const uint32_t line = diagnostic.range.start.line;
            diagnostic.range = to_editor(codec_, line < lines.size() ? std::optional(lines[line]) : std::nullopt,
                                         diagnostic.range);
        }
    }
    // Spellings of a URI that share a key share one slot, while the diagnostics go out under `uri`
    // as the editor wrote it.
    const std::string key = document_key(uri);
    Document replaced;
    {
        std::unique_lock guard(lock_);
        // A new key first gets an empty Document, so the exchange works the same for a first
        // opening and for a replacement.
        auto [slot, inserted] = documents_.try_emplace(key);
        replaced = std::exchange(slot->second, std::move(analysis.document));
    }
    client_.publish_diagnostics(uri, std::move(analysis.diagnostics), version);
    // `replaced` is freed here, after the lock and after the editor was told.
}

template <class F>
auto Backend::read_document(const std::string& uri, Position position, F compute) const
    -> decltype(compute(std::declval<const Document&>(), position)) {
    // The lock is held until `compute` returns. The result must therefore own its data rather than
    // point into `doc`, and `compute` must not call a method that takes `lock_`, because a
    // shared_mutex is not recursive.
    std::shared_lock guard(lock_);
    const auto found = documents_.find(document_key(uri));
    // `compute` has to return an optional, since its return type is also the type of this empty
    // answer.
    if (found == documents_.end()) return std::nullopt;
    const Document& doc = found->second;
    return compute(doc, from_editor(codec_, doc.text, position));
}

std::optional<std::vector<CompletionItem>> Backend::completion(const std::string& uri, Position position) const {
    // A stored document always gives a list, possibly an empty one; only an unknown document gives
    // no value.
    return read_document(uri, position, [](const Document& doc, Position at) {
        return std::optional(completion::get_completions(doc.text, at.line, at.character, doc.schema));
    });
}

std::optional<Hover> Backend::hover(const std::string& uri, Position position) const {
    return read_document(uri, position, [](const Document& doc, Position at) {
        return hover::get_hover_info(doc.text, at.line, at.character, doc.schema);
    });
}

std::optional<Location> Backend::goto_definition(const std::string& uri, Position position) const {
    return read_document(uri, position, [&](const Document& doc, Position at) -> std::optional<Location> {
        const auto word = word_at_position(doc.text, at.line, at.character);
        if (!word) return std::nullopt;
        const auto range = definition_range(doc.schema, *word);
        if (!range) return std::nullopt;
        // The definition is looked up in the same document's schema, so the answer carries the
        // requested `uri`. The range is measured against the line of the definition, not the line
        // of the request.
        return Location{uri, to_editor(codec_, line_at(doc.text, range->start.line), *range)};
    });
}

std::optional<WorkspaceEdit> Backend::rename(const std::string& uri, Position position,
                                             const std::string& new_name) const {
    return read_document(uri, position, [&](const Document& doc, Position at) -> std::optional<WorkspaceEdit> {
        const auto word = word_at_position(doc.text, at.line, at.character);
        if (!word) return std::nullopt;
        WorkspaceEdit edit{uri, rename_edits(doc.text, *word, new_name)};
        edits_to_editor(codec_, doc.text, edit.edits);
        return edit;
    });
}

std::optional<Document> Backend::document(const std::string& uri) const {
    // The empty position is converted like any other, but the lambda ignores it. The copy is made
    // while the read lock is held.
    return read_document(uri, {}, [](const Document& doc, Position) { return std::optional(doc); });
}

}  // namespace brintdb::lsp_server
