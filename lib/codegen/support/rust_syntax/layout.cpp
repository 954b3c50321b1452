/*
 * Builds a document as nodes in one array, addressed by index, and prints it with line breaks
 * chosen against line_width. The builders need their children made first, because each parent
 * takes over from them whether a hard line break lies inside. render walks the tree with an
 * explicit stack and asks fits at each undecided group or choice, which measures ahead on a stack
 * of its own. Deferred parts are expanded during either walk and cut off again through mark and
 * release, so ids made inside a part must not be used after it.
 */
#include <codegen/support/rust_syntax/layout.hpp>

namespace brintdb::codegen::rust_syntax {

namespace {

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" has two bytes and counts
// 1. A double-width character also counts 1.
std::uint32_t display_width(std::string_view s) {
    std::uint32_t w = 0;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++w;
    }
    return w;
}

}  // namespace

DocId Layout::add(Node n) {
    nodes_.push_back(n);
    return static_cast<DocId>(nodes_.size() - 1);
}

DocId Layout::text(std::string_view s) {
    Node n;
    n.kind = Kind::Text;
    n.text = s;
    // Only the first line counts towards the width, as the rest starts on a new line: "ab\ncd" has
    // width 2.
    auto nl = s.find('\n');
    n.multiline = nl != std::string_view::npos;
    n.width = display_width(n.multiline ? s.substr(0, nl) : s);
    return add(n);
}

DocId Layout::owned(std::string s) {
    // The node keeps a view into the stored string. A deque does not move its elements when it
    // grows at the end, so earlier views stay valid; a vector would break them.
    strings_.push_back(std::move(s));
    return text(strings_.back());
}

Layout::Layout() {
    auto make = [&](Kind kind, bool hard) {
        Node n;
        n.kind = kind;
        n.hard = hard;
        return add(n);
    };
    space_ = make(Kind::Space, false);
    line_ = make(Kind::Line, false);
    softline_ = make(Kind::SoftLine, false);
    hardline_ = make(Kind::HardLine, true);
    blankline_ = make(Kind::BlankLine, true);
    Node comma;
    comma.kind = Kind::IfBreak;
    comma.text = ",";
    comma_if_break_ = add(comma);
    // Everything below this count survives clear(), so the shared ids stored above stay valid for
    // the life of the layout.
    prebuilt_ = nodes_.size();
}

void Layout::clear() {
    // What one very large item needed is given back, not kept for the many
    // small ones after it.
    constexpr std::size_t kept = std::size_t{1} << 20;
    if (nodes_.capacity() * sizeof(Node) > kept) {
        // Shrinking with resize would keep the capacity, so the prebuilt nodes are copied into a
        // new, small vector.
        nodes_ = std::vector<Node>(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(prebuilt_));
    } else {
        nodes_.resize(prebuilt_);
    }
    if (kids_.capacity() * sizeof(DocId) > kept) kids_ = {};
    else kids_.clear();
    strings_.clear();
    expanders_.clear();
    if (fits_scratch_.capacity() * sizeof(fits_scratch_[0]) > kept) fits_scratch_ = {};
}

DocId Layout::space() { return space_; }
DocId Layout::line() { return line_; }
DocId Layout::softline() { return softline_; }
DocId Layout::hardline() { return hardline_; }
DocId Layout::blankline() { return blankline_; }
DocId Layout::if_break(std::string_view broken) {
    if (broken == ",") return comma_if_break_;
    Node n;
    n.kind = Kind::IfBreak;
    n.text = broken;
    return add(n);
}

DocId Layout::concat(const std::vector<DocId>& parts) {
    Node n;
    n.kind = Kind::Concat;
    // The children lie in one run of kids_: a is the index of the first, b their number. Indexes
    // stay right when kids_ grows and moves.
    n.a = static_cast<std::uint32_t>(kids_.size());
    n.b = static_cast<std::uint32_t>(parts.size());
    for (DocId p : parts) {
        kids_.push_back(p);
        n.hard = n.hard || nodes_[p].hard;
    }
    return add(n);
}

DocId Layout::concat(std::initializer_list<DocId> parts) {
    Node n;
    n.kind = Kind::Concat;
    n.a = static_cast<std::uint32_t>(kids_.size());
    n.b = static_cast<std::uint32_t>(parts.size());
    for (DocId p : parts) {
        kids_.push_back(p);
        n.hard = n.hard || nodes_[p].hard;
    }
    return add(n);
}

DocId Layout::group(DocId inner, bool tight) {
    Node n;
    n.kind = Kind::Group;
    n.tight = tight;
    n.a = inner;
    n.hard = nodes_[inner].hard;
    return add(n);
}

DocId Layout::choice(DocId hugged, DocId fallback) {
    Node n;
    n.kind = Kind::Choice;
    n.a = hugged;
    n.b = fallback;
    // Enclosing groups may print it flat exactly when the fallback can be.
    n.hard = nodes_[fallback].hard;
    return add(n);
}

DocId Layout::nest(DocId inner) {
    Node n;
    n.kind = Kind::Nest;
    n.a = inner;
    n.hard = nodes_[inner].hard;
    return add(n);
}

DocId Layout::empty() { return concat({}); }

// Only the address of the expander is kept, so it must live until rendering is done. `hard` has to
// come from the caller because the part has no nodes yet to take it from.
DocId Layout::deferred(Expander& expander, std::uint32_t key, bool hard) {
    Node n;
    n.kind = Kind::Deferred;
    n.hard = hard;
    n.a = key;
    n.b = static_cast<std::uint32_t>(expanders_.size());
    expanders_.push_back(&expander);
    return add(n);
}

void Layout::release(const Mark& m) {
    // The arrays only grow at the end, so cutting them back to the marked sizes removes exactly
    // what came later, and older ids stay valid.
    nodes_.resize(m.nodes);
    kids_.resize(m.kids);
    strings_.resize(m.strings);
    expanders_.resize(m.expanders);
}

// Whether `doc`, printed flat, and what follows it up to the next possible
// line break fit in `width` columns. What follows is assumed to break at its
// first chance: a group there either fits flat or breaks at that point. The
// deferred parts the measurement makes are forgotten once it is done.
bool Layout::fits(DocId doc, int width, const std::vector<Cmd>& rest) {
    const Mark before = mark();
    const bool result = fits_walk(doc, width, rest);
    release(before);
    return result;
}

bool Layout::fits_walk(DocId doc, int width, const std::vector<Cmd>& rest) {
    auto& todo = fits_scratch_;
    todo.clear();
    todo.emplace_back(doc, true);
    std::size_t rest_index = rest.size();
    bool in_rest = false;
    while (true) {
        if (todo.empty()) {
            if (rest_index == 0) return true;
            // The rest is the render stack, whose top is printed next, so it is read from the
            // back.
            --rest_index;
            // The marker is not an index into nodes_ and has to be skipped before the lookup
            // below.
            if (rest[rest_index].doc == forget) continue;
            todo.emplace_back(rest[rest_index].doc, rest[rest_index].flat);
            in_rest = true;
        }
        auto [d, flat] = todo.back();
        todo.pop_back();
        const Node& n = nodes_[d];
        switch (n.kind) {
        case Kind::Text:
            width -= static_cast<int>(n.width);
            if (width < 0) return false;
            // The first line fitted, and the text's own line break ends the measured line.
            if (n.multiline) return true;
            break;
        case Kind::Space:
            width -= 1;
            break;
        case Kind::Line:
            if (!flat) return true;
            width -= 1;
            break;
        case Kind::SoftLine:
            if (!flat) return true;
            break;
        case Kind::HardLine:
        case Kind::BlankLine:
            return true;
        case Kind::IfBreak:
            // The text takes room only where the group breaks; printed flat it is nothing.
            if (!flat) width -= static_cast<int>(display_width(n.text));
            break;
        case Kind::Concat:
            for (std::uint32_t i = n.b; i > 0; --i) todo.emplace_back(kids_[n.a + i - 1], flat);
            break;
        case Kind::Group:
            // Inside the measured document a group is flat unless it holds a hard line. In what
            // follows, an ordinary group counts as broken, so its first line ends the measurement,
            // while a tight one without a hard line is counted at its full width.
            todo.emplace_back(n.a, in_rest ? (flat || (n.tight && !n.hard)) : (flat || !n.hard));
            break;
        case Kind::Nest:
            todo.emplace_back(n.a, flat);
            break;
        case Kind::Choice:
            // The fallback stands for the choice here, matching the `hard` flag that choice()
            // takes from it.
            todo.emplace_back(n.b, flat);
            break;
        case Kind::Deferred: {
            // Making the part adds documents, which may move `n`.
            Expander* expander = expanders_[n.b];
            const std::uint32_t key = n.a;
            todo.emplace_back(expander->expand(*this, key), flat);
            break;
        }
        }
        // Catches the blanks and if_break texts, which lower the width without a check of their
        // own.
        if (width < 0) return false;
    }
}

std::string Layout::render(DocId root) {
    std::string out;
    render(root, out);
    return out;
}

void Layout::render(DocId root, std::string& out, int indent) {
    int column = indent;
    int pending_spaces = 0;
    // Indentation is written only once text follows, so empty lines stay
    // empty and multi-line literals keep every byte.
    int pending_indent = -1;
    std::vector<Cmd> stack{{indent, false, root}};
    // Where the documents stood before each deferred part now being
    // rendered was made; the part is forgotten when its marker comes up.
    std::vector<Mark> marks;

    auto newline = [&](int indent) {
        // Blanks waiting at the end of a line are dropped here, so no line ends in blanks made by
        // space() or line().
        pending_spaces = 0;
        out += '\n';
        pending_indent = indent;
        column = indent;
    };
    while (!stack.empty()) {
        Cmd cmd = stack.back();
        stack.pop_back();
        if (cmd.doc == forget) {
            release(marks.back());
            marks.pop_back();
            continue;
        }
        // A copy: a measurement (fits) may make deferred parts, moving the array.
        const Node n = nodes_[cmd.doc];
        switch (n.kind) {
        case Kind::Text:
        case Kind::IfBreak: {
            std::string_view s = n.kind == Kind::Text || !cmd.flat ? n.text : std::string_view{};
            if (s.empty()) break;
            // The column already includes this indent, set when the line was started, so only the
            // pending blanks below are added to it.
            if (pending_indent >= 0) {
                out.append(static_cast<std::size_t>(pending_indent), ' ');
                pending_indent = -1;
            }
            if (pending_spaces > 0) {
                out.append(static_cast<std::size_t>(pending_spaces), ' ');
                column += pending_spaces;
                pending_spaces = 0;
            }
            out += s;
            auto nl = s.rfind('\n');
            if (nl != std::string_view::npos) {
                // After a text with line breaks the column restarts behind the last one: "ab\ncde"
                // leaves it at 3.
                column = static_cast<int>(display_width(s.substr(nl + 1)));
            } else {
                column += static_cast<int>(display_width(s));
            }
            break;
        }
        case Kind::Space:
            ++pending_spaces;
            break;
        case Kind::Line:
            if (cmd.flat) ++pending_spaces;
            else newline(cmd.indent);
            break;
        case Kind::SoftLine:
            if (!cmd.flat) newline(cmd.indent);
            break;
        case Kind::HardLine:
            newline(cmd.indent);
            break;
        case Kind::BlankLine:
            // The first line feed ends the current line and the second ends the empty one. The
            // indent is only noted, so the empty line gets no blanks.
            out += '\n';
            newline(cmd.indent);
            break;
        case Kind::Concat:
            // Pushed last to first, so that the first child is popped and printed first.
            for (std::uint32_t i = n.b; i > 0; --i) stack.push_back({cmd.indent, cmd.flat, kids_[n.a + i - 1]});
            break;
        case Kind::Group: {
            // With 40 columns used and one blank pending, 59 of the 100 remain. The current
            // command is already popped, so the stack holds just what comes after the group.
            bool flat = cmd.flat || (!n.hard && fits(n.a, line_width - column - pending_spaces, stack));
            stack.push_back({cmd.indent, flat, n.a});
            break;
        }
        case Kind::Nest:
            // The deeper indent takes effect at the next line break inside; text on the current
            // line does not move.
            stack.push_back({cmd.indent + indent_width, cmd.flat, n.a});
            break;
        case Kind::Choice: {
            int width = line_width - column - pending_spaces;
            if (cmd.flat || (!nodes_[n.b].hard && fits(n.b, width, stack))) {
                stack.push_back({cmd.indent, true, n.b});
            } else {
                // The hugged form is measured up to its first hard line, then printed unflat, so
                // the groups in it decide for themselves.
                stack.push_back({cmd.indent, false, fits(n.a, width, stack) ? n.a : n.b});
            }
            break;
        }
        case Kind::Deferred: {
            Expander* expander = expanders_[n.b];
            const std::uint32_t key = n.a;
            // The mark must be taken before expand adds nodes. The marker is pushed below the
            // part, so it comes up once the part is printed; parts nested in it have released
            // their own marks by then.
            marks.push_back(mark());
            const DocId part = expander->expand(*this, key);
            stack.push_back({cmd.indent, cmd.flat, forget});
            stack.push_back({cmd.indent, cmd.flat, part});
            break;
        }
        }
    }
}

}  // namespace brintdb::codegen::rust_syntax
