#pragma once

// The declarative description of a command line: a tree of commands, each
// with its arguments and help texts. The parser, the help pages, the usage
// lines and every parse error are derived from this one description.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brintdb::cli {

enum class ArgKind { Flag, Option, Positional };

enum class ValueType {
    Text,  // valid UTF-8, may be empty
    Path,  // any bytes the OS passes, never empty
    U32,
    U64,
    F64,
};

struct Arg {
    std::string id;  // the record field it fills; also gives the long name
    ArgKind kind = ArgKind::Flag;
    char short_name = 0;
    bool has_long = true;  // positionals have none
    std::string value_name;
    ValueType type = ValueType::Text;
    std::optional<std::string> default_value;
    bool required = false;
    bool hidden = false;
    bool global = false;       // accepted by this command and every command beneath it
    bool list = false;         // a positional taking one or more values
    bool trailing = false;     // a list that takes every word after its first value, hyphen words too
    std::string group;         // members of one group exclude each other
    std::string help;
    std::string long_help;

    std::string long_name() const;  // "--" + id with '_' turned into '-'

    // Chained setters, so that a definition reads like its table.
    Arg&& short_(char letter) && { short_name = letter; return std::move(*this); }
    Arg&& value(std::string name) && { value_name = std::move(name); return std::move(*this); }
    Arg&& of(ValueType t) && { type = t; return std::move(*this); }
    Arg&& default_to(std::string text) && { default_value = std::move(text); return std::move(*this); }
    Arg&& required_() && { required = true; return std::move(*this); }
    Arg&& hidden_() && { hidden = true; return std::move(*this); }
    Arg&& global_() && { global = true; return std::move(*this); }
    Arg&& list_() && { list = true; return std::move(*this); }
    Arg&& trailing_() && { list = true; trailing = true; return std::move(*this); }
    Arg&& in_group(std::string name) && { group = std::move(name); return std::move(*this); }
    Arg&& long_help_(std::string text) && { long_help = std::move(text); return std::move(*this); }
};

Arg flag(std::string id, std::string help);
Arg option(std::string id, std::string help);
Arg positional(std::string id, std::string help);

struct Command {
    std::string name;
    std::string about;
    std::string long_about;
    std::optional<std::string> version;  // the program alone has one
    bool subcommand_required = false;
    bool hidden = false;
    std::vector<Arg> args;
    std::vector<Command> subcommands;

    const Command* find_subcommand(std::string_view word) const;
};

}  // namespace brintdb::cli
