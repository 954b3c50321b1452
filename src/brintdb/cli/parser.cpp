/*
 * Turns a word list into nested Matches by walking a Command tree, or stops early with an Exit.
 * run() takes tokens in order and hands each to the function for its form, which checks it, marks
 * it as given and stores a typed value. The shared state is levels_, one entry per command
 * entered, root first; a subcommand word deepens it, and options are looked up from its end. After
 * the last token, finish() reports what is missing and fills defaults, and only then are the
 * levels folded into one result.
 */
#include "brintdb/cli/parser.hpp"

#include <charconv>
#include <limits>
#include <set>

#include "brintdb/cli/render.hpp"
#include "brintdb/text.hpp"

namespace brintdb::cli {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only (a leading '+' allowed), as the integer options take them.
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view raw, std::uint64_t max) {
    std::string_view digits = raw;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    for (char c : digits) {
        if (!is_digit(c)) return std::unexpected(std::string("invalid digit found in string"));
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars fails by itself above 64 bits; the test against max adds the narrower limit, so
    // with the 32-bit maximum 4294967295 passes and 4294967296 is refused.
    if (ec != std::errc() || end != digits.data() + digits.size() || value > max) {
        return std::unexpected(std::string("number too large to fit in target type"));
    }
    return value;
}

// Folds only a, and only ASCII letters, so b must be passed in lower case: "INF" against "inf"
// matches, "inf" against "INF" does not.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// Standard decimal floating-point syntax: sign, digits with an optional
// fraction and exponent, or the words for infinity and not-a-number.
std::expected<double, std::string> parse_float(std::string_view raw) {
    std::string_view body = raw;
    bool negative = false;
    // The sign comes off here because from_chars accepts no leading '+'. A second sign, as in
    // "+-5", is left in place and fails the digit scan.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const std::string invalid = "invalid float literal";
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    std::size_t i = 0;
    std::size_t int_digits = 0;
    std::size_t frac_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "e3" do not.
    if (int_digits + frac_digits == 0) return std::unexpected(invalid);
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::unexpected(invalid);
    }
    if (i != body.size()) return std::unexpected(invalid);

    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Out-of-range literals round to infinity or zero rather than failing.
    if (ec == std::errc::result_out_of_range) {
        bool huge = false;
        for (char c : body) {
            if (c == 'e' || c == 'E') break;
            if (c >= '1' && c <= '9') huge = true;
        }
        std::size_t e = body.find_first_of("eE");
        bool negative_exponent = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
        value = huge && !negative_exponent ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::unexpected(invalid);
    }
    return negative ? -value : value;
}

// One command on the way down and what has been read for it. The given set holds ids that were
// typed, not those filled from a default, which is how finish() knows what is still open.
// positional_index counts among the positional arguments alone, not in command->args.
struct Level {
    const Command* command = nullptr;
    Matches matches;
    std::set<std::string> given;
    std::size_t positional_index = 0;
    bool got_tokens = false;
    bool trailing_started = false;
};

// An argument with the index of the level that declares it, where its mark and value go. An index
// stays valid when levels_ grows; a pointer to a Level might not.
struct Found {
    const Arg* arg = nullptr;
    std::size_t level = 0;
};

// Good for one run, which moves the matches out. It keeps a reference to the words and pointers
// into the command tree, so both must outlive it.
class Parser {
public:
    Parser(const Command& root, const std::vector<std::string>& args) : args_(args) {
        levels_.push_back(Level{&root, {}, {}, 0, false, false});
    }

    std::expected<Matches, Exit> run();

private:
    CommandPath path() const {
        CommandPath out;
        for (const auto& level : levels_) out.push_back(level.command);
        return out;
    }

    std::unexpected<Exit> error(const std::string& message) const {
        return std::unexpected(Exit{2, "", error_text(path(), message)});
    }
    std::unexpected<Exit> help(bool long_page) const {
        return std::unexpected(Exit{0, help_page(path(), long_page), ""});
    }
    std::unexpected<Exit> version() const {
        const Command& root = *levels_.front().command;
        return std::unexpected(Exit{0, root.name + " " + *root.version + "\n", ""});
    }

    std::vector<const Arg*> positionals(const Level& level) const {
        std::vector<const Arg*> out;
        for (const auto& arg : level.command->args) {
            if (arg.kind == ArgKind::Positional) out.push_back(&arg);
        }
        return out;
    }

    // True when the next positional slot is a trailing list; an unknown option is then taken as a
    // plain word for that list instead of being refused.
    bool trailing_available(const Level& level) const {
        auto slots = positionals(level);
        return level.positional_index < slots.size() && slots[level.positional_index]->trailing;
    }

    // The deepest command sees all its own options, the ones above only their globals.
    template <class Pred>
    std::optional<Found> find(Pred matches) const {
        // Going from the deepest level up lets a subcommand's own option win over a global of the
        // same name. With a global flag `all` on the root, `prog sub --all` still yields level 0,
        // so its value is kept with the root.
        for (std::size_t i = levels_.size(); i-- > 0;) {
            bool own = i + 1 == levels_.size();
            for (const auto& arg : levels_[i].command->args) {
                if (arg.kind == ArgKind::Positional || (!own && !arg.global)) continue;
                if (matches(arg)) return Found{&arg, i};
            }
        }
        return std::nullopt;
    }

    std::expected<void, Exit> store(const Found& found, const std::string& raw);
    std::expected<void, Exit> mark_given(const Found& found);
    std::expected<void, Exit> long_option(const std::string& token);
    std::expected<void, Exit> short_options(const std::string& token);
    std::expected<void, Exit> word(const std::string& token);
    std::expected<void, Exit> positional(const std::string& token);
    std::expected<void, Exit> option_value(const Found& found, std::optional<std::string> attached);
    std::expected<void, Exit> help_subcommand();
    std::expected<void, Exit> finish();

    const std::vector<std::string>& args_;
    std::size_t pos_ = 0;
    std::vector<Level> levels_;
    bool only_positionals_ = false;
};

// Records that an argument was typed, refusing a repeat unless it is a list, and refusing a second
// member of its group. Both checks look only at the declaring level and must precede the insert,
// or a first use would count as a repeat.
std::expected<void, Exit> Parser::mark_given(const Found& found) {
    Level& level = levels_[found.level];
    const Arg& arg = *found.arg;
    if (level.given.contains(arg.id) && !arg.list) {
        return error("the argument '" + arg_display(arg) + "' cannot be used multiple times");
    }
    if (!arg.group.empty()) {
        for (const auto& other : level.command->args) {
            if (&other != &arg && other.group == arg.group && level.given.contains(other.id)) {
                return error("the argument '" + arg_display(arg) + "' cannot be used with '" + arg_display(other) + "'");
            }
        }
    }
    level.given.insert(arg.id);
    return {};
}

// Converts the raw text by the declared type and appends it at the declaring level. The variant
// must end up holding exactly the type later asked of take_one or take_all, because type_mismatch
// aborts on any other.
std::expected<void, Exit> Parser::store(const Found& found, const std::string& raw) {
    const Arg& arg = *found.arg;
    auto invalid = [&](const std::string& reason) {
        return error("invalid value '" + raw + "' for '" + arg_display(arg) + "': " + reason);
    };
    Value value;
    switch (arg.type) {
    case ValueType::Text:
        if (!text::is_valid_utf8(raw)) return error("invalid UTF-8 was detected");
        value = raw;
        break;
    case ValueType::Path:
        // An attached empty value such as `--dir=` gets this far; a path refuses it, while a Text
        // argument keeps the empty string.
        if (raw.empty()) return error("a value is required for '" + arg_display(arg) + "' but none was supplied");
        value = std::filesystem::path(raw);
        break;
    case ValueType::U32: {
        auto number = parse_unsigned(raw, std::numeric_limits<std::uint32_t>::max());
        if (!number) return invalid(number.error());
        // The limit passed above makes this cast lossless; without the cast the variant would hold
        // the 64-bit alternative.
        value = static_cast<std::uint32_t>(*number);
        break;
    }
    case ValueType::U64: {
        auto number = parse_unsigned(raw, std::numeric_limits<std::uint64_t>::max());
        if (!number) return invalid(number.error());
        value = *number;
        break;
    }
    case ValueType::F64: {
        auto number = parse_float(raw);
        if (!number) return invalid(number.error());
        value = *number;
        break;
    }
    }
    levels_[found.level].matches.add(arg.id, std::move(value));
    return {};
}

// Here attached is set for forms like `--port=80` and `-p80`, and unset when the value must be the
// next word. Marking comes first, so a repeated option is reported as repeated even if its second
// value is bad or absent.
std::expected<void, Exit> Parser::option_value(const Found& found, std::optional<std::string> attached) {
    if (auto given = mark_given(found); !given) return given;
    // An attached value skips the hyphen test below, so `--offset=-5` reaches store while
    // `--offset -5` is an error.
    if (attached) return store(found, *attached);
    // A following word that looks like an option is not taken as a value ("-" alone is).
    if (pos_ >= args_.size() || (args_[pos_].size() > 1 && args_[pos_][0] == '-')) {
        return error("a value is required for '" + arg_display(*found.arg) + "' but none was supplied");
    }
    return store(found, args_[pos_++]);
}

std::expected<void, Exit> Parser::long_option(const std::string& token) {
    std::string name = token.substr(2);
    std::optional<std::string> attached;
    // Only the first '=' splits: `--filter=a=b` gives the name filter and the value a=b.
    if (auto eq = name.find('='); eq != std::string::npos) {
        attached = name.substr(eq + 1);
        name.resize(eq);
    }
    if (name == "help") return help(true);
    if (name == "version" && levels_.size() == 1 && levels_.front().command->version) return version();

    auto found = find([&](const Arg& arg) { return arg.has_long && arg.long_name() == "--" + name; });
    if (!found) {
        if (trailing_available(levels_.back())) return positional(token);
        return error("unexpected argument '" + token + "' found");
    }
    if (found->arg->kind == ArgKind::Flag) {
        if (attached) {
            return error("unexpected value '" + *attached + "' for '" + arg_display(*found->arg) +
                         "' found; no more were expected");
        }
        if (auto given = mark_given(*found); !given) return given;
        levels_[found->level].matches.add(found->arg->id, true);
        return {};
    }
    return option_value(*found, std::move(attached));
}

// Reads a cluster letter by letter: flags can be chained, and the first option that needs a value
// takes the rest of the token. With a flag v and an option p, `-vp80` sets v and stores 80 for p.
std::expected<void, Exit> Parser::short_options(const std::string& token) {
    for (std::size_t i = 1; i < token.size(); ++i) {
        char letter = token[i];
        if (letter == 'h') return help(false);
        if (letter == 'V' && levels_.size() == 1 && levels_.front().command->version) return version();
        auto found = find([&](const Arg& arg) { return arg.short_name == letter; });
        if (!found) {
            // Only an unknown first letter can turn the token into a trailing word; further in,
            // the flags before it have already been recorded.
            if (i == 1 && trailing_available(levels_.back())) return positional(token);
            return error("unexpected argument '-" + std::string(1, letter) + "' found");
        }
        if (found->arg->kind == ArgKind::Flag) {
            if (auto given = mark_given(*found); !given) return given;
            levels_[found->level].matches.add(found->arg->id, true);
            continue;
        }
        std::string rest = token.substr(i + 1);
        if (!rest.empty() && rest.front() == '=') rest.erase(0, 1);
        // `-p` ending the token looks to the next word, whereas `-p=` passes on an attached empty
        // string, since p is then not the last character.
        if (rest.empty() && i + 1 == token.size()) return option_value(*found, std::nullopt);
        return option_value(*found, rest);
    }
    return {};
}

std::expected<void, Exit> Parser::positional(const std::string& token) {
    Level& level = levels_.back();
    auto slots = positionals(level);
    if (level.positional_index >= slots.size()) return error("unexpected argument '" + token + "' found");
    const Arg& arg = *slots[level.positional_index];
    Found found{&arg, levels_.size() - 1};
    if (!level.given.contains(arg.id)) {
        if (auto given = mark_given(found); !given) return given;
    }
    if (auto stored = store(found, token); !stored) return stored;
    if (arg.trailing) {
        // From here on run() sends each token of this command straight to this function, so even
        // `--` and `-x` become values.
        level.trailing_started = true;
    } else if (!arg.list) {
        // A single-value slot is used up, while a list keeps its slot. With one plain slot
        // followed by a list, `a b c` puts a in the first and b and c in the second.
        ++level.positional_index;
    }
    return {};
}

// Pushes levels only so that path() leads to the command asked for; help(true) always yields an
// Exit, so finish() does not check them.
std::expected<void, Exit> Parser::help_subcommand() {
    // `help a b` shows the long page of the command `a b` below this one.
    while (pos_ < args_.size()) {
        const std::string& name = args_[pos_++];
        const Command* next = levels_.back().command->find_subcommand(name);
        if (next == nullptr) return error("unrecognized subcommand '" + name + "'");
        levels_.push_back(Level{next, {}, {}, 0, false, false});
    }
    return help(true);
}

std::expected<void, Exit> Parser::word(const std::string& token) {
    Level& level = levels_.back();
    if (level.command->subcommands.empty()) return positional(token);
    if (token == "help") return help_subcommand();
    const Command* next = level.command->find_subcommand(token);
    if (next == nullptr) return error("unrecognized subcommand '" + token + "'");
    // This push can reallocate levels_, so the reference `level` must not be used after it; next
    // points into the command tree and stays valid.
    levels_.push_back(Level{next, {}, {}, 0, false, false});
    return {};
}

// Only the deepest command can lack a subcommand, since each level above it was left by naming
// one.
std::expected<void, Exit> Parser::finish() {
    Level& last = levels_.back();
    if (!last.command->subcommands.empty()) {
        // Nothing at all after the command word: answer with its help page.
        if (!last.got_tokens) return std::unexpected(Exit{2, "", help_page(path(), false)});
        std::string names;
        for (const auto& sub : last.command->subcommands) {
            if (sub.hidden) continue;
            names += (names.empty() ? "" : ", ") + sub.name;
        }
        std::string command_name;
        for (const auto& level : levels_) command_name += (command_name.empty() ? "" : " ") + level.command->name;
        return error("'" + command_name + "' requires a subcommand but one was not provided\n  [subcommands: " +
                     names + ", help]");
    }

    // Upper commands have arguments of their own, so each level is completed, root first. A level
    // with missing required arguments ends the parse before those below are examined, and names
    // all of its own in one message.
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        Level& level = levels_[i];
        std::vector<std::string> missing;
        for (const auto& arg : level.command->args) {
            if (level.given.contains(arg.id)) continue;
            if (arg.required) {
                missing.push_back(arg_display(arg));
            } else if (arg.default_value) {
                // store has no conversion to bool, so a flag's default is written directly; any
                // text other than "true" counts as false.
                if (arg.kind == ArgKind::Flag) {
                    level.matches.add(arg.id, *arg.default_value == "true");
                } else if (auto stored = store(Found{&arg, i}, *arg.default_value); !stored) {
                    return stored;
                }
            } else if (arg.kind == ArgKind::Flag) {
                // An absent flag still gets a value, whereas an absent option without a default
                // gets no entry and take_one returns nothing for it.
                level.matches.add(arg.id, false);
            }
        }
        if (!missing.empty()) {
            std::string message = "the following required arguments were not provided:";
            for (const auto& name : missing) message += "\n  " + name;
            return error(message);
        }
    }
    return {};
}

std::expected<Matches, Exit> Parser::run() {
    while (pos_ < args_.size()) {
        const std::string& token = args_[pos_++];
        Level& level = levels_.back();
        level.got_tokens = true;
        std::expected<void, Exit> step;
        // Must be tested first: after `--`, or once a trailing list has begun, words with a
        // leading hyphen are values, and so is a second `--`.
        if (level.trailing_started || only_positionals_) {
            step = positional(token);
        } else if (token == "--") {
            only_positionals_ = true;
        } else if (token.size() > 2 && token.starts_with("--")) {
            step = long_option(token);
        } else if (token.size() > 1 && token[0] == '-') {
            step = short_options(token);
        } else {
            step = word(token);
        }
        if (!step) return std::unexpected(std::move(step.error()));
    }
    if (auto done = finish(); !done) return std::unexpected(std::move(done.error()));

    // Folds from the deepest level up, because each set of matches is moved into its parent and
    // must be complete by then. For `prog a b`, b goes into a, then a with b inside goes into the
    // root.
    for (std::size_t i = levels_.size() - 1; i > 0; --i) {
        levels_[i - 1].matches.set_subcommand(levels_[i].command->name, std::move(levels_[i].matches));
    }
    return std::move(levels_.front().matches);
}

}  // namespace

std::expected<Matches, Exit> parse(const Command& root, const std::vector<std::string>& args) {
    return Parser(root, args).run();
}

}  // namespace brintdb::cli
