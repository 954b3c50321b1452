/*
 * Builds the text of help pages, usage lines and argument errors from the tree of commands. A path
 * of commands, root first, selects the page: its last entry is described, and those above it
 * supply the words of the usage line and the global arguments. Sections are first collected as
 * label and text pairs, then written either in aligned columns or with the text below each label.
 * The path must never be empty, since its last element is read without a check.
 */
#include "brintdb/cli/render.hpp"

#include <algorithm>
#include <sstream>

#include "brintdb/cli/parser.hpp"

namespace brintdb::cli {
namespace {

constexpr std::size_t kLongIndent = 10;

bool has_subcommands(const Command& command) { return !command.subcommands.empty(); }

// Arguments that a page lists: the command's own, then the globals of every
// command above it (they are accepted here too), hidden ones left out.
std::vector<const Arg*> listed_args(const CommandPath& path) {
    // The pointers refer into the command tree, which has to outlive the list.
    std::vector<const Arg*> out;
    const Command& here = *path.back();
    for (const auto& arg : here.args) {
        if (!arg.hidden) out.push_back(&arg);
    }
    // Starts one above the last command and walks up to the root: for a path of three it visits
    // index 1, then 0. For the root alone the body never runs.
    for (std::size_t i = path.size() - 1; i-- > 0;) {
        for (const auto& arg : path[i]->args) {
            if (arg.global && !arg.hidden) out.push_back(&arg);
        }
    }
    return out;
}

// Promises more only if a longer text exists, either for the command or for one of the arguments
// listed on its page.
std::string help_flag_text(const CommandPath& path) {
    const Command& here = *path.back();
    bool more = !here.long_about.empty();
    for (const Arg* arg : listed_args(path)) {
        if (!arg->long_help.empty()) more = true;
    }
    return more ? "Print help (see more with '--help')" : "Print help";
}

std::string option_label(const Arg& arg) {
    if (arg.kind == ArgKind::Positional) return arg_display(arg);
    // Four spaces stand in for a missing short name, as wide as "-v, ", so the long names line up.
    std::string out = arg.short_name != 0 ? std::string("-") + arg.short_name + ", " : std::string("    ");
    out += arg.long_name();
    if (arg.kind == ArgKind::Option) out += " <" + arg.value_name + ">";
    return out;
}

std::string with_default(const Arg& arg, std::string text) {
    // A flag takes no value, so its default is not shown.
    if (arg.default_value && arg.kind != ArgKind::Flag) text += " [default: " + *arg.default_value + "]";
    return text;
}

struct Entry {
    std::string label;
    std::string text;
};

// The width must be at least the longest label, as the unsigned subtraction would wrap otherwise.
// With width 12, a label of 6 is followed by 8 spaces, which puts each text at column 16.
void write_short_section(std::ostringstream& out, const char* title, const std::vector<Entry>& entries,
                         std::size_t width) {
    if (entries.empty()) return;
    out << "\n" << title << ":\n";
    for (const auto& entry : entries) {
        out << "  " << entry.label;
        if (!entry.text.empty()) out << std::string(width - entry.label.size() + 2, ' ') << entry.text;
        out << "\n";
    }
}

void write_long_section(std::ostringstream& out, const char* title, const std::vector<Entry>& entries) {
    if (entries.empty()) return;
    out << "\n" << title << ":\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        out << "  " << entry.label << "\n";
        std::istringstream lines(entry.text);
        std::string text_line;
        while (std::getline(lines, text_line)) {
            // Blank lines inside a text are written without the indent, so they carry no trailing
            // spaces.
            if (text_line.empty()) {
                out << "\n";
            } else {
                out << std::string(kLongIndent, ' ') << text_line << "\n";
            }
        }
        // Separates entries from each other but adds no blank line after the last.
        if (i + 1 < entries.size()) out << "\n";
    }
}

}  // namespace

std::string arg_display(const Arg& arg) {
    switch (arg.kind) {
    case ArgKind::Flag: return arg.long_name();
    case ArgKind::Option: return arg.long_name() + " <" + arg.value_name + ">";
    case ArgKind::Positional: {
        // A required list argument FILE appears as <FILE>..., an optional one as [FILE]....
        std::string out = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
        if (arg.list) out += "...";
        return out;
    }
    }
    return arg.id;
}

// For a root tool and its command run with a required --out and a positional FILE, the result is:
// tool run [OPTIONS] --out <DIR> <FILE>. Two passes put required options ahead of positionals,
// whatever their order in the definition.
std::string usage_line(const CommandPath& path) {
    std::string out;
    for (const Command* command : path) {
        if (!out.empty()) out += " ";
        out += command->name;
    }
    out += " [OPTIONS]";
    const Command& here = *path.back();
    for (const auto& arg : here.args) {
        if (!arg.hidden && arg.required && arg.kind != ArgKind::Positional) out.append(" ").append(arg_display(arg));
    }
    for (const auto& arg : here.args) {
        if (!arg.hidden && arg.kind == ArgKind::Positional) out.append(" ").append(arg_display(arg));
    }
    if (has_subcommands(here)) out += here.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return out;
}

std::string help_page(const CommandPath& path, bool long_page) {
    const Command& here = *path.back();
    std::ostringstream out;
    const std::string& about = long_page && !here.long_about.empty() ? here.long_about : here.about;
    if (!about.empty()) out << about << "\n\n";
    out << "Usage: " << usage_line(path) << "\n";

    std::vector<Entry> commands;
    if (has_subcommands(here)) {
        for (const auto& sub : here.subcommands) {
            if (!sub.hidden) commands.push_back({sub.name, sub.about});
        }
        // This entry is not part of the subcommand list, so it is added by hand, and only where
        // there are subcommands to ask about.
        commands.push_back({"help", kHelpCommandAbout});
    }

    std::vector<Entry> positionals;
    std::vector<Entry> options;
    for (const Arg* arg : listed_args(path)) {
        const std::string& text = long_page && !arg->long_help.empty() ? arg->long_help : arg->help;
        Entry entry{option_label(*arg), with_default(*arg, text)};
        (arg->kind == ArgKind::Positional ? positionals : options).push_back(std::move(entry));
    }
    // Added after the listed arguments but before the widths are measured, so that these labels
    // count towards the column too.
    options.push_back({"-h, --help", help_flag_text(path)});
    // A path of one is the root, so subcommand pages do not offer the version flag.
    if (path.size() == 1 && here.version) options.push_back({"-V, --version", "Print version"});

    std::size_t command_width = 0;
    for (const auto& entry : commands) command_width = std::max(command_width, entry.label.size());
    // Positionals and options share one width, which aligns their texts across both sections;
    // commands have their own.
    std::size_t arg_width = 0;
    for (const auto& entry : positionals) arg_width = std::max(arg_width, entry.label.size());
    for (const auto& entry : options) arg_width = std::max(arg_width, entry.label.size());

    // The long page puts each text under its entry when any entry has a long text.
    bool next_line = false;
    if (long_page) {
        for (const Arg* arg : listed_args(path)) {
            if (!arg->long_help.empty()) next_line = true;
        }
    }

    write_short_section(out, "Commands", commands, command_width);
    // A long page without any long argument text falls through to the compact columns. Commands
    // use columns in both cases.
    if (next_line) {
        write_long_section(out, "Arguments", positionals);
        write_long_section(out, "Options", options);
    } else {
        write_short_section(out, "Arguments", positionals, arg_width);
        write_short_section(out, "Options", options, arg_width);
    }
    return out.str();
}

std::string error_text(const CommandPath& path, const std::string& message) {
    std::string out = "error: " + message + "\n\n";
    out += "Usage: " + usage_line(path) + "\n\n";
    out += "For more information, try '--help'.\n";
    return out;
}

std::string render_help(const Command& root, const std::vector<std::string>& names, bool long_page) {
    CommandPath path{&root};
    for (const auto& name : names) {
        const Command* next = path.back()->find_subcommand(name);
        // The first unknown name ends the walk, and the page of the deepest command found so far
        // is shown instead of an error.
        if (next == nullptr) break;
        path.push_back(next);
    }
    return help_page(path, long_page);
}

Exit argument_error(const Command& root, const std::string& message) {
    // The path holds the root alone, so the usage line is the root's, whichever subcommand the
    // message concerns.
    return Exit{2, "", error_text(CommandPath{&root}, message)};
}

}  // namespace brintdb::cli
