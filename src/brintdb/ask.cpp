/*
 * Asks questions on a terminal, drawing on standard error and reading keys from standard input, so
 * standard output is left alone. prompt decides whether asking is possible and returns null when
 * it is not, which callers must handle. Each question holds the terminal in raw mode while it
 * loops: read_key turns bytes into a Key, and the question acts on it and draws the outcome. Lists
 * run through choose and typed text through read_line. Cancelling comes back as an error, never as
 * an answer.
 */
#include "brintdb/ask.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "brintdb/text.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::ask {
namespace {

// Process-wide and without a lock; forbid sets it and nothing here clears it.
bool g_forbidden = false;

constexpr std::string_view kTypeInstead = "Type a value instead…";

CliError cancelled(std::string_view question) {
    return CliError::Message("question '" + std::string(question) + "' was cancelled");
}

// Must be called before anything else can change errno.
CliError last_os_error() { return CliError::Io(std::error_code(errno, std::system_category())); }

void draw(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Drawing is best effort: a failed write drops the rest of the text and the question
            // goes on.
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Raw keyboard input on standard input for the life of one question; the
// terminal's previous mode is restored however the question ends.
class RawMode {
public:
    // A constructor cannot return an error, so the failure is kept in error_ and the caller must
    // check failure() before reading keys.
    RawMode() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) {
            error_ = errno;
            return;
        }
        termios raw = saved_;
        // Without ICANON keys arrive one by one, without ECHO only this code draws them, and
        // without ISIG Ctrl-C arrives as byte 0x03 instead of raising a signal. The output flags
        // stay as they were, so "\n" is handled as before.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        // Without ICRNL Enter arrives as '\r'; without IXON Ctrl-S and Ctrl-Q are ordinary bytes.
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
        // Together with VTIME 0 this makes a read block until one byte is there.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
            error_ = errno;
            return;
        }
        active_ = true;
    }
    ~RawMode() {
        // If the mode was never changed there is nothing to restore, and saved_ may not hold the
        // terminal's settings.
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

    std::optional<CliError> failure() const {
        if (active_) return std::nullopt;
        return CliError::Io(std::error_code(error_, std::system_category()));
    }

private:
    termios saved_{};
    bool active_ = false;
    int error_ = 0;
};

enum class KeyKind { Char, Up, Down, Enter, Escape, Interrupt, Backspace, Other };

struct Key {
    KeyKind kind = KeyKind::Other;
    char byte = 0;
};

CliResult<unsigned char> read_byte() {
    while (true) {
        unsigned char byte = 0;
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 1) return byte;
        // End of input must be an error; retrying would loop without end.
        if (n == 0) return fail(CliError::Io("unexpected end of input while reading an answer"));
        if (errno != EINTR) return fail(last_os_error());
    }
}

// Whether another byte arrives soon: tells a lone Escape from an escape sequence.
bool byte_pending() {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return ::poll(&fd, 1, 50) > 0;
}

CliResult<Key> read_key() {
    auto byte = read_byte();
    if (!byte) return fail(std::move(byte.error()));
    switch (*byte) {
    case '\r':
    case '\n': return Key{KeyKind::Enter};
    case 0x03: return Key{KeyKind::Interrupt};
    case 0x7f:
    case 0x08: return Key{KeyKind::Backspace};
    case 0x1b: {
        if (!byte_pending()) return Key{KeyKind::Escape};
        auto second = read_byte();
        if (!second) return fail(std::move(second.error()));
        // Arrow keys come as ESC [ A or, in application mode, ESC O A. Any other second byte is
        // used up and the pair counts as Escape.
        if (*second != '[' && *second != 'O') return Key{KeyKind::Escape};
        auto third = read_byte();
        if (!third) return fail(std::move(third.error()));
        if (*third == 'A') return Key{KeyKind::Up};
        if (*third == 'B') return Key{KeyKind::Down};
        // Consume the rest of a longer sequence (e.g. "\x1b[3~").
        unsigned char last = *third;
        // A final byte lies between 0x40 and 0x7e. In "\x1b[3~" the '3' is 0x33, so one more byte
        // is read, and '~' at 0x7e ends the sequence. Left unread, it would be taken for typed
        // text.
        while (!(last >= 0x40 && last <= 0x7e) && byte_pending()) {
            auto more = read_byte();
            if (!more) return fail(std::move(more.error()));
            last = *more;
        }
        return Key{KeyKind::Other};
    }
    // Bytes of a multi-byte UTF-8 character arrive here one at a time, and so do the remaining
    // control bytes; callers filter those.
    default: return Key{KeyKind::Char, static_cast<char>(*byte)};
    }
}

std::string style(std::string_view code, std::string_view text) {
    // Only colour depends on this setting; the cursor and erase sequences are sent either way.
    if (!ui::colour_enabled()) return std::string(text);
    return std::string(code) + std::string(text) + "\x1b[0m";
}

// Reads one line of text with simple editing; Escape and Ctrl-C cancel.
// The caller holds the terminal in raw mode.
CliResult<std::string> read_line(std::string_view question, std::string_view prompt_text) {
    draw(std::string(prompt_text) + ": ");
    std::string answer;
    while (true) {
        auto key = read_key();
        if (!key) {
            draw("\n");
            return fail(std::move(key.error()));
        }
        switch (key->kind) {
        // An empty or blank line is a successful, empty answer.
        case KeyKind::Enter: draw("\n"); return text::trim_unicode_whitespace(answer);
        case KeyKind::Escape:
        case KeyKind::Interrupt: draw("\n"); return fail(cancelled(question));
        case KeyKind::Backspace:
            if (!answer.empty()) {
                // Drop one whole UTF-8 character.
                std::size_t cut = answer.size() - 1;
                while (cut > 0 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80) --cut;
                // For "aé", bytes 61 C3 A9, cut starts at 2, steps back over the continuation byte
                // A9 to 1, and the resize leaves "a".
                answer.resize(cut);
                draw("\b \b");
            }
            break;
        case KeyKind::Char:
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // and be rejected as control bytes.
            if (static_cast<unsigned char>(key->byte) >= 0x20) {
                answer.push_back(key->byte);
                draw(std::string_view(&key->byte, 1));
            }
            break;
        default: break;
        }
    }
}

void draw_list(std::string_view question, const std::vector<std::string>& items, std::size_t cursor, bool redraw) {
    std::string out;
    // The list takes one row for the question and one for each item, with the cursor left below
    // them. For 3 items it moves up 4 rows to draw over the old list, which relies on each item
    // filling exactly one row.
    if (redraw) out += "\x1b[" + std::to_string(items.size() + 1) + "A";
    out += "\r\x1b[2K" + style("\x1b[1;33m", "?") + " " + std::string(question) + "\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += "\r\x1b[2K";
        out += i == cursor ? style("\x1b[1;36m", "❯ " + items[i]) : "  " + items[i];
        out += "\n";
    }
    draw(out);
}

// Replaces the drawn list with one line that says how the question ended.
void collapse_list(std::string_view question, std::size_t item_count, std::string_view outcome) {
    draw("\x1b[" + std::to_string(item_count + 1) + "A\r\x1b[J" + style("\x1b[1;33m", "?") + " " +
         std::string(question) + " " + std::string(outcome) + "\n");
}

// The caller holds the terminal in raw mode.
CliResult<std::size_t> choose(std::string_view question, const std::vector<std::string>& items) {
    // items must not be empty, because the wrap-around divides by its size; select sees to that.
    // With 3 items, Up from 0 gives 2 and Down from 2 gives (2 + 1) % 3 = 0.
    std::size_t cursor = 0;
    draw_list(question, items, cursor, false);
    while (true) {
        auto key = read_key();
        if (!key) return fail(std::move(key.error()));
        bool cancel = false;
        switch (key->kind) {
        case KeyKind::Up: cursor = cursor == 0 ? items.size() - 1 : cursor - 1; break;
        case KeyKind::Down: cursor = (cursor + 1) % items.size(); break;
        case KeyKind::Enter: collapse_list(question, items.size(), "› " + items[cursor]); return cursor;
        case KeyKind::Escape:
        case KeyKind::Interrupt: cancel = true; break;
        case KeyKind::Char:
            if (key->byte == 'q') cancel = true;
            if (key->byte == 'k') cursor = cursor == 0 ? items.size() - 1 : cursor - 1;
            if (key->byte == 'j') cursor = (cursor + 1) % items.size();
            break;
        default: break;
        }
        if (cancel) {
            collapse_list(question, items.size(), "(cancelled)");
            return fail(cancelled(question));
        }
        draw_list(question, items, cursor, true);
    }
}

}  // namespace

Askability Askability::detect() {
    // Standard input is needed for the keys and standard error for the drawing; standard output
    // may be redirected.
    return Askability{isatty(STDIN_FILENO) == 1, isatty(STDERR_FILENO) == 1, ui::is_quiet(), g_forbidden};
}

// The first obstacle in this order is the one named, and prompt compares the word with "terminal",
// so that text must stay the same in both places.
std::string_view Askability::reason() const {
    if (forbidden) return "forbidden";
    if (quiet) return "quiet";
    if (!stdin_tty) return "no-stdin-tty";
    if (!stderr_tty) return "no-stderr-tty";
    return "terminal";
}

// Appends one word per line to the file named by the environment variable. Without the variable,
// or when the file cannot be opened, nothing happens, so tracing cannot stop a question.
void trace(std::string_view word) {
    const char* file = std::getenv("BRINTDB_ASK_TRACE");
    if (file == nullptr) return;
    int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::string line = std::string(word) + "\n";
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

void forbid() {
    g_forbidden = true;
    trace("forbid");
}

bool forbidden() { return g_forbidden; }

std::unique_ptr<Prompt> prompt() {
    if (g_forbidden) {
        trace("forbidden");
        return nullptr;
    }
    std::string_view word = Askability::detect().reason();
    trace(word);
    if (word != "terminal") return nullptr;
    return std::make_unique<TerminalPrompt>();
}

CliResult<Selection> TerminalPrompt::select(std::string_view question, const std::vector<std::string>& items,
                                            std::optional<std::string> label) {
    // One raw-mode span for the whole question, so keys typed between the
    // list and a following text question are never read in cooked mode.
    RawMode raw;
    if (auto failure = raw.failure()) return fail(std::move(*failure));
    // With nothing to choose from, the question becomes a text question, even without a label.
    if (items.empty()) {
        std::string prompt_text = std::string(question) + "\n" + label.value_or("value");
        auto answer = read_line(question, prompt_text);
        if (!answer) return fail(std::move(answer.error()));
        return Typed{std::move(*answer)};
    }
    std::vector<std::string> shown = items;
    if (label) shown.emplace_back(kTypeInstead);
    auto chosen = choose(question, shown);
    if (!chosen) return fail(std::move(chosen.error()));
    // The extra entry sits after the real ones: with 3 items its index is 3. Without a label the
    // list has no such entry, so the index always refers to items.
    if (label && *chosen == items.size()) {
        auto answer = read_line(question, *label);
        if (!answer) return fail(std::move(answer.error()));
        return Typed{std::move(*answer)};
    }
    return Index{*chosen};
}

CliResult<bool> TerminalPrompt::confirm(std::string_view question) {
    RawMode raw;
    if (auto failure = raw.failure()) return fail(std::move(*failure));
    draw(style("\x1b[1;33m", "?") + " " + std::string(question) + " [y/N] ");
    while (true) {
        auto key = read_key();
        if (!key) {
            draw("\n");
            return fail(std::move(key.error()));
        }
        switch (key->kind) {
        // Enter takes the default, no. Escape and Ctrl-C are errors instead, so a caller can tell
        // a refusal from a cancelled question.
        case KeyKind::Enter: draw("no\n"); return false;
        case KeyKind::Escape:
        case KeyKind::Interrupt: draw("\n"); return fail(cancelled(question));
        case KeyKind::Char:
            if (key->byte == 'y' || key->byte == 'Y') {
                draw("yes\n");
                return true;
            }
            if (key->byte == 'n' || key->byte == 'N') {
                draw("no\n");
                return false;
            }
            // Other characters are ignored and the question keeps waiting.
            break;
        default: break;
        }
    }
}

}  // namespace brintdb::ask
