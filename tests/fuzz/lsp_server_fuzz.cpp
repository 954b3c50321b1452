// Any text opened in the language server, and any position in it, must give
// completion, hover, definition and rename answers without a crash, a hang
// or a sanitizer report; diagnostics and edits must be well-formed ranges.
// The first two bytes pick the position (line, column); the rest is the text.
#include <lsp_server/backend.hpp>
#include <lsp_server/utf16.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace brintdb::lsp_server;

class CheckingClient final : public Client {
public:
    void publish_diagnostics(const std::string&, std::vector<Diagnostic> diagnostics, int32_t) override {
        for (const auto& d : diagnostics) {
            if (d.range.start.line != d.range.end.line || d.range.end.character < d.range.start.character) std::abort();
        }
    }
    void log_message(std::string) override {}
};

void check_edits(const WorkspaceEdit& edit) {
    for (size_t i = 0; i < edit.edits.size(); ++i) {
        const Range& r = edit.edits[i].range;
        if (r.start.line != r.end.line || r.end.character <= r.start.character) std::abort();
        if (i > 0) {
            const Range& before = edit.edits[i - 1].range;
            if (before.end.line == r.start.line && before.end.character > r.start.character) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t line = data[0];
    const uint32_t column = data[1];
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    CheckingClient client;
    Utf16Codec codec;
    Backend backend(client, codec);
    const std::string uri = "file:///fuzz.brint";
    backend.did_open(uri, text, 1);
    for (const Position at : {Position{line, column}, Position{column, line}, Position{line % 8, column % 16}}) {
        (void)backend.completion(uri, at);
        (void)backend.hover(uri, at);
        (void)backend.goto_definition(uri, at);
        if (const auto edit = backend.rename(uri, at, "Renamed")) check_edits(*edit);
    }
    return 0;
}
