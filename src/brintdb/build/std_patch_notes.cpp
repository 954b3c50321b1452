/*
 * Recognises cargo's unused-patch notes line by line, carrying two flags from one line to the
 * next. Lines must therefore come in cargo's order through one object, because the help text
 * counts only after a dropped warning and the indented lines only after that help line.
 */
#include "brintdb/build/std_patch_notes.hpp"

#include <string>

namespace brintdb::driver {

namespace {

// The line without colour codes (CARGO_TERM_COLOR=always) or line ending.
std::string plain(std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            // For ESC[33m this skips to the m, and the loop's own step passes it.
            i += 2;
            while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
            continue;
        }
        if (line[i] == '\n' || line[i] == '\r') continue;
        out += line[i];
    }
    return out;
}

bool is_unused_runtime_patch(std::string_view line) {
    return line.starts_with("warning: patch `brintdb-") && line.ends_with("` was not used in the crate graph");
}

}  // namespace

bool StdPatchNotes::drops(std::string_view raw) {
    const std::string line = plain(raw);
    if (is_unused_runtime_patch(line)) {
        after_warning_ = true;
        in_help_ = false;
        return true;
    }
    if (after_warning_ && line.starts_with("help: Check that the patched package")) {
        in_help_ = true;
        return true;
    }
    if (in_help_ && line.starts_with("      ")) return true;
    // Anything else ends the note, so later help text is kept.
    after_warning_ = in_help_ = false;
    return false;
}

}  // namespace brintdb::driver
