/*
 * Turns Rust syntax trees back into source text in two ways that must give the same bytes.
 * format_source lets the parser push each finished part into FileSink, while print_file walks a
 * whole tree and shares its top-level items among a few threads. Both rely on Printer, whose print
 * method picks a layout by node kind and recurses through child to build documents in a shared
 * Layout, which then renders them to text. Document ids belong to the layout that made them, so
 * each entry point clears it, builds one part and renders that part before the next. Statements,
 * match arms and items of long lists may be deferred, in which case the layout calls back into the
 * printer through expand while it renders.
 */
#include <codegen/support/rust_syntax/layout.hpp>
#include <codegen/support/rust_syntax/lexer.hpp>
#include <codegen/support/rust_syntax/parser.hpp>
#include <codegen/support/rust_syntax/printer.hpp>

#include <utf8/utf8.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace brintdb::codegen::rust_syntax {

namespace {

using K = NodeKind;
using Kids = std::span<const Child>;

// The value of a plain or raw string literal without suffix, or nullopt.
std::optional<std::string> string_value(const Token& tok) {
    std::string_view s = tok.text;
    if (tok.literal == LiteralKind::RawStr) {
        // The quote's index less one, for the `r`, is the number of hashes. In `r#"ab"#` the quote
        // is at 2, so there is one hash; the closing quote must then be at 7 - 1 - 1 = 5, and the
        // value is the 2 characters from index 3. A suffix after the closing hashes fails this
        // test.
        std::size_t hashes = s.find('"') - 1;
        if (!s.ends_with(std::string(hashes, '#')) || s[s.size() - hashes - 1] != '"') return std::nullopt;
        return std::string(s.substr(hashes + 2, s.size() - 2 * hashes - 3));
    }
    // A suffix after the closing quote makes the last character something else, so such a literal
    // is turned down here.
    if (tok.literal != LiteralKind::Str || !s.ends_with('"')) return std::nullopt;
    std::string out;
    // Runs between the two quotes. Each escape case leaves i on the last character it used, as the
    // loop itself steps past it.
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        char c = s[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        char e = s[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '0': out += '\0'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        // A backslash at the end of a line drops the break and all blank space that follows, so
        // the value carries on with the next visible character.
        case '\n':
        case '\r':
            while (i + 1 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\t' || s[i + 1] == '\n' || s[i + 1] == '\r')) ++i;
            break;
        // i stands on the `x` here. In `\x41` the two digits after it give 0x41, `A`, and i moves
        // on to the second digit.
        case 'x': {
            int v = std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16);
            out += static_cast<char>(v);
            i += 2;
            break;
        }
        // i stands on the `u`, so the digits run from i + 2, past the brace, up to the closing
        // brace. Underscores are taken out first because stoul would stop at one: `1F_600` becomes
        // `1F600`, which is appended as UTF-8.
        case 'u': {
            std::size_t close = s.find('}', i);
            std::string hex;
            for (char h : s.substr(i + 2, close - i - 2)) {
                if (h != '_') hex += h;
            }
            auto cp = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
            utf8::append(out, cp);
            i = close;
            break;
        }
        // An escape that is not listed gives no value at all, so the caller keeps the attribute as
        // it was written rather than a wrong text.
        default: return std::nullopt;
        }
    }
    return out;
}

// Whether a doc text can be written as a `///` (or `//!`) line and read back
// as the same text.
bool fits_doc_line(std::string_view text, bool inner) {
    if (!inner && text.starts_with('/')) return false; // `////` is a plain comment
    for (char c : text) {
        // Bytes of a multi-byte UTF-8 character are 0x80 and up. Where char is signed they would
        // be negative and count as control characters without this conversion.
        auto u = static_cast<unsigned char>(c);
        // A line break in the text would end the comment early and turn the rest into code. Of the
        // control characters below 0x20 just the tab may stay.
        if (u < 0x20 && c != '\t') return false;
        if (u == 0x7F) return false;
    }
    return true;
}

// A child of the file node with its distance from the part before it: 0 for the first part, 1 for
// an adjacent line, 2 for a blank line between.
struct TopLevel {
    Child child;
    int breaks = 0; // line breaks written before it
};

// Builds layout documents for the nodes of one tree. It holds references to the tree and the
// layout and owns neither, so both must outlive it. Methods that return a DocId just describe a
// layout; where lines really break is settled when the layout renders that document.
class Printer final : public Expander {
public:
    // A printer that defers the statements of its blocks lives until its
    // documents are rendered.
    Printer(const SyntaxTree& tree, Layout& layout, bool defer = true) : t_(tree), L(layout), defer_(defer) {}

    // The layout calls this when it reaches a deferred part. The key is the raw value of the child
    // that was given to L.deferred, so the child can be rebuilt from it alone.
    DocId expand(Layout&, std::uint32_t key) override { return child(Child{key}); }

    // One top-level attribute or item, laid out alone in a fresh layout.
    std::string top_level(Child c) {
        L.clear();
        return L.render(child(c));
    }
    // Appends to a text that already holds earlier parts. FileSink uses this form to write
    // straight into the file's text instead of joining strings.
    void top_level(Child c, std::string& out) {
        L.clear();
        L.render(child(c), out);
    }

    // A member of an item body or a statement of a block, laid out alone
    // `levels` indents deep. Nothing around it changes its layout: it starts
    // on a line of its own, and a line break follows it.
    std::string part(std::uint32_t id, int levels) {
        L.clear();
        std::string out;
        // The third argument is the column the part will stand at, so that the line width and the
        // indent of its later lines come out as they would inside the enclosing item.
        L.render(print(id), out, Layout::indent_width * levels);
        return out;
    }

    // Which neighbours of a top-level item share its run of adjacent lines
    // (see tight_pair): 0 for none.
    int tight_kind(Child c) const {
        // Two neighbours form a tight pair exactly when their kinds here are equal and not 0.
        // FileSink needs this form because the previous item's tree is gone when the next one
        // arrives, while a number can be kept.
        if (is_node(c, K::Use)) return 1;
        if (is_node(c, K::ExternCrate)) return 2;
        if (is_mod_decl(c)) return 3;
        return 0;
    }

    // The file's top-level attributes and items, each with the line breaks
    // that precede it.
    std::vector<TopLevel> top_levels(std::uint32_t file) const {
        // Two inner attributes followed by two `use` items and a function get the breaks 0, 1, 2,
        // 1, 2. FileSink counts out the same numbers one part at a time, so a change to either
        // rule has to be made in both.
        Kids k = kids(file);
        std::size_t n = attr_count(k);
        std::vector<TopLevel> out;
        out.reserve(k.size());
        for (std::size_t i = 0; i < n; ++i) out.push_back({k[i], i > 0 ? 1 : 0});
        for (std::size_t i = n; i < k.size(); ++i) {
            // The first item is handled apart: the child before it is an attribute or does not
            // exist, so tight_pair must not look at it.
            int breaks = i == n ? (n > 0 ? 2 : 0) : (tight_pair(k[i - 1], k[i]) ? 1 : 2);
            out.push_back({k[i], breaks});
        }
        return out;
    }

    // The arguments of a macro call parsed as expressions (MacroArgs).
    DocId macro_expr_args(std::string_view open, std::string_view close) {
        // The tree's root here is the argument list itself, with the commas or the `;` as token
        // children between the expressions.
        Kids k = kids(t_.root);
        std::vector<DocId> items;
        bool repeat = false;
        for (Child c : k) {
            if (is_tok(c, ";")) repeat = true;
            if (!c.is_token()) items.push_back(child(c));
        }
        // A `;` means the `value; count` form, as in `vec![0; 16]`, which has exactly two
        // expressions. No break point is put around them.
        if (repeat) return L.concat({txt(open), items[0], txt(";"), L.space(), items[1], txt(close)});
        bool trailing = !k.empty() && is_tok(k.back(), ",");
        // No comma was written at the end, so none may be added when the arguments go one to a
        // line.
        if (!trailing) return args_list(open, items, k, close, false);
        // The comma stays exactly as written: a macro may not accept (or may
        // need) a trailing comma.
        std::vector<DocId> with_comma = items;
        // The written comma becomes part of the last item, so it is printed both in the flat and
        // in the broken form, and list is told to add none of its own.
        with_comma.back() = L.concat({items.back(), txt(",")});
        return list(open, with_comma, close, false, false);
    }

private:
    // Node indexes and Child values are meaningful for this tree alone. A macro's arguments have a
    // tree of their own and therefore a second Printer.
    const SyntaxTree& t_;
    Layout& L;
    // Whether parts may be left for the layout to request later. A deferred part refers back to
    // this printer and its tree, so this must be false when either is gone before rendering.
    bool defer_;

    // ---- small helpers ----------------------------------------------------

    Kids kids(std::uint32_t id) const { return t_.children_of(id); }
    // Valid for node children alone; callers test is_token first.
    K kind(Child c) const { return t_.node(c.index()).kind; }
    bool is_tok(Child c, std::string_view s) const { return t_.is_token(c, s); }
    bool is_node(Child c, K k) const { return t_.is_node(c, k); }
    bool is_attr(Child c) const { return is_node(c, K::Attr) || is_node(c, K::DocAttr); }
    std::string_view text(Child c) const { return t_.token(c).text; }

    DocId tok(Child c) { return L.text(t_.token(c).text); }
    DocId child(Child c) { return c.is_token() ? tok(c) : print(c.index()); }
    DocId txt(std::string_view s) { return L.text(s); }
    // A statement of a block or an arm of a match: on a line of its own, so
    // laid out only when rendering reaches it.
    DocId line_part(Child c) { return defer_ && !c.is_token() ? L.deferred(*this, c.raw) : child(c); }

    // Lists longer than this have their items made only when the layout
    // needs them.
    static constexpr std::size_t long_list = 64;

    // An item of a list: of a long one, a deferred part. Its document is made
    // once here to learn whether it holds a hard line (which decides how the
    // list around it may break), then forgotten.
    DocId list_item(Child c, bool long_one) {
        if (!defer_ || !long_one || c.is_token()) return child(c);
        const Layout::Mark before = L.mark();
        // The flag travels with the deferred part because args_list must know about hard lines
        // while it builds. line_part passes none: block and match put a hard line before every
        // part it makes, so the text around it is known to break anyway.
        const bool hard = L.has_hardline(child(c));
        L.release(before);
        return L.deferred(*this, c.raw, hard);
    }

    // Counts the leading attributes, so the result is also the index of the first child that is
    // not one.
    std::size_t attr_count(Kids k) const {
        std::size_t i = 0;
        while (i < k.size() && is_attr(k[i])) ++i;
        return i;
    }

    // Attributes, each on its own line.
    void attrs(Kids k, std::size_t n, std::vector<DocId>& out) {
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(child(k[i]));
            out.push_back(L.hardline());
        }
    }

    // Attributes on one line with what they decorate (expressions, params).
    // A doc comment ends its line, wherever it stands.
    void inline_attrs(Kids k, std::size_t n, std::vector<DocId>& out) {
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(child(k[i]));
            bool line_doc = is_node(k[i], K::DocAttr) ? text(kids(k[i].index())[0]).starts_with("//")
                                                       : doc_line(k[i].index()).has_value();
            out.push_back(line_doc ? L.hardline() : L.space());
        }
    }

    // A node's children and, printed ahead of the rest, its attributes: each
    // on a line of its own, or (`inline_ones`) on one line with what they
    // decorate.
    struct Attributed {
        // All children, the attributes included; callers start their own loops at n.
        Kids k;
        std::size_t n;
        // The documents made so far, already holding the attributes and the breaks after them.
        // Callers append the rest of the node and join the whole.
        std::vector<DocId> v;
    };
    Attributed attributed(std::uint32_t id, bool inline_ones = false) {
        Attributed a{kids(id), 0, {}};
        a.n = attr_count(a.k);
        if (inline_ones) inline_attrs(a.k, a.n, a.v);
        else attrs(a.k, a.n, a.v);
        return a;
    }

    // A binary operator or keyword with a blank on each side (`=`, `as`, `+`).
    void spaced_op(std::vector<DocId>& v, Child c) {
        v.push_back(L.space());
        v.push_back(tok(c));
        v.push_back(L.space());
    }

    // A `:` that ends what precedes it: a blank after, none before.
    void colon(std::vector<DocId>& v, Child c) {
        v.push_back(tok(c));
        v.push_back(L.space());
    }

    // The children joined, each `op` token spaced (`a as b`, `A + B`).
    DocId spaced_ops(std::uint32_t id, std::string_view op) {
        // Tokens other than `op` attach to their neighbours without a blank.
        std::vector<DocId> v;
        for (Child c : kids(id)) {
            if (is_tok(c, op)) spaced_op(v, c);
            else v.push_back(child(c));
        }
        return L.concat(v);
    }

    // `{`, the lines of `inner` one level in, then `}` on a line of its own.
    DocId braced(const std::vector<DocId>& inner) {
        // No break is put after `{` here, so `inner` has to begin each of its lines, the first
        // included, with a hard line.
        return L.concat({txt("{"), L.nest(L.concat(inner)), L.hardline(), txt("}")});
    }

    // Words joined by blanks, except the parts that attach to what precedes
    // them (generics, parameter lists, `;`, `:` ...).
    void words(Kids k, std::size_t from, std::size_t to, std::vector<DocId>& out) {
        // An empty `out` means that nothing stands on the line yet. Callers that have printed
        // attributes pass a new vector, or the first word would get a blank in front of it.
        bool first = out.empty();
        bool glue_next = false;
        for (std::size_t i = from; i < to; ++i) {
            Child c = k[i];
            bool attach = glue_next;
            glue_next = false;
            if (c.is_token()) {
                std::string_view s = text(c);
                if (s == ";" || s == "," || s == ":" || s == "?") attach = true;
                // `path!` of a macro attaches; `impl !Send` does not.
                if (s == "!") {
                    // In `impl !Send` the `!` follows the word `impl`, not a path, so it gets a
                    // blank before it. In both uses what follows the `!` is glued to it.
                    attach = i > from && is_node(k[i - 1], K::Path);
                    glue_next = true;
                }
            } else {
                K nk = kind(c);
                // These bring their own delimiters and stand right after a name: `pub fn get<T>(x:
                // T)` is spaced between its words but not before `<` or `(`.
                if (nk == K::Generics || nk == K::ParamList || nk == K::TupleFields || nk == K::GenericArgs) attach = true;
                if (nk == K::TokenTree && i > 0 && is_tok(k[i - 1], "!")) attach = true;
            }
            if (!first && !attach) out.push_back(L.space());
            out.push_back(child(c));
            first = false;
        }
    }

    DocId words_doc(Kids k, std::size_t from, std::size_t to) {
        std::vector<DocId> v;
        words(k, from, to, v);
        return L.concat(v);
    }

    // `open items close` with soft breaks: flat `(a, b)` or one item per
    // line with a trailing comma. `pad` puts blanks inside flat braces.
    DocId list(std::string_view open, const std::vector<DocId>& items, std::string_view close, bool pad = false,
               bool trailing_comma = true, bool tight = false) {
        // An empty list is the bare delimiters, without the blanks that `pad` would put inside.
        if (items.empty()) return L.concat({txt(open), txt(close)});
        std::vector<DocId> inner;
        // Flat, a line is a blank and a softline is nothing, which gives `{ a, b }` with `pad` and
        // `(a, b)` without. When the group breaks, both become line breaks.
        inner.push_back(pad ? L.line() : L.softline());
        for (std::size_t i = 0; i < items.size(); ++i) {
            inner.push_back(items[i]);
            if (i + 1 < items.size()) {
                inner.push_back(txt(","));
                inner.push_back(L.line());
            }
        }
        // This comma shows up just in the broken form. Callers pass false where the grammar
        // forbids a comma after the last item, as after `..base` in a struct literal, or where a
        // macro might not accept one.
        if (trailing_comma) inner.push_back(L.if_break(","));
        return L.group(L.concat({txt(open), L.nest(L.concat(inner)), pad ? L.line() : L.softline(), txt(close)}), tight);
    }

    // The same, but always broken (struct fields, enum variants).
    DocId broken_list(std::string_view open, const std::vector<DocId>& items, std::string_view close) {
        if (items.empty()) return L.concat({txt(open), txt(close)});
        std::vector<DocId> inner;
        // The last item gets its comma too, since the closing delimiter stands on the next line.
        for (DocId d : items) {
            inner.push_back(L.hardline());
            inner.push_back(d);
            inner.push_back(txt(","));
        }
        return L.concat({txt(open), L.nest(L.concat(inner)), L.hardline(), txt(close)});
    }

    // The nodes of a delimited, comma-separated node: everything but the
    // delimiters and commas.
    std::vector<DocId> elements(Kids k) {
        std::vector<DocId> v;
        // The children counted here include delimiters and commas. A list of 64 items has 63
        // commas and two delimiters, 129 children, which is over the limit of 128; 63 items with a
        // trailing comma make exactly 128 and are still built at once.
        const bool long_one = k.size() > 2 * long_list;
        for (Child c : k) {
            if (c.is_token()) {
                std::string_view s = text(c);
                if (s == "||") continue;
                if (s.size() == 1) {
                    switch (s[0]) {
                    case '(': case ')': case '[': case ']': case '{': case '}': case ',': case '<': case '>': case '|':
                        continue;
                    default:
                        break;
                    }
                }
            }
            // Any token that is not a delimiter or a comma counts as an item of its own.
            v.push_back(list_item(c, long_one));
        }
        return v;
    }

    // Looks at the child just before the closing delimiter: in `(a,)` that is index 2 of 4.
    bool trailing_comma_in(Kids k) const { return k.size() >= 2 && is_tok(k[k.size() - 2], ","); }

    // ---- files, items -------------------------------------------------------

    bool is_mod_decl(Child c) const {
        // A module without a body ends in `;`, one with a body ends in its item body. Just the
        // first kind may stand on adjacent lines.
        if (!is_node(c, K::Mod)) return false;
        Kids k = kids(c.index());
        return is_tok(k.back(), ";");
    }

    // Neighbouring items kept on adjacent lines, without a blank line between.
    bool tight_pair(Child a, Child b) const {
        return (is_node(a, K::Use) && is_node(b, K::Use)) ||
               (is_node(a, K::ExternCrate) && is_node(b, K::ExternCrate)) || (is_mod_decl(a) && is_mod_decl(b));
    }

    // Items one after another, a blank line between them except within runs
    // of `use`, `extern crate` and `mod name;` declarations.
    DocId item_list(Kids k, std::size_t from, std::size_t to) {
        std::vector<DocId> v;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) {
                v.push_back(tight_pair(k[i - 1], k[i]) ? L.hardline() : L.blankline());
            }
            v.push_back(child(k[i]));
        }
        return L.concat(v);
    }

    // The whole file as one document, with the same breaks between its parts as print_file writes
    // and one more after the last. A file without parts gives an empty document.
    DocId file(std::uint32_t id) {
        std::vector<DocId> v;
        for (const TopLevel& piece : top_levels(id)) {
            if (piece.breaks > 0) v.push_back(piece.breaks == 1 ? L.hardline() : L.blankline());
            v.push_back(child(piece.child));
        }
        if (!v.empty()) v.push_back(L.hardline());
        return L.concat(v);
    }

    // `{ inner attrs, items }` of a module, trait, impl or extern block.
    DocId item_body(std::uint32_t id) {
        Kids k = kids(id);
        // The children at 0 and `end` are the braces, and n becomes the index of the first item
        // after the inner attributes.
        std::size_t end = k.size() - 1;
        std::size_t n = 1;
        while (n < end && is_attr(k[n])) ++n;
        if (end == 1) return txt("{}");
        std::vector<DocId> inner;
        for (std::size_t i = 1; i < n; ++i) {
            inner.push_back(L.hardline());
            inner.push_back(child(k[i]));
        }
        // Together with the hard line that starts the items this leaves a blank line after the
        // inner attributes.
        if (n > 1 && n < end) inner.push_back(L.hardline());
        if (n < end) {
            inner.push_back(L.hardline());
            inner.push_back(item_list(k, n, end));
        }
        return braced(inner);
    }

    // The `///text` (or `//!text`) line that `#[doc = "text"]` stands for,
    // when the text reads back the same from such a line.
    std::optional<std::string> doc_line(std::uint32_t id) const {
        // The expected children are `#`, `[`, path, `=`, literal and `]`, with a `!` after the `#`
        // for an inner attribute. So the path is at 2 of 6 or at 3 of 7, which is p + 4 children
        // either way. Any other shape is an ordinary attribute.
        Kids k = kids(id);
        bool inner = is_tok(k[1], "!");
        std::size_t p = inner ? 3 : 2;
        if (k.size() != p + 4 || !is_node(k[p], K::Path) || !is_tok(k[p + 1], "=") || !is_node(k[p + 2], K::Lit)) {
            return std::nullopt;
        }
        Kids path = kids(k[p].index());
        // Just a path of one segment, made of the single token `doc`, counts; a longer path that
        // ends in `doc` is some other attribute.
        if (path.size() != 1 || kids(path[0].index()).size() != 1 || text(kids(path[0].index())[0]) != "doc") {
            return std::nullopt;
        }
        auto value = string_value(t_.token(kids(k[p + 2].index())[0]));
        if (!value || !fits_doc_line(*value, inner)) return std::nullopt;
        // The value goes in unchanged, with no blank added: `#[doc = " Adds."]` becomes `///
        // Adds.`, and a value without a leading blank stays without one. An added blank would
        // change the documented text.
        return (inner ? "//!" : "///") + *value;
    }

    DocId attr(std::uint32_t id) {
        Kids k = kids(id);
        // The line is put together here and is not a token of the tree, so the string itself is
        // handed over to the layout.
        if (auto line = doc_line(id)) return L.owned(std::move(*line));
        std::vector<DocId> v;
        for (std::size_t i = 0; i < k.size(); ++i) {
            Child c = k[i];
            if (is_tok(c, "=")) spaced_op(v, c);
            else v.push_back(c.is_token() ? tok(c) : is_node(c, K::TokenTree) ? attr_tokens(k, i) : child(c));
        }
        return L.concat(v);
    }

    // `#[derive(A, B)]`, `#[serde(rename = "x")]`: arguments that are
    // expressions break like a call's; any other stays a flat token tree.
    DocId attr_tokens(Kids k, std::size_t i) {
        std::uint32_t tt = k[i].index();
        // Just arguments in parentheses right after the attribute's path are tried as expressions.
        // The `true` reaches the token tree that is printed when they turn out to be something
        // else.
        if (i > 0 && is_node(k[i - 1], K::Path) && text(kids(tt)[0]) == "(") return macro_tokens(k[i - 1], tt, true);
        return token_tree(tt, true);
    }

    DocId vis(std::uint32_t id) {
        std::vector<DocId> v;
        Kids k = kids(id);
        for (std::size_t i = 0; i < k.size(); ++i) {
            // `pub(in a::b)` needs a blank after its `in`; the other forms, such as `pub(crate)`,
            // are printed without any.
            if (is_tok(k[i], "in")) {
                v.push_back(tok(k[i]));
                v.push_back(L.space());
            } else {
                v.push_back(child(k[i]));
            }
        }
        return L.concat(v);
    }

    // Items whose children are words followed by an optional body: the
    // header runs up to the first body-like child.
    DocId item(std::uint32_t id) {
        auto [k, n, v] = attributed(id);
        K nk = t_.node(id).kind;
        std::size_t end = k.size();
        // Find the body: a block, item body, field list, variants or macro rules.
        std::size_t body = end;
        // A where clause counts as the start of the body as well, because it goes on lines of its
        // own and would otherwise be spaced as a word of the header.
        for (std::size_t i = n; i < end; ++i) {
            Child c = k[i];
            if (c.is_token()) continue;
            K ck = kind(c);
            if (ck == K::Block || ck == K::ItemBody || ck == K::NamedFields || ck == K::Variants || ck == K::MacroArgs ||
                ck == K::WhereClause || (ck == K::TokenTree && nk == K::MacroItem)) {
                body = i;
                break;
            }
        }
        // Kept apart from v, which may already hold attributes, so that words sees an empty vector
        // and puts no blank before the first word.
        std::vector<DocId> header;
        words(k, n, body, header);
        // The header is a group of its own, so the hard lines of a body that follows do not decide
        // how the header is laid out.
        v.push_back(L.group(L.concat(header)));
        for (std::size_t i = body; i < end; ++i) {
            Child c = k[i];
            if (c.is_token()) {
                // A token after the header, such as `;`, attaches to what comes before it.
                v.push_back(tok(c));
                continue;
            }
            K ck = kind(c);
            if (ck == K::WhereClause) {
                v.push_back(where_clause(c.index()));
                // What follows a where clause starts on its own line.
                if (i + 1 < end && !is_tok(k[i + 1], ";")) v.push_back(L.hardline());
                continue;
            }
            if (ck == K::TupleFields || ck == K::RetType) {
                v.push_back(child(c));
                continue;
            }
            // A body is set off by one blank, except after a where clause, whose hard line has
            // already put it at the start of a line.
            if (i > 0 && !(i > body && is_node(k[i - 1], K::WhereClause))) v.push_back(L.space());
            if (ck == K::TokenTree) v.push_back(token_tree(c.index(), false));
            else v.push_back(child(c));
        }
        return L.concat(v);
    }

    DocId fn(std::uint32_t id) {
        auto [k, n, v] = attributed(id);
        std::vector<DocId> sig;
        std::size_t i = n;
        // Words up to the parameter list.
        std::size_t params = i;
        while (params < k.size() && !is_node(k[params], K::ParamList)) ++params;
        words(k, i, params + 1, sig);
        i = params + 1;
        if (i < k.size() && is_node(k[i], K::RetType)) {
            sig.push_back(child(k[i]));
            ++i;
        }
        // The signature, return type included, is grouped without the where clause and the body,
        // since the hard lines in those should not break a parameter list that fits.
        v.push_back(L.group(L.concat(sig)));
        if (i < k.size() && is_node(k[i], K::WhereClause)) {
            v.push_back(where_clause(k[i].index()));
            ++i;
            if (i < k.size() && is_node(k[i], K::Block)) {
                // After a where clause the opening brace takes a line of its own instead of
                // following a blank.
                v.push_back(L.hardline());
                v.push_back(block(k[i].index()));
                return L.concat(v);
            }
        }
        if (i < k.size() && is_node(k[i], K::Block)) {
            v.push_back(L.space());
            v.push_back(block(k[i].index()));
        } else if (i < k.size()) {
            // A function without a body, as a trait declares it, ends here.
            v.push_back(tok(k[i])); // ;
        }
        return L.concat(v);
    }

    DocId param_list(std::uint32_t id) {
        Kids k = kids(id);
        return list("(", elements(k), ")");
    }

    // `name: Type`, or of a method `&'a mut self`, `mut self: Box<Self>`:
    // blanks after a `self` parameter's lifetimes and `mut`.
    DocId param(std::uint32_t id, bool self = false) {
        auto [k, n, v] = attributed(id, true);
        for (std::size_t i = n; i < k.size(); ++i) {
            Child c = k[i];
            if (is_tok(c, ":")) {
                colon(v, c);
                continue;
            }
            v.push_back(child(c));
            // In `&'a mut self` the blanks come after `'a` and after `mut`, while `&` attaches to
            // what follows it.
            if (self && c.is_token() && (text(c) == "mut" || t_.token(c).kind == TokenKind::Lifetime)) v.push_back(L.space());
        }
        return L.concat(v);
    }

    DocId ret_type(std::uint32_t id) {
        Kids k = kids(id);
        // The blank before the arrow is part of this document, so callers attach a return type
        // directly and must not add a blank themselves.
        return L.concat({L.space(), txt("->"), L.space(), child(k[1])});
    }

    DocId where_clause(std::uint32_t id) {
        Kids k = kids(id);
        std::vector<DocId> inner;
        // Skips the word `where`. The written commas are passed over and one is put after each
        // predicate, so the result is the same with or without a trailing comma in the source.
        for (std::size_t i = 1; i < k.size(); ++i) {
            if (is_tok(k[i], ",")) continue;
            inner.push_back(L.hardline());
            inner.push_back(child(k[i]));
            inner.push_back(txt(","));
        }
        // Begins with its own hard line, so callers go straight from the header to this document,
        // with nothing between.
        return L.concat({L.hardline(), txt("where"), L.nest(L.concat(inner))});
    }

    DocId colon_words(std::uint32_t id) {
        // `T: Bound`, `name: Type`, `'a: 'b`, `const N: usize = 3`.
        auto [k, n, v] = attributed(id, true);
        for (std::size_t i = n; i < k.size(); ++i) {
            Child c = k[i];
            if (is_tok(c, ":")) {
                colon(v, c);
            } else if (is_tok(c, "=")) {
                spaced_op(v, c);
            } else {
                // Children get a blank between them unless `:` or `=` has just written one, or the
                // child is a generic list, which attaches to its name. `const N: usize = 3` thus
                // gets one blank from here, between `const` and `N`, and the others from colon and
                // spaced_op.
                if (i > n && !v.empty() && !is_tok(k[i - 1], ":") && !is_tok(k[i - 1], "=") && !is_node(c, K::Generics) &&
                    !is_node(c, K::GenericArgs))
                    v.push_back(L.space());
                v.push_back(child(c));
            }
        }
        return L.concat(v);
    }

    DocId field(std::uint32_t id) {
        auto [k, n, v] = attributed(id);
        for (std::size_t i = n; i < k.size(); ++i) {
            Child c = k[i];
            if (is_tok(c, ":")) {
                colon(v, c);
            } else {
                // This is the blank between a visibility and the field's name; after `:` colon has
                // already written one.
                if (i > n && !is_tok(k[i - 1], ":")) v.push_back(L.space());
                v.push_back(child(c));
            }
        }
        return L.concat(v);
    }

    DocId named_fields(std::uint32_t id, bool inline_ok) {
        Kids k = kids(id);
        std::vector<DocId> items;
        bool has_attrs = false;
        for (Child c : k) {
            if (!c.is_token()) {
                items.push_back(child(c));
                if (attr_count(kids(c.index())) > 0) has_attrs = true;
            }
        }
        // A variant's fields may share its line, a struct's may not. A field with attributes rules
        // the inline form out, because each attribute ends in a hard line.
        if (inline_ok && !has_attrs) return list("{", items, "}", true);
        return broken_list("{", items, "}");
    }

    DocId tuple_fields(std::uint32_t id) {
        Kids k = kids(id);
        std::vector<DocId> items;
        for (Child c : k) {
            if (c.is_token()) continue;
            // A field is taken apart here rather than through child, so that its attributes can
            // stand on one line with the type.
            Kids f = kids(c.index());
            std::vector<DocId> v;
            std::size_t n = attr_count(f);
            inline_attrs(f, n, v);
            v.push_back(words_doc(f, n, f.size()));
            items.push_back(L.concat(v));
        }
        return list("(", items, ")");
    }

    DocId variant(std::uint32_t id) {
        auto [k, n, v] = attributed(id);
        for (std::size_t i = n; i < k.size(); ++i) {
            Child c = k[i];
            if (is_node(c, K::NamedFields)) {
                v.push_back(L.space());
                // Called directly instead of through child, which would ask for the always broken
                // form that struct definitions use.
                v.push_back(named_fields(c.index(), true));
            } else if (is_tok(c, "=")) {
                spaced_op(v, c);
            } else {
                if (i > n && is_node(k[i - 1], K::Vis)) v.push_back(L.space());
                v.push_back(child(c));
            }
        }
        return L.concat(v);
    }

    DocId macro_rules(std::uint32_t id) {
        auto [k, n, v] = attributed(id);
        std::size_t i = n;
        // From here on the children are read by position: an optional visibility, `macro_rules`,
        // `!`, the name and then the body.
        if (is_node(k[i], K::Vis)) {
            v.push_back(child(k[i++]));
            v.push_back(L.space());
        }
        v.push_back(tok(k[i++])); // macro_rules
        v.push_back(tok(k[i++])); // !
        v.push_back(L.space());
        v.push_back(tok(k[i++])); // name
        v.push_back(L.space());
        Kids body = kids(k[i].index());
        std::string_view open = text(body[0]);
        std::vector<DocId> inner;
        for (std::size_t j = 1; j < body.size(); ++j) {
            Child c = body[j];
            // Just the rule nodes are taken; the written separators are passed over and each rule
            // is given one `;` of its own. Within a rule, children 0 and 2 are the pattern and the
            // expansion, with the `=>` between them.
            if (is_node(c, K::MacroRule)) {
                Kids rule = kids(c.index());
                inner.push_back(L.hardline());
                inner.push_back(token_tree(rule[0].index(), false));
                inner.push_back(txt(" => "));
                inner.push_back(token_tree(rule[2].index(), false));
                inner.push_back(txt(";"));
            }
        }
        std::string_view close = open == "{" ? "}" : open == "(" ? ")" : "]";
        v.push_back(txt(open));
        if (!inner.empty()) {
            v.push_back(L.nest(L.concat(inner)));
            v.push_back(L.hardline());
        }
        v.push_back(txt(close));
        // Rust wants a `;` after a macro definition in parentheses or brackets, but not after one
        // in braces.
        if (open != "{") v.push_back(txt(";"));
        return L.concat(v);
    }

    // ---- token trees --------------------------------------------------------

    // A token tree keeps its tokens and their spacing: a blank where the
    // source had blank space, a line break where it had one (indented by
    // nesting). `flat` turns line breaks into blanks (attributes).
    DocId token_tree(std::uint32_t id, bool flat) {
        Kids k = kids(id);
        std::vector<DocId> inner;
        bool multiline = false;
        bool after_line_doc = false;
        for (std::size_t i = 1; i + 1 < k.size(); ++i) {
            Child c = k[i];
            // The spacing before a nested tree is recorded on its first token, its opening
            // delimiter.
            const Token& first = c.is_token() ? t_.token(c) : first_token(c.index());
            // A `//` doc comment runs to the end of its line, so what follows goes on a new line
            // even in flat mode; on the same line it would turn into comment.
            bool newline = (first.newlines_before > 0 && !flat) || after_line_doc;
            if (newline) {
                multiline = true;
                // Two or more line breaks in the source give one blank line, however many there
                // were.
                inner.push_back(first.newlines_before > 1 ? L.blankline() : L.hardline());
            } else if (first.space_before) {
                inner.push_back(L.space());
            } else if (i > 1 && needs_space(k[i - 1], c)) {
                // The source had no blank here, yet the two would read as a different token if
                // they touched.
                inner.push_back(L.space());
            }
            inner.push_back(c.is_token() ? tok(c) : token_tree(c.index(), flat));
            after_line_doc = c.is_token() && t_.token(c).kind == TokenKind::DocComment && text(c).starts_with("//");
        }
        const Token& close = t_.token(k.back());
        std::vector<DocId> v{tok(k[0])};
        if (multiline || after_line_doc) {
            v.push_back(L.nest(L.concat(inner)));
            // The closing delimiter goes on its own line if it stood on one, or if a `//` doc
            // comment came last and would swallow it.
            if (close.newlines_before > 0 || after_line_doc) v.push_back(L.hardline());
        } else {
            v.push_back(L.concat(inner));
        }
        // With nothing between the delimiters a blank inside them is dropped, so `{ }` comes out
        // as `{}`.
        if (!multiline && !after_line_doc && close.space_before && k.size() > 2) v.push_back(L.space());
        v.push_back(tok(k.back()));
        return L.concat(v);
    }

    // Follows first children down to a token; last_token does the same with last children. Every
    // node on the way must have at least one child.
    const Token& first_token(std::uint32_t id) const {
        Child c = kids(id)[0];
        return c.is_token() ? t_.token(c) : first_token(c.index());
    }

    const Token& last_token(std::uint32_t id) const {
        Child c = kids(id).back();
        return c.is_token() ? t_.token(c) : last_token(c.index());
    }

    // Two tokens that would lex differently when written together.
    bool needs_space(Child a, Child b) const {
        const Token& x = a.is_token() ? t_.token(a) : last_token(a.index());
        const Token& y = b.is_token() ? t_.token(b) : first_token(b.index());
        auto wordish = [](const Token& tk) {
            return tk.kind == TokenKind::Ident || tk.kind == TokenKind::Literal || tk.kind == TokenKind::Lifetime;
        };
        if (wordish(x) && wordish(y)) return true;
        // A float such as `1.` followed by a range's `..` would otherwise run together into three
        // dots.
        if (x.kind == TokenKind::Literal && x.text.ends_with('.') && y.text.starts_with('.')) return true;
        if (x.kind == TokenKind::Punct && y.kind == TokenKind::Punct) {
            // A longer operator, or the start of a comment, would swallow both.
            if (x.text.ends_with('/') && (y.text.starts_with('/') || y.text.starts_with('*'))) return true;
            std::string joined(x.text);
            // Every prefix is tried, since a lexer takes the longest operator it can. `&` followed
            // by another `&` would read as `&&`, so the two stay apart.
            for (char c : y.text) {
                joined += c;
                if (is_punct(joined)) return true;
            }
        }
        return false;
    }

    // ---- blocks and statements ----------------------------------------------

    DocId block(std::uint32_t id) {
        Kids k = kids(id);
        std::vector<DocId> inner;
        std::size_t end = k.size() - 1;
        std::size_t i = 1;
        for (; i < end && is_attr(k[i]); ++i) {
            inner.push_back(L.hardline());
            inner.push_back(child(k[i]));
        }
        bool any = false;
        for (; i < end; ++i) {
            Child c = k[i];
            // Empty statements are left out, so a block with nothing but `;` prints as `{}`.
            // Statements are set one hard line apart, with no blank lines between them.
            if (is_node(c, K::Empty)) continue;
            inner.push_back(L.hardline());
            inner.push_back(line_part(c));
            any = true;
        }
        if (inner.empty()) return txt("{}");
        (void)any;
        return braced(inner);
    }

    // The one expression of a block that holds nothing else, or nullopt.
    // Empty statements do not count: they are not printed.
    std::optional<Child> sole_expression(std::uint32_t block) const {
        Kids k = kids(block);
        std::optional<Child> only;
        for (std::size_t i = 1; i + 1 < k.size(); ++i) {
            if (is_node(k[i], K::Empty)) continue;
            // A second statement, a `let`, an item or an inner attribute each rule out the
            // one-line form.
            if (only || !is_node(k[i], K::ExprStmt)) return std::nullopt;
            only = k[i];
        }
        if (!only) return std::nullopt;
        Kids stmt = kids(only->index());
        // An expression with a `;` has that token as a second child. Its value is dropped, so `{
        // f(); }` is not the same as `{ f() }` and keeps its own lines.
        if (stmt.size() != 1 || is_attr(stmt[0])) return std::nullopt;
        return stmt[0];
    }

    // `unsafe { *p }`, `async move { x }`: a block in an expression that holds
    // a single short expression stays on one line.
    DocId block_expr(std::uint32_t id, bool force_broken) {
        // The last child is the block; the ones before it are words such as `unsafe`, `async` or
        // `move`.
        Kids k = kids(id);
        Child body = k.back();
        auto sole = sole_expression(body.index());
        // spaced prints the block through block, which puts each statement on its own line.
        // args_list asks for this when the block's opening brace should stay on the line of the
        // call.
        if (!sole || force_broken) return spaced(id);
        DocId inner = child(*sole);
        // An expression that needs several lines anyway gains nothing from the one-line form.
        if (L.has_hardline(inner)) return spaced(id);
        std::vector<DocId> v;
        for (std::size_t i = 0; i + 1 < k.size(); ++i) {
            v.push_back(child(k[i]));
            v.push_back(L.space());
        }
        v.push_back(L.group(L.concat({txt("{"), L.nest(L.concat({L.line(), inner})), L.line(), txt("}")})));
        return L.concat(v);
    }

    DocId let(std::uint32_t id) {
        auto [k, n, v] = attributed(id);
        for (std::size_t i = n; i < k.size(); ++i) {
            Child c = k[i];
            if (is_tok(c, ":") || is_tok(c, ";")) {
                // No blank follows the `:` here, unlike in colon, because the next child puts one
                // before itself. After `=` it does not, as spaced_op has already written it.
                v.push_back(tok(c));
            } else if (is_tok(c, "=")) {
                spaced_op(v, c);
            } else {
                if (i > n && !is_tok(k[i - 1], "=")) v.push_back(L.space());
                v.push_back(child(c));
            }
        }
        return L.group(L.concat(v));
    }

    DocId expr_stmt(std::uint32_t id) {
        auto [k, n, v] = attributed(id);
        for (std::size_t i = n; i < k.size(); ++i) v.push_back(child(k[i]));
        return L.concat(v);
    }

    // ---- expressions ----------------------------------------------------------

    // Left-nested operator chains are printed from a flat list, so long
    // chains need no deep recursion and break uniformly before operators.
    DocId binary(std::uint32_t id) {
        // Holds the nested nodes from the outermost in. For `a + b + c`, parsed as `(a + b) + c`,
        // these are the whole and then `a + b`, with `a` as the root. In `a * b + c` the operator
        // changes, so `a * b` as a whole is the root.
        std::vector<std::uint32_t> spine;
        std::uint32_t cur = id;
        std::string_view op = text(kids(id)[1]);
        while (t_.node(cur).kind == K::Binary && text(kids(cur)[1]) == op) {
            spine.push_back(cur);
            Child lhs = kids(cur)[0];
            if (lhs.is_token() || !is_node(lhs, K::Binary)) break;
            cur = lhs.index();
        }
        std::vector<DocId> rest;
        std::vector<DocId> flat{};
        Child root = kids(spine.back())[0];
        DocId root_doc = child(root);
        flat.push_back(root_doc);
        // Stays true as long as no operand but the last holds a hard line.
        bool only_last_hard = !L.has_hardline(root_doc);
        // Goes from the innermost node out, which gives the operands in source order. At i == 1
        // the right-hand side is the chain's last operand and is left out of the test.
        for (std::size_t i = spine.size(); i > 0; --i) {
            Kids k = kids(spine[i - 1]);
            DocId operand = child(k[2]);
            if (i > 1 && L.has_hardline(operand)) only_last_hard = false;
            rest.push_back(L.line());
            rest.push_back(tok(k[1]));
            rest.push_back(L.space());
            rest.push_back(operand);
            flat.push_back(L.space());
            flat.push_back(tok(k[1]));
            flat.push_back(L.space());
            flat.push_back(operand);
        }
        DocId broken = L.group(L.concat({root_doc, L.nest(L.concat(rest))}));
        // `a + unsafe {` : a block as the last operand does not break the chain.
        if (!only_last_hard || !L.has_hardline(broken)) return broken;
        // Both forms share the operands' documents, so the second costs just the joins.
        return L.choice(L.concat(flat), broken);
    }

    bool is_chain_link(std::uint32_t id) const {
        K k = t_.node(id).kind;
        return k == K::MethodCall || k == K::FieldExpr || k == K::Await || k == K::Try;
    }

    DocId chain(std::uint32_t id) {
        // Collected from the last link back to the first: `a.b().c()?` gives the `?`, then `.c()`,
        // then `.b()`, and `a` is left as the root.
        std::vector<std::uint32_t> links;
        std::uint32_t cur = id;
        while (true) {
            links.push_back(cur);
            Child recv = kids(cur)[0];
            if (recv.is_token() || !is_chain_link(recv.index())) break;
            cur = recv.index();
        }
        Child root = kids(links.back())[0];
        // Field accesses and `?` do not count, so `self.a.b.c()` has one call and gets no break
        // points of its own.
        std::size_t calls = 0;
        for (auto l : links) {
            if (t_.node(l).kind == K::MethodCall || t_.node(l).kind == K::Await) ++calls;
        }
        std::vector<DocId> parts;
        for (std::size_t i = links.size(); i > 0; --i) {
            std::uint32_t l = links[i - 1];
            Kids k = kids(l);
            K lk = t_.node(l).kind;
            if (lk == K::Try) {
                parts.push_back(txt("?"));
                continue;
            }
            // Breaks go before calls and `.await` alone. A field access stays on the line of what
            // precedes it, and a `?` on that of its call.
            if (calls >= 2 && (lk == K::MethodCall || lk == K::Await)) parts.push_back(L.softline());
            // Child 0 is the receiver, which has been printed as an earlier link or as the root.
            for (std::size_t j = 1; j < k.size(); ++j) parts.push_back(child(k[j]));
        }
        if (calls < 2) return L.concat({child(root), L.concat(parts)});
        DocId root_doc = child(root);
        DocId broken = L.group(L.concat({root_doc, L.nest(L.concat(parts))}));
        // `items.iter().for_each(|x| {` : a block in the last call only does
        // not break the chain when the rest of it fits the line.
        bool only_last_hard = !L.has_hardline(root_doc);
        std::size_t last_soft = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // This finds the break points by comparing ids, which works because softline() gives
            // the same id each time. What comes after the last one belongs to the last call and
            // may hold hard lines.
            if (parts[i] == L.softline()) last_soft = i;
        }
        for (std::size_t i = 0; i < last_soft; ++i) {
            if (L.has_hardline(parts[i])) only_last_hard = false;
        }
        if (!only_last_hard) return broken;
        std::vector<DocId> flat_parts;
        // The same links without their break points, so that just the lines inside the last call
        // can break.
        for (DocId p : parts) {
            if (p != L.softline()) flat_parts.push_back(p);
        }
        return L.choice(L.concat({root_doc, L.concat(flat_parts)}), broken);
    }

    // Call arguments. The last one may stay on the line of the call and break
    // inside (`spawn(move || {`, `Ok(Self {`) when everything before it fits.
    DocId args(std::uint32_t id) {
        Kids k = kids(id);
        return args_list("(", elements(k), k, ")");
    }

    // `items` are the docs of the node children of `k`, in order.
    DocId args_list(std::string_view open, const std::vector<DocId>& items, Kids k, std::string_view close,
                    bool trailing_comma = true) {
        // The plain form, used whenever the last argument cannot stay on the line of the call.
        DocId normal = list(open, items, close, false, trailing_comma);
        if (items.empty()) return normal;
        Child last{};
        for (Child c : k) {
            if (!c.is_token()) last = c;
        }
        for (std::size_t i = 0; i + 1 < items.size(); ++i) {
            // An earlier argument that takes several lines leaves no room for the last one on the
            // first line.
            if (L.has_hardline(items[i])) return normal;
        }
        DocId hugged_last;
        if (L.has_hardline(items.back())) {
            hugged_last = items.back();
        } else if (is_node(last, K::StructLit)) {
            // A struct literal or a closure with a block has no hard line when it could be printed
            // flat, so it is built a second time in its broken form. For `Ok(Self { .. })` this
            // leaves `Ok(Self {` on the first line and the fields below it.
            hugged_last = struct_lit(last.index(), true);
        } else if (is_node(last, K::Closure) && is_node(kids(last.index()).back(), K::BlockExpr)) {
            hugged_last = closure(last.index(), true);
        } else {
            // Any other argument, such as a sum or a path, has no opening brace to leave at the
            // end of the line.
            return normal;
        }
        std::vector<DocId> v{txt(open)};
        for (std::size_t i = 0; i + 1 < items.size(); ++i) {
            v.push_back(items[i]);
            v.push_back(txt(","));
            v.push_back(L.space());
        }
        v.push_back(hugged_last);
        v.push_back(txt(close));
        return L.choice(L.concat(v), normal);
    }

    bool is_block_like_expr(Child c) const {
        if (c.is_token()) return false;
        K k = kind(c);
        if (k == K::If || k == K::Match || k == K::Loop || k == K::While || k == K::For) return true;
        if (k == K::BlockExpr) {
            Child f = kids(c.index())[0];
            // An `async` block is not counted as block-like, so as the body of a match arm it is
            // followed by a comma.
            return !(f.is_token() && text(f) == "async");
        }
        return false;
    }

    DocId match(std::uint32_t id) {
        Kids k = kids(id);
        std::vector<DocId> v{tok(k[0]), L.space(), child(k[1]), L.space()};
        Kids arms = kids(k[2].index());
        std::vector<DocId> inner;
        // Leaves out the two braces. The comma after an arm is written by match_arm, which knows
        // what kind of body the arm has.
        for (std::size_t i = 1; i + 1 < arms.size(); ++i) {
            inner.push_back(L.hardline());
            inner.push_back(line_part(arms[i]));
        }
        v.push_back(inner.empty() ? txt("{}") : braced(inner));
        return L.concat(v);
    }

    DocId match_arm(std::uint32_t id) {
        auto [k, n, v] = attributed(id);
        std::size_t i = n;
        // The children are read by position: pattern, optional guard, `=>` and body.
        v.push_back(child(k[i++])); // pattern
        if (is_node(k[i], K::Guard)) {
            Kids g = kids(k[i].index());
            v.push_back(L.space());
            v.push_back(tok(g[0]));
            v.push_back(L.space());
            v.push_back(child(g[1]));
            ++i;
        }
        v.push_back(L.space());
        v.push_back(tok(k[i++])); // =>
        v.push_back(L.space());
        Child body = k[i];
        v.push_back(child(body));
        // A body that ends in its own closing brace, such as a nested `match` or `{ .. }`, stands
        // without a comma.
        if (!is_block_like_expr(body)) v.push_back(txt(","));
        return L.group(L.concat(v));
    }

    DocId if_expr(std::uint32_t id) {
        Kids k = kids(id);
        std::vector<DocId> v{tok(k[0]), L.space(), child(k[1]), L.space(), child(k[2])};
        // What remains is `else` and its block, or `else` and another `if`, which child prints by
        // coming back here.
        for (std::size_t i = 3; i < k.size(); ++i) {
            v.push_back(L.space());
            v.push_back(child(k[i]));
        }
        return L.concat(v);
    }

    DocId closure(std::uint32_t id, bool broken_body = false) {
        Kids k = kids(id);
        std::vector<DocId> v;
        for (std::size_t i = 0; i < k.size(); ++i) {
            Child c = k[i];
            if (is_node(c, K::ClosureParams)) {
                v.push_back(closure_params(c.index()));
            } else if (is_node(c, K::RetType)) {
                v.push_back(child(c));
            } else if (c.is_token()) {
                // Words such as `move` come before the parameters and are followed by a blank,
                // while the body puts its blank before itself.
                v.push_back(tok(c));
                v.push_back(L.space());
            } else {
                v.push_back(L.space());
                // The broken form is passed on to the block alone; parameters and return type are
                // printed the same either way.
                v.push_back(broken_body && is_node(c, K::BlockExpr) ? block_expr(c.index(), true) : child(c));
            }
        }
        return L.concat(v);
    }

    DocId closure_params(std::uint32_t id) {
        Kids k = kids(id);
        // An empty parameter list is the single token `||`, not two bars.
        if (k.size() == 1) return tok(k[0]); // ||
        std::vector<DocId> items = elements(k);
        std::vector<DocId> v{txt("|")};
        // The separators are plain blanks and there is no group, so the parameters stay on one
        // line, and a trailing comma in the source is dropped.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) {
                v.push_back(txt(","));
                v.push_back(L.space());
            }
            v.push_back(items[i]);
        }
        v.push_back(txt("|"));
        return L.concat(v);
    }

    DocId struct_lit(std::uint32_t id, bool broken = false) {
        Kids k = kids(id);
        Kids body = kids(k[1].index());
        std::vector<DocId> items;
        bool base = false;
        // The same count as in elements, with braces and commas included.
        const bool long_one = body.size() > 2 * long_list;
        for (Child c : body) {
            if (c.is_token()) continue;
            // Rust allows no comma after `..base`, so with a base the last item goes without one
            // in both forms below.
            if (is_node(c, K::StructBase)) base = true;
            items.push_back(list_item(c, long_one));
        }
        if (broken && !items.empty()) {
            std::vector<DocId> inner;
            for (std::size_t i = 0; i < items.size(); ++i) {
                inner.push_back(L.hardline());
                inner.push_back(items[i]);
                if (i + 1 < items.size() || !base) inner.push_back(txt(","));
            }
            return L.concat({child(k[0]), L.space(), braced(inner)});
        }
        return L.concat({child(k[0]), L.space(), list("{", items, "}", true, !base)});
    }

    // `(a, b)` / `[a, b]`; a one-element tuple keeps its comma.
    DocId tuple_like(std::uint32_t id, std::string_view open, std::string_view close) {
        Kids k = kids(id);
        std::vector<DocId> items = elements(k);
        // Without its comma `(a)` would be a parenthesised value or type, not a tuple. list would
        // write the comma just when broken, so this case is printed by hand.
        if (items.size() == 1 && trailing_comma_in(k)) {
            return L.concat({txt(open), items[0], txt(","), txt(close)});
        }
        return list(open, items, close);
    }

    DocId joined(std::uint32_t id) {
        std::vector<DocId> v;
        for (Child c : kids(id)) v.push_back(child(c));
        return L.concat(v);
    }

    // Joined, with a blank wherever writing two tokens together would change
    // how they lex (`1. ..2.`, `- -x` stays apart as written).
    DocId joined_apart(std::uint32_t id) {
        std::vector<DocId> v;
        Kids k = kids(id);
        for (std::size_t i = 0; i < k.size(); ++i) {
            if (i > 0 && needs_space(k[i - 1], k[i])) v.push_back(L.space());
            v.push_back(child(k[i]));
        }
        return L.concat(v);
    }

    DocId spaced(std::uint32_t id) {
        std::vector<DocId> v;
        Kids k = kids(id);
        for (std::size_t i = 0; i < k.size(); ++i) {
            if (i > 0) v.push_back(L.space());
            v.push_back(child(k[i]));
        }
        return L.concat(v);
    }

    DocId ref_like(std::uint32_t id) {
        // `&'a mut T`, `&mut x`, `&raw const x`, `*const T`
        Kids k = kids(id);
        std::vector<DocId> v{tok(k[0])};
        for (std::size_t i = 1; i < k.size(); ++i) {
            v.push_back(child(k[i]));
            bool word = k[i].is_token() && (text(k[i]) == "mut" || text(k[i]) == "const" || text(k[i]) == "raw" ||
                                            t_.token(k[i]).kind == TokenKind::Lifetime);
            // `mut`, `const`, `raw` and lifetimes are set off from what follows them, whereas the
            // leading `&` or `*` attaches: `&'a mut T`, `*const T`.
            if (word && i + 1 < k.size()) v.push_back(L.space());
        }
        return L.concat(v);
    }

    DocId bound(std::uint32_t id) {
        Kids k = kids(id);
        std::vector<DocId> v;
        for (Child c : k) {
            v.push_back(child(c));
            // `for<'a>`, `const` and `async` are words before the trait and need a blank. Other
            // tokens, such as the `?` of `?Sized`, attach.
            if (is_node(c, K::ForLifetimes) || is_tok(c, "const") || is_tok(c, "async")) v.push_back(L.space());
        }
        return L.concat(v);
    }

    DocId fn_ptr(std::uint32_t id) {
        Kids k = kids(id);
        std::vector<DocId> v;
        for (std::size_t i = 0; i < k.size(); ++i) {
            Child c = k[i];
            // Both attach to what precedes them: the list to `fn`, and the return type because it
            // carries its own leading blank.
            if (is_node(c, K::ParamList) || is_node(c, K::RetType)) {
                v.push_back(child(c));
                continue;
            }
            if (i > 0) v.push_back(L.space());
            v.push_back(child(c));
        }
        return L.concat(v);
    }

    DocId generic_list(std::uint32_t id) { return list("<", elements(kids(id)), ">", false, true, true); }

    DocId struct_pat(std::uint32_t id) {
        Kids k = kids(id);
        Kids body = kids(k[1].index());
        std::vector<DocId> items;
        bool rest = false;
        for (Child c : body) {
            if (c.is_token()) continue;
            // Rust allows no comma after the `..` that ends a struct pattern, so it switches the
            // trailing comma off.
            if (is_node(c, K::RestPat)) rest = true;
            items.push_back(child(c));
        }
        return L.concat({child(k[0]), L.space(), list("{", items, "}", true, !rest)});
    }

    DocId or_pat(std::uint32_t id) {
        Kids k = kids(id);
        std::vector<DocId> v;
        bool first = true;
        for (Child c : k) {
            // The written bars are passed over and one is put before each alternative but the
            // first. A leading `|` in the source thus disappears, and in the broken form every
            // further line starts with its bar.
            if (is_tok(c, "|")) continue;
            if (!first) {
                v.push_back(L.line());
                v.push_back(txt("| "));
            }
            v.push_back(child(c));
            first = false;
        }
        return L.group(L.concat(v));
    }

    DocId macro_item(std::uint32_t id) {
        auto [k, n, v] = attributed(id);
        for (std::size_t i = n; i < k.size(); ++i) {
            Child c = k[i];
            if (is_node(c, K::Vis)) {
                v.push_back(child(c));
                v.push_back(L.space());
            } else if (is_node(c, K::TokenTree)) {
                // The tokens of a macro in item position keep their written layout; they are not
                // tried as expressions the way a macro call's are.
                v.push_back(token_tree(c.index(), false));
            } else {
                v.push_back(child(c));
            }
        }
        return L.concat(v);
    }

    DocId macro_call(std::uint32_t id) {
        Kids k = kids(id);
        // `name! { .. }` has a blank before its brace, while `name!(..)` and `name![..]` have
        // none.
        bool braces = text(kids(k[2].index())[0]) == "{";
        return L.concat({child(k[0]), tok(k[1]), braces ? L.space() : L.empty(), macro_tokens(k[0], k[2].index())});
    }

    // Arguments in parentheses or brackets that are expressions are laid out
    // like a call's (`format!`, `vec!`, `assert_eq!` ...); anything else stays
    // a token tree. `stringify!` sees its tokens' spacing, so it is left alone.
    DocId macro_tokens(Child path, std::uint32_t tt, bool flat = false) {
        Kids k = kids(tt);
        std::string_view open = text(k[0]);
        Kids segs = kids(path.index());
        // Looks at the last segment, so a longer path to the macro is recognised too.
        bool stringify = !segs.empty() && !segs.back().is_token() && is_node(segs.back(), K::PathSeg) &&
                         text(kids(segs.back().index())[0]) == "stringify";
        // A doc comment among the tokens goes to token_tree, which sees to it that the line ends
        // after it.
        if ((open == "(" || open == "[") && !stringify && !has_doc_comment(tt)) {
            std::vector<Token> tokens;
            flatten(tt, tokens);
            // The outer delimiters are removed, as parse_macro_args takes just what stands between
            // them. Nested delimiters stay in the flat list.
            tokens.erase(tokens.begin());
            tokens.pop_back();
            if (auto fragment = parse_macro_args(std::move(tokens), open == "[")) {
                // The fragment's tree is gone before rendering: nothing of it
                // may be deferred.
                Printer sub(*fragment, L, false);
                return sub.macro_expr_args(open, text(k.back()));
            }
        }
        // Reached also when the arguments do not parse as expressions; `flat` matters just for
        // this fallback.
        return token_tree(tt, flat);
    }

    void flatten(std::uint32_t id, std::vector<Token>& out) const {
        for (Child c : kids(id)) {
            if (c.is_token()) out.push_back(t_.token(c));
            else flatten(c.index(), out);
        }
    }

    bool has_doc_comment(std::uint32_t id) const {
        for (Child c : kids(id)) {
            if (c.is_token() ? t_.token(c).kind == TokenKind::DocComment : has_doc_comment(c.index())) return true;
        }
        return false;
    }

    // The one place that maps a node kind to its layout. Everything that recurses comes back here
    // through child, except where a parent takes a child apart itself or asks for a special form
    // of it.
    DocId print(std::uint32_t id) {
        switch (t_.node(id).kind) {
        case K::File: return file(id);
        // Text that an ItemSink has returned for a part already dropped from the tree. The node's
        // `first` is an index into the tree's printed texts, and the lines in it are already
        // indented, so it goes in as it is.
        case K::Printed: return txt(t_.printed[t_.node(id).first]);
        case K::Attr: return attr(id);
        case K::DocAttr: return tok(kids(id)[0]);
        case K::Vis: return vis(id);
        case K::Use:
        case K::ExternCrate:
        case K::Const:
        case K::Static:
        case K::Mod:
        case K::Struct:
        case K::Enum:
        case K::Union:
        case K::TypeAlias:
        case K::Trait:
        case K::Impl:
        case K::ExternBlock:
            return item(id);
        case K::MacroItem: return macro_item(id);
        case K::UseTree: return spaced_ops(id, "as");
        case K::UseGroup: return list("{", elements(kids(id)), "}");
        case K::Fn: return fn(id);
        case K::MacroRules: return macro_rules(id);
        case K::ItemBody: return item_body(id);
        case K::Generics: return generic_list(id);
        case K::GenericParam:
        case K::WherePred:
        case K::GenericArg: return colon_words(id);
        case K::WhereClause: return where_clause(id);
        case K::Bounds: return spaced_ops(id, "+");
        case K::Bound: return bound(id);
        case K::ParamList: return param_list(id);
        case K::Param: return param(id);
        case K::SelfParam: return param(id, true);
        case K::RetType: return ret_type(id);
        case K::NamedFields: return named_fields(id, false);
        case K::Field: return field(id);
        case K::TupleFields: return tuple_fields(id);
        case K::TupleField: return words_doc(kids(id), 0, kids(id).size());
        case K::Variants: {
            std::vector<DocId> items;
            for (Child c : kids(id)) {
                if (!c.is_token()) items.push_back(child(c));
            }
            return broken_list("{", items, "}");
        }
        case K::Variant: return variant(id);
        case K::Abi: return spaced(id);
        case K::ForLifetimes: return joined(id);
        case K::UseBound: return joined(id);
        case K::PathType:
        case K::Path:
        case K::PathSeg: return joined(id);
        case K::QSelf: return spaced_ops(id, "as");
        case K::GenericArgs: return generic_list(id);
        case K::FnSugar: return L.concat({list("(", elements_until_ret(id), ")"), ret_of(id)});
        case K::RefType:
        case K::PtrType:
        case K::RefExpr:
        case K::RefPat: return ref_like(id);
        case K::SliceType:
        case K::NeverType:
        case K::InferType:
        case K::ParenType:
        case K::MacroType:
        case K::WildPat:
        case K::RestPat:
        case K::LitPat:
        case K::ParenPat:
        case K::PathPat:
        case K::MacroPat:
        case K::Lit:
        case K::PathExpr:
        case K::Underscore:
        case K::Index:
        case K::ParenExpr:
        case K::Label: return joined(id);
        case K::Unary:
        case K::Range:
        case K::RangePat: return joined_apart(id);
        case K::ArrayType: return array_type(id);
        case K::TupleType: return tuple_like(id, "(", ")");
        case K::FnPtrType: return fn_ptr(id);
        case K::ImplTraitType:
        case K::DynTraitType: return spaced(id);
        case K::IdentPat: return spaced(id);
        case K::TuplePat: return tuple_like(id, "(", ")");
        case K::SlicePat: return list("[", elements(kids(id)), "]");
        case K::TupleStructPat: {
            Kids k = kids(id);
            // The path is cut off before elements runs, as it would otherwise be taken for the
            // first field pattern.
            return L.concat({child(k[0]), list("(", elements(k.subspan(1)), ")")});
        }
        case K::StructPat: return struct_pat(id);
        case K::FieldPat: return colon_words(id);
        case K::OrPat: return or_pat(id);
        case K::Block: return block(id);
        case K::Let:
        case K::LetElse: return let(id);
        case K::ExprStmt: return expr_stmt(id);
        case K::ItemStmt: return print(kids(id)[0].index());
        case K::Empty: return L.empty();
        case K::Binary: return binary(id);
        case K::Assign:
        case K::Cast: return infix(id);
        case K::Call: {
            Kids k = kids(id);
            return L.concat({child(k[0]), child(k[1])});
        }
        case K::Args: return args(id);
        case K::MethodCall:
        case K::FieldExpr:
        case K::Await:
        case K::Try: return chain(id);
        case K::TupleExpr: return tuple_like(id, "(", ")");
        case K::ArrayExpr: return list("[", elements(kids(id)), "]");
        case K::RepeatExpr: return repeat(id);
        case K::StructLit: return struct_lit(id);
        case K::FieldInit: return colon_words(id);
        case K::StructBase: return joined(id);
        case K::Closure: return closure(id);
        case K::ClosureParams: return closure_params(id);
        case K::If: return if_expr(id);
        case K::LetCond: return let_cond(id);
        case K::Match: return match(id);
        // The arms are laid out by match, which reads this node's children itself.
        case K::MatchArms: return L.empty();
        case K::MatchArm: return match_arm(id);
        case K::Guard: return spaced(id);
        case K::Loop:
        case K::While:
        case K::For:
        case K::Break:
        case K::Continue:
        case K::Return: return spaced(id);
        case K::BlockExpr: return block_expr(id, false);
        case K::MacroCall: return macro_call(id);
        case K::AttrExpr: {
            Kids k = kids(id);
            std::vector<DocId> v;
            inline_attrs(k, attr_count(k), v);
            v.push_back(child(k.back()));
            return L.concat(v);
        }
        case K::TokenTree: return token_tree(id, false);
        case K::MacroRule:
        case K::MacroArgs: return joined(id);
        }
        // The switch has no default label, so a compiler can warn when a new node kind is not
        // handled; this line just gives the function a result after the switch.
        return L.empty();
    }

    std::vector<DocId> elements_until_ret(std::uint32_t id) {
        std::vector<DocId> v;
        for (Child c : kids(id)) {
            // For `Fn(A, B) -> C` the parameters end at the return type, which ret_of prints after
            // the closing parenthesis.
            if (is_node(c, K::RetType)) break;
            if (c.is_token()) continue;
            v.push_back(child(c));
        }
        return v;
    }

    DocId ret_of(std::uint32_t id) {
        Kids k = kids(id);
        if (is_node(k.back(), K::RetType)) return child(k.back());
        return L.empty();
    }

    DocId array_type(std::uint32_t id) {
        Kids k = kids(id);
        // Expects exactly five children, as in `[T; N]`: bracket, type, `;`, length, bracket.
        // repeat shares it because `[value; count]` has the same shape.
        return L.concat({tok(k[0]), child(k[1]), tok(k[2]), L.space(), child(k[3]), tok(k[4])});
    }

    DocId repeat(std::uint32_t id) { return array_type(id); }

    DocId infix(std::uint32_t id) {
        Kids k = kids(id);
        return L.concat({child(k[0]), L.space(), tok(k[1]), L.space(), child(k[2])});
    }

    DocId let_cond(std::uint32_t id) {
        Kids k = kids(id);
        return L.concat({tok(k[0]), L.space(), child(k[1]), L.space(), tok(k[2]), L.space(), child(k[3])});
    }
};

}  // namespace

// Each top-level item is laid out whole, nothing deferred: the reference that
// format_source's part-by-part printing must match byte for byte.
// Every top-level item starts at the left margin after a line break, and no
// layout decision looks past a line break, so the items lay out independently:
// a few threads print them, each reusing one small layout, and the texts are
// joined in source order.
std::string print_file(const SyntaxTree& tree) {
    std::vector<TopLevel> pieces;
    {
        // This layout exists just because a Printer needs one; top_levels makes no documents.
        Layout layout;
        pieces = Printer(tree, layout).top_levels(tree.root);
    }
    // Sized before any thread starts, so each writes to elements of its own and needs no lock.
    std::vector<std::string> texts(pieces.size());
    // The next item to be printed. Threads take one at a time, so a long item does not hold up a
    // share of others fixed in advance.
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures;
    std::mutex failures_lock;
    auto work = [&] {
        try {
            // Each thread has a layout and a printer of its own; what they share is the tree,
            // which they just read.
            Layout layout;
            Printer printer(tree, layout, false);
            // Each thread ends by drawing an index past the last item, so the counter may finish
            // above the number of items.
            for (std::size_t i = next++; i < pieces.size(); i = next++) texts[i] = printer.top_level(pieces[i].child);
        } catch (...) {
            // An exception must not leave a thread's function, as that would end the program.
            // Moving the counter to the end makes the other threads stop after the item they are
            // on, and the exception is kept for the caller.
            next = pieces.size();
            std::lock_guard hold(failures_lock);
            failures.push_back(std::current_exception());
        }
    };
    // At most four threads, and one more for every eight items: 7 items give 1, 20 give 3, and 24
    // or more give up to 4. hardware_concurrency may return 0 when the count is unknown, hence the
    // lower bound of 1.
    std::size_t threads = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 4, pieces.size() / 8 + 1});
    std::vector<std::jthread> helpers;
    try {
        // Starts at 1 because the calling thread does its share as well.
        for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No room for another thread: the ones started do the work.
    }
    work();
    // Destroying the threads joins them, so all texts and failures are complete before they are
    // read below, without the lock.
    helpers.clear();
    if (!failures.empty()) std::rethrow_exception(failures.front());

    // Starts at 1 for the line break that ends the file.
    std::size_t size = 1;
    for (std::size_t i = 0; i < pieces.size(); ++i) size += texts[i].size() + static_cast<std::size_t>(pieces[i].breaks);
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        out.append(static_cast<std::size_t>(pieces[i].breaks), '\n');
        out += texts[i];
    }
    // A file without any part gives an empty text rather than a single empty line; format_source
    // keeps the same rule.
    if (!pieces.empty()) out += '\n';
    return out;
}

namespace {

// Prints each part of the file as the parser hands it over, with the line
// breaks print_file puts before it.
class FileSink final : public ItemSink {
public:
    // Keeps a reference, so the string must outlive the sink.
    explicit FileSink(std::string& out) : out_(out) {}

    void top_level(const SyntaxTree& tree, Child part) override {
        // A printer for this one part, as the tree is emptied after the call. Deferring is allowed
        // here because rendering ends before top_level returns, while tree and printer still
        // exist.
        Printer printer(tree, layout_);
        const bool attr = tree.is_node(part, K::Attr) || tree.is_node(part, K::DocAttr);
        const int tight = printer.tight_kind(part);
        // Gives the numbers of Printer::top_levels without seeing the neighbours: the first part
        // gets 0, an attribute or an item that continues a run gets 1, and everything else 2,
        // including the first item after the attributes.
        int breaks = 2;
        if (parts_ == 0) breaks = 0;
        else if (attr || (items_ > 0 && tight != 0 && tight == last_tight_)) breaks = 1;
        out_.append(static_cast<std::size_t>(breaks), '\n');
        printer.top_level(part, out_);
        ++parts_;
        if (!attr) ++items_;
        last_tight_ = tight;
    }

    std::string part(const SyntaxTree& tree, std::uint32_t node, int levels) override {
        // Uses the same layout as top_level. That works because each call clears it, renders and
        // returns a finished string, and no document is kept from one call to the next.
        return Printer(tree, layout_).part(node, levels);
    }

    bool any() const { return parts_ > 0; }

private:
    std::string& out_;
    // Kept between calls so that its storage can serve one part after another.
    Layout layout_;
    // Counts attributes and items together, whereas items_ leaves the attributes out.
    std::size_t parts_ = 0;
    std::size_t items_ = 0;
    // The tight_kind of the part before, 0 for an attribute or any item that does not form runs.
    int last_tight_ = 0;
};

}  // namespace

// The file is parsed and printed an item at a time (a large `impl` a member
// at a time), so a large file never has its whole syntax tree or layout in
// memory; the bytes are those of print_file on the whole tree.
std::expected<std::string, ParseError> format_source(std::string source) {
    std::string out;
    // Printed text is about as long as its source: room for it up front
    // spares copies of a large text as it grows.
    out.reserve(source.size() + source.size() / 4);
    FileSink sink(out);
    // On an error the text printed so far is dropped with `out`, so the caller gets either the
    // whole file or the error.
    if (auto error = parse_items(source, sink)) return std::unexpected(std::move(*error));
    if (sink.any()) out += '\n';
    return out;
}

}  // namespace brintdb::codegen::rust_syntax
