#pragma once

// Interactive questions: whether one may be asked at all, the terminal
// asker, and a trace of every decision in the file BRINTDB_ASK_TRACE names.
// A question is never asked when prompts are forbidden, when output is
// quiet, or when standard input or standard error is not a terminal.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brintdb/error.hpp"

namespace brintdb::ask {

struct Askability {
    bool stdin_tty = false;
    bool stderr_tty = false;
    bool quiet = false;
    bool forbidden = false;

    // The facts as they are now (terminal tests on descriptors 0 and 2).
    static Askability detect();
    // "forbidden", "quiet", "no-stdin-tty", "no-stderr-tty" or "terminal".
    std::string_view reason() const;
};

struct Index {
    std::size_t position = 0;
};
struct Typed {
    std::string text;
};
using Selection = std::variant<Index, Typed>;

class Prompt {
public:
    virtual ~Prompt() = default;
    // With no items, asks for a typed value at once. With a label, a last item
    // "Type a value instead…" leads to a typed value.
    virtual CliResult<Selection> select(std::string_view question, const std::vector<std::string>& items,
                                        std::optional<std::string> label) = 0;
    // Defaults to no.
    virtual CliResult<bool> confirm(std::string_view question) = 0;
};

// Asks on the terminal: keys are read from standard input, everything is
// drawn on standard error. Escape, `q` and Ctrl-C cancel a question, which
// then fails with "question '{}' was cancelled" rather than answering it.
class TerminalPrompt final : public Prompt {
public:
    CliResult<Selection> select(std::string_view question, const std::vector<std::string>& items,
                                std::optional<std::string> label) override;
    CliResult<bool> confirm(std::string_view question) override;
};

// Sets the process-wide prompt ban (never cleared) and traces "forbid".
void forbid();
bool forbidden();

// The terminal asker, or nothing when a question may not be asked now.
// Traces exactly one word per call.
std::unique_ptr<Prompt> prompt();

// Appends the word and a newline to the trace file, if one is named;
// failures are ignored.
void trace(std::string_view word);

}  // namespace brintdb::ask
