// When a question may be asked, the trace of that decision, and the
// terminal questions themselves, typed into through a pseudo-terminal.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "brintdb/ask.hpp"
#include "pty.hpp"
#include "run_program.hpp"
#include "files.hpp"
#include "temp_dir.hpp"

namespace brintdb {
namespace {

using testkit::PtyOptions;
using testkit::run_on_pty;
using testkit::run_program;
using testkit::RunOptions;
using testkit::TempDir;

const std::filesystem::path kProbe = BRINTDB_ASK_PROBE;

// Arrow keys arrive as three bytes starting with ESC, the same byte kEscape sends alone, so the
// prompt has to tell the two apart.
const std::string kDown = "\x1b[B";
const std::string kUp = "\x1b[A";
const std::string kEscape = "\x1b";
// A terminal's Enter key sends a carriage return, not a newline.
const std::string kEnter = "\r";
const std::string kCtrlC = "\x03";

using brintdb::testkit::read_file;

// The facts stand in the order stdin is a terminal, stderr is a terminal, quiet, forbidden. Rows
// with several obstacles fix which one is named: forbidden beats quiet, quiet beats a missing
// terminal, and stdin is named before stderr.
TEST(Askability, ReasonWordsInOrder) {
    struct Row {
        ask::Askability facts;
        std::string word;
    };
    const std::vector<Row> rows{
        {{true, true, false, false}, "terminal"},
        {{true, true, true, true}, "forbidden"},
        {{false, false, true, false}, "quiet"},
        {{false, false, false, false}, "no-stdin-tty"},
        {{true, false, false, false}, "no-stderr-tty"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.facts.reason(), row.word);
}

// Checks the probe's answer together with the trace file. Forbidding writes its own "forbid" line
// before the decision's line. The probe also calls detect() for its printout, yet the trace holds
// a single reason, so only the decision itself is traced.
TEST(Ask, PromptDecisionsAreTraced) {
    // Pipes runs without any terminal; the last two take just one stream away from it, to show
    // that stdin and stderr are each required.
    enum Where { Pipes, Terminal, TerminalButStderr, TerminalButStdin };
    struct Row {
        std::vector<std::string> args;
        Where where;
        std::string answer;
        std::string trace;
    };
    const std::vector<Row> rows{
        {{"prompt"}, Pipes, "none no-stdin-tty\n", "no-stdin-tty\n"},
        {{"prompt", "--forbid"}, Pipes, "none forbidden\n", "forbid\nforbidden\n"},
        {{"prompt"}, Terminal, "prompt terminal\n", "terminal\n"},
        {{"prompt", "--forbid"}, Terminal, "none forbidden\n", "forbid\nforbidden\n"},
        {{"prompt", "--quiet"}, Terminal, "none quiet\n", "quiet\n"},
        {{"prompt"}, TerminalButStderr, "none no-stderr-tty\n", "no-stderr-tty\n"},
        {{"prompt"}, TerminalButStdin, "none no-stdin-tty\n", "no-stdin-tty\n"},
    };
    for (const auto& row : rows) {
        // A new directory for each row keeps one run's trace lines out of the next.
        TempDir dir;
        auto trace = dir.path() / "trace";
        std::string answer;
        if (row.where != Pipes) {
            PtyOptions options;
            // Stdout is piped even in the Terminal rows, which still expect "prompt": where the
            // answer goes has no say in whether a question may be asked.
            options.stdout_pipe = true;
            options.stderr_pipe = row.where == TerminalButStderr;
            options.stdin_null = row.where == TerminalButStdin;
            options.env["BRINTDB_ASK_TRACE"] = trace.string();
            auto result = run_on_pty(kProbe, row.args, options);
            ASSERT_EQ(result.failure, "");
            answer = result.out;
        } else {
            // No stdin_text is set, so stdin is /dev/null and stderr a pipe; both lack a terminal,
            // and the expected reason names stdin.
            RunOptions options;
            options.env["BRINTDB_ASK_TRACE"] = trace.string();
            answer = run_program(kProbe, row.args, options).out;
        }
        EXPECT_EQ(answer, row.answer) << testing::PrintToString(row.args);
        EXPECT_EQ(read_file(trace), row.trace) << testing::PrintToString(row.args);
    }
}

TEST(Ask, UnwritableTraceChangesNothing) {
    TempDir dir;
    // Neither target can be opened for writing: the first is a directory, the second lies in a
    // directory that does not exist. The answer, the status and an empty stderr must all stay as
    // they would be without a trace.
    for (const auto& target : {dir.path(), dir.path() / "missing" / "trace"}) {
        RunOptions options;
        options.env["BRINTDB_ASK_TRACE"] = target.string();
        auto result = run_program(kProbe, {"prompt", "--forbid"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "none forbidden\n");
        EXPECT_EQ(result.err, "");
    }
}

// One terminal session and its expected outcome. args needs at least two entries, the subcommand
// and the question, because ask_all reads args[1].
struct Question {
    std::vector<std::string> args;
    std::vector<std::string> keys;
    int status;
    std::string answer;  // standard output
    std::string shown;   // a piece of what the terminal showed
};

// Runs each question in its own probe. Stderr is left on the terminal, so error messages are
// looked for in result.terminal along with the prompt. A failed ASSERT leaves only this function
// and skips the remaining questions, whereas a failed EXPECT lets them run.
void ask_all(const std::vector<Question>& questions) {
    for (const auto& q : questions) {
        PtyOptions options;
        options.stdout_pipe = true;
        options.keys = q.keys;
        options.wait = q.args[1];
        auto result = run_on_pty(kProbe, q.args, options);
        std::string where = testing::PrintToString(q.args) + " keys " + testing::PrintToString(q.keys);
        ASSERT_EQ(result.failure, "") << where;
        EXPECT_EQ(result.status, q.status) << where << "\n" << result.terminal;
        EXPECT_EQ(result.out, q.answer) << where << "\n" << result.terminal;
        EXPECT_NE(result.terminal.find(q.shown), std::string::npos) << where << "\n" << result.terminal;
    }
}

// The list starts at index 0 and wraps: Up from alpha lands on gamma, index 2. The keys j and k
// move down and up, so j, k, j goes 1, 0, 1.
TEST(Ask, SelectOnTheTerminal) {
    const std::vector<std::string> pick{"select", "Pick one", "alpha", "beta", "gamma"};
    // The label adds an entry after the items: keep is 0, drop is 1 and the typed-value entry
    // comes last, so one Up from the start reaches it. In the text question \x7f is backspace:
    // "abc", two of them and "d" leave "ad".
    const std::vector<std::string> labelled{"select", "Rename?", "--label", "new name", "keep", "drop"};
    const std::string cancelled = "error: question 'Pick one' was cancelled";
    // The rows without items go straight to the text question, whose prompt word is "value" unless
    // a label is given. Trimming there covers the no-break space \xc2\xa0 as well as plain blanks.
    ask_all({
        {pick, {kEnter}, 0, "index 0\n", "alpha"},
        {pick, {kDown, kDown, kEnter}, 0, "index 2\n", "gamma"},
        {pick, {kUp, kEnter}, 0, "index 2\n", "beta"},
        {pick, {"j", "k", "j", kEnter}, 0, "index 1\n", "alpha"},
        // Leaving or interrupting the list cancels the question instead of answering it.
        {pick, {kDown, kEscape}, 1, "", cancelled},
        {pick, {"q"}, 1, "", cancelled},
        {pick, {kDown, kCtrlC}, 1, "", cancelled},
        // The typed-value entry leads to a text question; blanks are trimmed.
        {labelled, {kUp, kEnter, "  new_title \t", kEnter}, 0, "typed [new_title]\n", "Type a value instead…"},
        {labelled, {kDown, kEnter}, 0, "index 1\n", "❯ drop"},
        {labelled, {kUp, kEnter, "x", kEscape}, 1, "", "error: question 'Rename?' was cancelled"},
        {labelled, {kUp, kEnter, "abc\x7f\x7f" "d", kEnter}, 0, "typed [ad]\n", "Rename?"},
        // No items: the question and the label, then a typed answer.
        {{"select", "Column name"}, {" \xc2\xa0user_id  ", kEnter}, 0, "typed [user_id]\n", "Column name\r\nvalue: "},
        {{"select", "Column name", "--label", "column"}, {"id", kEnter}, 0, "typed [id]\n", "Column name\r\ncolumn: "},
    });
}

// A single key answers, in either case and without Enter. Enter alone takes the default, no, and
// an unrelated key is ignored, so x then Y gives yes. Cancelling differs from no: status 1 and
// nothing on stdout.
TEST(Ask, ConfirmOnTheTerminal) {
    const std::vector<std::string> drop{"confirm", "Drop column?"};
    const std::string cancelled = "error: question 'Drop column?' was cancelled";
    ask_all({
        {drop, {"y"}, 0, "yes\n", "[y/N]"},
        {drop, {"N"}, 0, "no\n", "[y/N]"},
        {drop, {kEnter}, 0, "no\n", "[y/N]"},
        {drop, {"x", "Y"}, 0, "yes\n", "[y/N]"},
        {drop, {kEscape}, 1, "", cancelled},
        {drop, {kCtrlC}, 1, "", cancelled},
    });
}

// Losing the terminal must be reported as an IO error, not as a cancelled question. The probe
// ignores SIGHUP, so the hang-up reaches it through the failing read. The three rows cover the
// list, the text question (a select without items) and the confirmation.
TEST(Ask, LostTerminalIsAnIoError) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"select", "Pick one", "alpha", "beta"}, {"select", "Name"}, {"confirm", "Sure?"}}) {
        PtyOptions options;
        options.stdout_pipe = true;
        // The error message needs a pipe here, since the terminal that would show it is gone. The
        // question is still asked, because these probe commands use TerminalPrompt directly and
        // skip the decision made by prompt().
        options.stderr_pipe = true;
        options.hangup = true;
        options.keys = {"x"};
        auto result = run_on_pty(kProbe, args, options);
        ASSERT_EQ(result.failure, "");
        EXPECT_EQ(result.status, 1) << testing::PrintToString(args);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("error: IO error: "), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace brintdb
