// Reading framed messages, and finding the next one after a bad header.
#include <lsp_server/framing.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace {

using brintdb::lsp_server::frame;
using brintdb::lsp_server::MessageReader;

// What the reader makes of `input`: bodies as their text, bad headers as "!".
std::vector<std::string> read_all(const std::string& input) {
    // A real pipe is used because the reader takes a file descriptor.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Writing runs in its own thread because a pipe holds a limited amount: a large input would
    // block here for good if nobody read at the same time. Closing the write end afterwards is
    // what lets the reader see the end of input.
    std::thread writer([&] {
        size_t done = 0;
        while (done < input.size()) {
            // A write may take just part of the data, so the loop goes on from where the last one
            // stopped.
            const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    });
    MessageReader reader(fds[0]);
    std::vector<std::string> out;
    for (;;) {
        auto next = reader.next();
        if (std::holds_alternative<MessageReader::End>(next)) break;
        if (auto* body = std::get_if<MessageReader::Body>(&next)) out.push_back(body->text);
        else out.push_back("!");
    }
    // The writer must be finished before the read end is closed, as a write to a pipe without a
    // reader raises SIGPIPE.
    writer.join();
    ::close(fds[0]);
    return out;
}

TEST(Framing, BodiesAndBadHeaders) {
    using Out = std::vector<std::string>;
    // Larger than a pipe usually holds, so the body has to be put together from several reads.
    const std::string big(200000, 'x');
    // A bad header gives one "!" and the frame after it must still be found, even when it starts
    // in the middle of a line, as after the stray JSON. Header names match in any case, bare line
    // feeds are accepted, and blank lines around a frame are skipped without an error.
    struct Case {
        std::string input;
        Out expected;
    } cases[] = {
        {frame("{}") + frame("[1]"), {"{}", "[1]"}},
        {"content-length: 2\r\nContent-Type: x\r\n\r\n{}", {"{}"}},
        {"Content-Length:2\n\n{}", {"{}"}},
        {"Content-Type: x\r\n\r\n" + frame("{}"), {"!", "{}"}},
        {"{\"no\":\"header\"}" + frame("{}"), {"!", "{}"}},
        {"Content-Length: abc\r\n\r\n" + frame("{}"), {"!", "{}"}},
        {"\r\n\r\n" + frame("{}") + "\r\n", {"{}"}},
        {frame(big), {big}},
        {"Content-Length: 10\r\n\r\n{}", {"{}"}},  // cut short by the end of input
        {"garbage without end", {"!"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.input), c.expected) << c.input.substr(0, 60);
}

}  // namespace
