// A tiny program around the prompt module, so the tests can drive real
// questions through a pseudo-terminal:
//   ask_probe prompt [--quiet] [--forbid]
//   ask_probe select QUESTION [--label L] [ITEM...]
//   ask_probe confirm QUESTION
// The answer goes to standard output; an error prints "error: {}" as the
// program does and exits with its status.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "brintdb/ask.hpp"
#include "brintdb/ui.hpp"

namespace {

int report(const brintdb::CliError& error) {
    std::fprintf(stderr, "error: %s\n", error.display().c_str());
    return error.exit_code();
}

}  // namespace

int main(int argc, char** argv) {
    // A hung-up terminal must reach the read as an error, not end the probe.
    std::signal(SIGHUP, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return 2;
    using namespace brintdb;

    if (args[0] == "prompt") {
        bool quiet = false;
        for (const auto& arg : args) {
            if (arg == "--quiet") quiet = true;
            if (arg == "--forbid") ask::forbid();
        }
        ui::set_verbosity(false, quiet);
        auto asker = ask::prompt();
        std::printf("%s %s\n", asker ? "prompt" : "none", std::string(ask::Askability::detect().reason()).c_str());
        return 0;
    }
    if (args[0] == "select" && args.size() >= 2) {
        std::optional<std::string> label;
        std::vector<std::string> items;
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--label" && i + 1 < args.size()) {
                label = args[++i];
            } else {
                items.push_back(args[i]);
            }
        }
        auto answer = ask::TerminalPrompt().select(args[1], items, label);
        if (!answer) return report(answer.error());
        if (const auto* index = std::get_if<ask::Index>(&*answer)) {
            std::printf("index %zu\n", index->position);
        } else {
            std::printf("typed [%s]\n", std::get<ask::Typed>(*answer).text.c_str());
        }
        return 0;
    }
    if (args[0] == "confirm" && args.size() == 2) {
        auto answer = ask::TerminalPrompt().confirm(args[1]);
        if (!answer) return report(answer.error());
        std::printf("%s\n", *answer ? "yes" : "no");
        return 0;
    }
    return 2;
}
