// The Backend with a recording client: what is stored and published, and
// how editor columns (UTF-16) map onto characters.
#include <lsp_server/backend.hpp>
#include <lsp_server/utf16.hpp>

#include <gtest/gtest.h>

namespace {

using namespace brintdb::lsp_server;

// One publish call as the client received it.
struct Published {
    std::string uri;
    std::vector<Diagnostic> diagnostics;
    int32_t version;
};

// Stands in for the editor's side: it keeps each call in order, so a test can check both what was
// sent and how often.
class RecordingClient final : public Client {
public:
    void publish_diagnostics(const std::string& uri, std::vector<Diagnostic> diagnostics, int32_t version) override {
        published.push_back({uri, std::move(diagnostics), version});
    }
    void log_message(std::string message) override { logs.push_back(std::move(message)); }

    std::vector<Published> published;
    std::vector<std::string> logs;
};

struct BackendTest : ::testing::Test {
    RecordingClient client;
    Utf16Codec codec;
    // Built from the two members above, so it must stay declared after them: they are then
    // constructed before it and destroyed after it.
    Backend backend{client, codec};
};

TEST_F(BackendTest, LexerFailureStoresAnEmptySchema) {
    // The model before the "$" is well formed, but a lexer failure leaves no schema at all, not
    // even the part read so far.
    backend.did_open("file:///s.brint", "User {\n  id: +uuid\n}\n$\n", 3);
    ASSERT_EQ(client.published.size(), 1u);
    const auto& p = client.published[0];
    EXPECT_EQ(p.version, 3);
    ASSERT_EQ(p.diagnostics.size(), 1u);
    EXPECT_EQ(p.diagnostics[0].range, (Range{{3, 0}, {3, 1}}));
    EXPECT_EQ(p.diagnostics[0].message, "Unexpected character '$' at line 4, column 1");
    const auto doc = backend.document("file:///s.brint");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->schema.models.empty());
    // The failure is published as a diagnostic but is not kept among the document's own errors.
    EXPECT_TRUE(doc->errors.empty());
}

TEST_F(BackendTest, CleanTextPublishesAnEmptyListAndChangesFollowTheLastText) {
    backend.did_open("file:///s.brint", "User {\n  id: +uuid\n}\n", 1);
    // A change without text publishes nothing, which is why three calls leave two entries and
    // version 2 does not appear.
    backend.did_change("file:///s.brint", std::nullopt, 2);
    // The "./" is resolved when the document is looked up, so this replaces the text opened above.
    // The published list still carries the URI as the client spelled it.
    backend.did_change("file:///./s.brint", std::string("Post {\n  id: +uuid\n}\n"), 5);
    ASSERT_EQ(client.published.size(), 2u);
    EXPECT_TRUE(client.published[0].diagnostics.empty());
    EXPECT_EQ(client.published[1].version, 5);
    EXPECT_EQ(client.published[1].uri, "file:///./s.brint");
    EXPECT_EQ(backend.document("file:///s.brint")->schema.models.at(0).name, "Post");
    backend.did_save("file:///s.brint");
    backend.initialized();
    EXPECT_EQ(client.logs, (std::vector<std::string>{"Saved: file:///s.brint", "BrintDB LSP server initialized"}));
}

TEST_F(BackendTest, DiagnosticsAreSortedByStart) {
    // The lower-case model name and the upper-case field name are there to give at least two
    // diagnostics, since with fewer the loop below would check nothing.
    backend.did_open("file:///s.brint", "user {\n  Id: string\n}\n", 1);
    const auto& list = client.published.at(0).diagnostics;
    ASSERT_GE(list.size(), 2u);
    for (size_t i = 1; i < list.size(); ++i) {
        const auto& a = list[i - 1].range.start;
        const auto& b = list[i].range.start;
        // Equal starts are allowed, so the order between diagnostics at the same place is left
        // open.
        EXPECT_TRUE(a.line < b.line || (a.line == b.line && a.character <= b.character));
    }
}

TEST_F(BackendTest, RequestsForUnknownDocumentsAnswerNothing) {
    // No answer at all, which is not the same as an empty list of items.
    EXPECT_EQ(backend.completion("file:///none", {0, 0}), std::nullopt);
    EXPECT_FALSE(backend.hover("file:///none", {0, 0}));
    EXPECT_FALSE(backend.goto_definition("file:///none", {0, 0}));
    EXPECT_FALSE(backend.rename("file:///none", {0, 0}, "x"));
}

// An emoji before a name shifts every editor column after it on its line
// by one unit.
TEST_F(BackendTest, ColumnsAfterAnEmojiAreUtf16Units) {
    const std::string text = "User {\n  id: +uuid\n}\nPost {\n  id: +uuid\n  a: *User // 😀 User\n}\n";
    backend.did_open("file:///e.brint", text, 1);
    // The cursor is in the second User, inside the line comment. The emoji takes columns 14 and
    // 15, so that name spans 17 to 21 in editor units but starts at character 16.
    const auto definition = backend.goto_definition("file:///e.brint", {5, 19});
    ASSERT_TRUE(definition);
    EXPECT_EQ(definition->range, (Range{{0, 0}, {0, 4}}));
    // Column 21 is just after the name and still selects it.
    const auto edit = backend.rename("file:///e.brint", {5, 21}, "Person");
    ASSERT_TRUE(edit);
    // Renaming works on words in the text, so the model's heading, the relation and the word in
    // the comment all change.
    ASSERT_EQ(edit->edits.size(), 3u);
    EXPECT_EQ(edit->edits[1].range, (Range{{5, 6}, {5, 10}}));
    // The range is turned back into UTF-16 units. In characters it would be 16 to 20.
    EXPECT_EQ(edit->edits[2].range, (Range{{5, 17}, {5, 21}}));
    // A unit inside the surrogate pair is the emoji itself: no word there.
    EXPECT_FALSE(backend.hover("file:///e.brint", {5, 15}));
    // One column further on the name begins, so the lookup succeeds again.
    EXPECT_TRUE(backend.hover("file:///e.brint", {5, 17}));
    // Past the end of the line, units and characters go one for one.
    EXPECT_FALSE(backend.rename("file:///e.brint", {5, 30}, "x"));
}

}  // namespace
