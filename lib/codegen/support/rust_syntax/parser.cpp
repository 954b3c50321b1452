/*
 * Turns Rust source text into a SyntaxTree, or into a run of top-level parts handed to a sink one
 * at a time. check_text first lexes the whole text and matches its delimiters; Parser then reads
 * it again through a TokenStream. Parser methods remember a position on a stack, push tokens and
 * finished nodes onto it, and fold everything above that position into one node. With a sink,
 * members and some statements are replaced by their printed text as soon as they are parsed, so
 * the tree stays small. Errors travel as Failure and become return values in the entry functions
 * at the end.
 */
#include <codegen/support/rust_syntax/lexer.hpp>
#include <codegen/support/rust_syntax/parser.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <utility>

// A recursive-descent parser. It stops at the first error: the error unwinds
// the descent as an internal exception that parse_file turns into a value, so
// no exception leaves this file.

namespace brintdb::codegen::rust_syntax {

namespace {

using K = NodeKind;

// Most comparisons are of one- or two-character words; check the first
// character before a full comparison.
inline bool same(std::string_view a, std::string_view b) {
    // An empty `a` gives false even against an empty `b`; the emptiness test must come before a[0]
    // is read.
    return a.size() == b.size() && !a.empty() && a[0] == b[0] && a == b;
}

// Thrown at the first error and caught in the entry functions below. Parser state is not repaired
// while it unwinds, so a parser that has thrown is finished with.
struct Failure {
    ParseError error;
};

// Deeper nesting than this is refused rather than risking the stack.
constexpr int max_depth = 200;

// Flags handed down through the expression methods as `r`. Parentheses, brackets and call
// arguments start again from None, because a `{` or a `let` inside them no longer touches the
// construct outside: `if (S { a: 1 }).ok() {` may hold a struct literal, `if S { a: 1 }` may not.
enum Restriction : unsigned {
    None = 0,
    NoStruct = 1,    // `if x {` : the brace opens the block, not a struct literal
    AllowLet = 2,    // `let` may appear (conditions of `if` and `while`)
    StmtStart = 4,   // a block-like expression ends the statement
};

// The parser's tokens: read from the text as the parser needs them, and
// forgotten once consumed, so that only the few ahead are held.
class TokenStream {
public:
    // Tokens already listed (a macro's arguments), ending with Eof.
    explicit TokenStream(std::vector<Token> tokens) : listed_(std::move(tokens)), ended_(true) {}
    // Builds the reader in place. An engaged `reader_` is what selects buffered reading over the
    // listed tokens in advance() and find().
    explicit TokenStream(std::string_view source) : reader_(std::in_place, source) {}
    // A copy would point at the current token of the stream it came from.
    TokenStream(const TokenStream&) = delete;
    // Needed because the Parser constructor moves its stream into `toks_`. The vector and the
    // deque hand over their storage, so `current_` still points at a live token.
    TokenStream(TokenStream&&) = default;

    // The token `n` places ahead; Eof past the end. Earlier references stay
    // valid while more are read.
    Token& at(std::size_t n) {
        // The parser asks for the current token many times over.
        if (n == 0 && current_) return *current_;
        // The reference stays good until advance() drops the token. Code that needs a token's text
        // after a bump must copy the string_view first; the text itself lies in the source, not in
        // the buffer.
        Token& token = find(n);
        if (n == 0) current_ = &token;
        return token;
    }
    // Past the current token, unless it is the end.
    void advance() {
        // The end token is left in place, so at() has a token to return however often the parser
        // asks or advances past the end.
        if (at(0).kind == TokenKind::Eof) return;
        // Cleared before the pop, since `current_` points at the very element pop_front()
        // destroys.
        current_ = nullptr;
        if (reader_) buffer_.pop_front();
        else ++next_;
    }

private:
    // Used with `next_` when there is no reader. It must not be empty: find() takes size() - 1 as
    // the index of the closing Eof.
    std::vector<Token> listed_;
    std::size_t next_ = 0;
    std::deque<Token> buffer_;
    std::optional<TokenReader> reader_;
    // Set once Eof has been buffered (or from the start for listed tokens); it stops find() from
    // asking the reader for more.
    bool ended_ = false;

    // The current token while it stays current; neither a token read after
    // it nor a move of the stream moves it in memory.
    Token* current_ = nullptr;

    Token& find(std::size_t n) {
        // Clamped to the last token, which is Eof. With 6 tokens, next_ = 3 and n = 5, the index
        // is min(8, 5) = 5.
        if (!reader_) return listed_[std::min(next_ + n, listed_.size() - 1)];
        while (buffer_.size() <= n && !ended_) read();
        // The buffer cannot be empty here: either the loop has just read into it, or it still ends
        // with the Eof that advance() refuses to drop.
        return n < buffer_.size() ? buffer_[n] : buffer_.back();
    }

    void read() {
        auto token = reader_->next();
        // The whole text was lexed once before parsing began, so this does
        // not fail; should it, the parse fails with the same error.
        if (!token) throw Failure{std::move(token.error())};
        // Noted before the token is stored; from here on a look past the end yields
        // buffer_.back(), the Eof.
        ended_ = token->kind == TokenKind::Eof;
        buffer_.push_back(*token);
    }
};

class Parser {
public:
    // `tree` and `sink` are kept by address and must outlive the parser. Without a sink the whole
    // tree is built; with one, parse_items() must be used, since it is what empties the tree
    // between parts.
    Parser(TokenStream tokens, SyntaxTree& tree, ItemSink* sink = nullptr)
        : toks_(std::move(tokens)), tree_(tree), sink_(sink) {}

    // `a, b, c` (or `value; count` in brackets) up to the end: the arguments
    // of a macro call, when they are expressions.
    void parse_expr_list(bool brackets) {
        auto m = mark();
        if (brackets && !at_eof()) {
            expr(0, None);
            // The `value; count` form takes exactly two expressions. For `0; 16` the root's
            // children are the literal 0, the `;` token and the literal 16, so the separator tells
            // this form from a list.
            if (eat(";")) {
                expr(0, None);
                if (!at_eof()) expected("end of macro arguments");
                tree_.root = finish(K::MacroArgs, m);
                return;
            }
            if (!at_eof()) expect(",");
        }
        // Testing for the end both here and after the expression allows a trailing comma and an
        // empty list; the latter gives a MacroArgs node without children.
        while (!at_eof()) {
            expr(0, None);
            if (at_eof()) break;
            expect(",");
        }
        tree_.root = finish(K::MacroArgs, m);
    }

    void parse() {
        auto m = mark();
        // Inner attributes have to be taken first: item() starts with outer_attrs(), which refuses
        // them with an error.
        inner_attrs();
        while (!at_eof()) item(false);
        // The Eof token is not pushed, so the File node holds just the inner attributes and items.
        tree_.root = finish(K::File, m);
    }

    // The file's inner attributes, then its items, each handed to the sink
    // as soon as it is complete and then dropped from the tree.
    void parse_items() {
        while (inner_attr()) hand_over();
        // Each round starts with an empty stack and an empty tree, so item() leaves exactly one
        // entry for hand_over() to pass on.
        while (!at_eof()) {
            item(false);
            hand_over();
        }
    }

private:
    // Mutable because a const lookahead such as ahead(3) may have to read more tokens into the
    // buffer.
    mutable TokenStream toks_;
    SyntaxTree& tree_;
    ItemSink* sink_ = nullptr;
    // The parts of all unfinished nodes, outermost first. A method's mark is an index into it, and
    // nothing below that mark may be removed before the method calls finish().
    std::vector<Child> stack_;
    // Live DepthGuards. It also tells where the parser is: 1 inside a top-level item, 2 inside a
    // member of such an item's body, which decides what is printed early.
    int depth_ = 0;

    // ---- handing parts over -------------------------------------------------

    // A top-level part to the sink, then an empty tree for the next one. The
    // arrays of an unusually large part are given back, not kept for the
    // small ones that follow.
    void hand_over() {
        // The sink gets the tree while it is still filled. The indices it is given mean nothing
        // after the call returns, because the arrays are emptied and filled again from 0.
        tree_.root = stack_.back().index();
        sink_->top_level(tree_, stack_.back());
        stack_.clear();
        const auto reset = [](auto& items) {
            using Items = std::remove_reference_t<decltype(items)>;
            // The limit is 1 MiB (1,048,576 bytes) of capacity per array. clear() keeps the
            // capacity, so an oversized array is replaced by a new one to release its memory.
            if (items.capacity() * sizeof(typename Items::value_type) > (std::size_t{1} << 20)) items = Items();
            else items.clear();
        };
        reset(tree_.tokens);
        reset(tree_.nodes);
        reset(tree_.children);
        tree_.printed = {};
    }

    // How far each array of the tree had grown before a part was parsed. Parsing only appends, so
    // cutting the arrays back to these sizes removes exactly what belongs to that part.
    struct TreeSizes {
        std::size_t tokens, nodes, children, printed;
    };
    TreeSizes sizes() const {
        return {tree_.tokens.size(), tree_.nodes.size(), tree_.children.size(), tree_.printed.size()};
    }

    // A member of a top-level item's body, just parsed, printed at once: the
    // tree keeps its text in place of its nodes. `use`, `extern crate` and
    // `mod` stay nodes, since the lines between neighbours depend on them.
    void print_member(const TreeSizes& before, int body_depth) {
        // Without a sink the nodes are kept. Deeper bodies are left alone too, since the member of
        // the top-level item that holds them is printed as a whole.
        if (!sink_ || body_depth != 1) return;
        const K kind = tree_.node(stack_.back().index()).kind;
        if (kind == K::Use || kind == K::ExternCrate || kind == K::Mod) return;
        print_part(before, 1);
    }

    // Whether a member of a top-level item's body is being parsed: the
    // statements of such a member function's body are printed one by one.
    bool in_top_member_ = false;

    // The part just parsed, printed `levels` indents deep, in place of its nodes.
    void print_part(const TreeSizes& before, int levels) {
        // The part must be the newest entry on the stack, with all its tokens and nodes added
        // after `before` was taken; the cuts below would otherwise leave older entries pointing
        // past the arrays.
        const Child part = stack_.back();
        std::string text = sink_->part(tree_, part.index(), levels);
        // Done after the sink has made the text, which it reads from these tokens and nodes.
        tree_.tokens.resize(before.tokens);
        tree_.nodes.resize(before.nodes);
        tree_.children.resize(before.children);
        // The texts of its own printed parts are inside its text now.
        tree_.printed.resize(before.printed);
        tree_.printed.push_back(std::move(text));
        const auto id = static_cast<std::uint32_t>(tree_.nodes.size());
        // For a Printed node the second field is the index of its text in `printed`, not a first
        // child, and the child count is 0. If `before.printed` was 2, the text just added has
        // index 2.
        tree_.nodes.push_back(Node{K::Printed, static_cast<std::uint32_t>(tree_.printed.size() - 1), 0});
        // The new node takes the old part's place on the stack, so the enclosing node picks it up
        // as an ordinary child.
        stack_.back() = Child{id};
    }

    // Counts a grammar level for as long as it lives. Several methods on one path each hold a
    // guard: a parenthesised expression goes through expr(), unary() and primary(), so each pair
    // of parentheses uses three of the 200 levels.
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            if (++p.depth_ > max_depth) p.fail_here("nesting too deep");
        }
        // This does not run when the constructor throws, which leaves `depth_` one too high; that
        // has no effect, as nothing is parsed after a Failure.
        ~DepthGuard() { --p.depth_; }
    };

    // ---- tree building ----------------------------------------------------

    std::uint32_t mark() const { return static_cast<std::uint32_t>(stack_.size()); }

    // Folds everything on the stack from `m` up into one node and leaves that node there in its
    // place. With 5 entries and m = 3, the top two become children and 4 entries remain. Calling
    // it twice with the same `m` wraps the first node in the second. Children are finished before
    // their parent, so they have lower node numbers.
    std::uint32_t finish(NodeKind kind, std::uint32_t m) {
        // The first child's position and the child count are taken before the insert and the
        // resize that change both sizes. The children of a node are contiguous in `children`.
        Node n{kind, static_cast<std::uint32_t>(tree_.children.size()), static_cast<std::uint32_t>(stack_.size() - m)};
        tree_.children.insert(tree_.children.end(), stack_.begin() + m, stack_.end());
        stack_.resize(m);
        auto id = static_cast<std::uint32_t>(tree_.nodes.size());
        tree_.nodes.push_back(n);
        stack_.push_back(Child{id});
        return id;
    }

    // The token's index is its position before push_back; `token_bit` marks the entry as a token,
    // since token and node numbers overlap. The token is copied, so the tree does not depend on
    // the stream's buffer.
    void push_token(const Token& t) {
        stack_.push_back(Child{static_cast<std::uint32_t>(tree_.tokens.size()) | Child::token_bit});
        tree_.tokens.push_back(t);
    }

    // ---- token access -----------------------------------------------------

    const Token& cur() const { return toks_.at(0); }
    const Token& ahead(std::size_t n) const { return toks_.at(n); }
    bool at_eof() const { return cur().kind == TokenKind::Eof; }
    bool is(std::string_view text) const {
        const Token& t = cur();
        // The kind is checked as well as the text, so a literal or doc comment cannot pass for a
        // keyword or an operator.
        return (t.kind == TokenKind::Punct || t.kind == TokenKind::Ident) && same(t.text, text);
    }
    bool is_at(std::size_t n, std::string_view text) const {
        const Token& t = ahead(n);
        return (t.kind == TokenKind::Punct || t.kind == TokenKind::Ident) && same(t.text, text);
    }
    // Compares the spelling alone and ignores whether the word is reserved, so it also serves
    // words that are keywords in some places only, such as `union`, `auto`, `safe` and `raw`.
    bool is_kw(std::string_view text) const { return cur().kind == TokenKind::Ident && same(cur().text, text); }
    bool is_kw_at(std::size_t n, std::string_view text) const {
        return ahead(n).kind == TokenKind::Ident && same(ahead(n).text, text);
    }

    // Copies the token before advancing, because advancing destroys it in the buffer.
    void bump() {
        push_token(cur());
        toks_.advance();
    }

    // Splits a glued operator (`>>`, `&&`, `||`, `..=` ...) and consumes its
    // first character: `Vec<Vec<u8>>` closes two generic lists.
    bool eat_split(char first) {
        // Not const: the rest of a split operator is written back into the stream's own token,
        // which stays the current one.
        Token& t = toks_.at(0);
        if (t.kind != TokenKind::Punct || t.text.empty() || t.text[0] != first) return false;
        if (t.text.size() == 1) {
            bump();
            return true;
        }
        Token head = t;
        head.text = t.text.substr(0, 1);
        push_token(head);
        // For `>>` at column 10 the tree gets `>` at column 10 and the stream keeps `>` at column
        // 11. The remainder is marked as having no space or newline before it, since it touched
        // the first half.
        t.text = t.text.substr(1);
        t.column += 1;
        t.space_before = false;
        t.newlines_before = 0;
        return true;
    }

    // What is eaten also goes into the tree, so an optional token can later be found among the
    // node's children.
    bool eat(std::string_view text) {
        if (!is(text)) return false;
        bump();
        return true;
    }

    // The wording used after "found" in messages; keywords are named as such, which explains why
    // `fn match()` is refused where an identifier stands.
    static std::string describe(const Token& t) {
        switch (t.kind) {
        case TokenKind::Eof: return "end of file";
        case TokenKind::Ident:
            if (is_reserved_keyword(t.text)) return fmt::format("keyword `{}`", t.text);
            return fmt::format("`{}`", t.text);
        case TokenKind::DocComment: return "doc comment";
        case TokenKind::Literal:
            // Literals over 40 bytes are cut and end in `…`, so that a long string does not fill
            // the message.
            return fmt::format("literal `{}`", t.text.size() > 40 ? std::string(t.text.substr(0, 40)) + "…" : std::string(t.text));
        default: return fmt::format("`{}`", t.text);
        }
    }

    [[noreturn]] void fail_at(const Token& t, std::string what) { throw Failure{ParseError{t.line, t.column, std::move(what)}}; }
    [[noreturn]] void fail_here(std::string what) { fail_at(cur(), std::move(what)); }
    [[noreturn]] void expected(std::string_view what) { fail_here(fmt::format("expected {}, found {}", what, describe(cur()))); }

    void expect(std::string_view text) {
        if (!eat(text)) expected(fmt::format("`{}`", text));
    }
    // For closers that the lexer may have glued to what follows; expect(">") would fail on `>>` or
    // `>=`.
    void expect_split(char c) {
        if (!eat_split(c)) expected(fmt::format("`{}`", c));
    }

    // `_` is lexed as an identifier but is not a name, so places that accept it test for it
    // separately with is_kw("_").
    bool is_ident() const {
        const Token& t = cur();
        return t.kind == TokenKind::Ident && !t.reserved && t.text != "_";
    }
    bool is_ident_at(std::size_t n) const {
        const Token& t = ahead(n);
        return t.kind == TokenKind::Ident && !t.reserved && t.text != "_";
    }

    // A name where one is declared or used: keywords are refused, which is
    // what makes `pub type: u32` or `fn match()` an error.
    void ident() {
        if (!is_ident()) expected("identifier");
        bump();
    }

    // ---- lists --------------------------------------------------------------

    // Items separated by commas, a trailing one allowed, up to `close`, which
    // is left for the caller.
    template <class Item>
    void comma_separated(std::string_view close, Item&& item) {
        while (!is(close)) {
            item();
            // Without a comma the list ends here, whatever comes next; the caller's expect() for
            // the closer then reports a missing comma as a missing closer.
            if (!eat(",")) break;
        }
    }

    // The same, counting: `(T)` is a parenthesised type, `(T,)` a tuple of one.
    struct ListShape {
        std::size_t items = 0;
        bool trailing_comma = false;
    };
    template <class Item>
    ListShape counted(std::string_view close, Item&& item) {
        ListShape shape;
        while (!is(close)) {
            item();
            ++shape.items;
            // Reset after each item, so the flag speaks of the last one: `(A, B)` gives 2 and
            // false, `(A,)` gives 1 and true, `()` gives 0 and false.
            shape.trailing_comma = false;
            if (!eat(",")) break;
            shape.trailing_comma = true;
        }
        return shape;
    }

    // `open items close` as a node of `kind`.
    template <class Item>
    void delimited(NodeKind kind, std::string_view open, std::string_view close, Item&& item) {
        // Taken before the opening token, so both delimiters and the commas become children of the
        // node along with the items.
        auto m = mark();
        expect(open);
        comma_separated(close, item);
        expect(close);
        finish(kind, m);
    }

    // ---- attributes -------------------------------------------------------

    void inner_attrs() {
        while (inner_attr()) {
        }
    }

    // One inner attribute or inner doc comment, if one is next.
    bool inner_attr() {
        if (cur().kind == TokenKind::DocComment && cur().inner) {
            doc_attr();
        } else if (is("#") && is_at(1, "!") && is_at(2, "[")) {
            attr();
        } else {
            return false;
        }
        return true;
    }

    // Tells whether there was any, so that statement() can refuse attributes with nothing after
    // them. Inner attributes get an error of their own rather than a vague "expected item".
    bool outer_attrs() {
        bool any = false;
        while (true) {
            if (cur().kind == TokenKind::DocComment) {
                if (cur().inner) fail_here("an inner doc comment is not permitted here; inner doc comments belong at the start of a file, module or block");
                doc_attr();
            } else if (is("#") && is_at(1, "[")) {
                attr();
            } else if (is("#") && is_at(1, "!") && is_at(2, "[")) {
                fail_here("an inner attribute is not permitted here; inner attributes belong at the start of a file, module or block");
            } else {
                return any;
            }
            any = true;
        }
    }

    void doc_attr() {
        auto m = mark();
        bump();
        finish(K::DocAttr, m);
    }

    // `#[path tokens]`, `#[path = expr]`, `#![...]`; the contents stay tokens.
    void attr() {
        auto m = mark();
        bump(); // #
        // Present for an inner attribute, absent for an outer one; the callers have already
        // checked which kind may stand here.
        eat("!");
        expect("[");
        // The `#[unsafe(name)]` form. Requiring the `(` separates the wrapper from an attribute
        // path.
        if (is_kw("unsafe") && is_at(1, "(")) {
            bump();
            expect("(");
            attr_meta();
            expect(")");
        } else {
            attr_meta();
        }
        expect("]");
        finish(K::Attr, m);
    }

    void attr_meta() {
        path(PathMode::Mod);
        // A path alone, as in `#[test]`, is complete; neither branch is needed.
        if (is("(") || is("[") || is("{")) {
            token_tree();
        } else if (eat("=")) {
            expr(0, None);
        }
    }

    // ---- token trees ------------------------------------------------------

    void token_tree() {
        DepthGuard guard(*this);
        auto m = mark();
        // The caller must have seen an opening delimiter, as this reads its first character and
        // treats anything but `(` and `[` as `{`.
        char close = cur().text[0] == '(' ? ')' : cur().text[0] == '[' ? ']' : '}';
        bump();
        // Nested groups are consumed by the recursive call, closer included, so the first matching
        // closer seen here is this group's own. `(a [b])` gives a TokenTree of `(`, `a`, a
        // TokenTree for `[b]`, and `)`.
        while (!(cur().kind == TokenKind::Punct && cur().text.size() == 1 && cur().text[0] == close)) {
            if (at_eof()) expected(fmt::format("`{}`", close));
            if (is("(") || is("[") || is("{")) {
                token_tree();
            } else {
                bump();
            }
        }
        bump();
        finish(K::TokenTree, m);
    }

    bool at_delim() const { return is("(") || is("[") || is("{"); }

    // ---- visibility -------------------------------------------------------

    bool vis() {
        // Leaves the stack alone when there is no `pub`, so callers can use it for an optional
        // visibility without a mark of their own.
        if (!is_kw("pub")) return false;
        auto m = mark();
        bump();
        if (is("(")) {
            // In a tuple struct the parenthesis after `pub` may open the field's type. `pub
            // (crate)` is a restriction, but in `pub (crate::A, B)` the token after `crate` is
            // `::`, so the parenthesis is left for type().
            if (is_kw_at(1, "crate") || is_kw_at(1, "self") || is_kw_at(1, "super")) {
                if (is_at(2, ")")) {
                    bump();
                    bump();
                    bump();
                }
            } else if (is_kw_at(1, "in")) {
                bump();
                bump();
                path(PathMode::Mod);
                expect(")");
            }
        }
        finish(K::Vis, m);
        return true;
    }

    // ---- items ------------------------------------------------------------

    bool fn_qualifiers_ahead() const {
        // Looks ahead without consuming. `const unsafe fn` and `extern "C" fn` give true; `const
        // X` stops at `X` and `extern "C" {` stops at the brace, both false.
        std::size_t i = 0;
        while (true) {
            const Token& t = ahead(i);
            if (t.kind != TokenKind::Ident) return false;
            if (t.text == "fn") return true;
            if (t.text == "const" || t.text == "async" || t.text == "unsafe" || t.text == "safe") {
                ++i;
            } else if (t.text == "extern") {
                ++i;
                // The ABI string is optional and is skipped here so that the `fn` behind it is
                // seen.
                if (ahead(i).kind == TokenKind::Literal) ++i;
            } else {
                return false;
            }
        }
    }

    // Whether the tokens ahead start an item (inside a block, everything else
    // is a statement).
    bool item_ahead() const {
        std::size_t i = 0;
        if (is_kw("pub")) return true;
        const Token& t = ahead(i);
        if (t.kind != TokenKind::Ident) return false;
        std::string_view w = t.text;
        if (w == "fn" || w == "struct" || w == "enum" || w == "use" || w == "mod" || w == "trait" || w == "type" ||
            w == "impl" || w == "static")
            return !(w == "static" && (is_at(1, "|") || is_at(1, "||") || is_kw_at(1, "move")));
        if (w == "extern") return true;
        // `const {` is a block expression and `const |` or `const move` a closure, so those are
        // left to the expression parser.
        if (w == "const") return !is_at(1, "{") && !is_at(1, "|") && !is_at(1, "||") && !is_kw_at(1, "move");
        if (w == "unsafe" || w == "async" || w == "safe") {
            if (fn_qualifiers_ahead()) return true;
            // `unsafe` followed by `{` gets past both tests and is parsed as a block expression.
            return w == "unsafe" && (is_kw_at(1, "impl") || is_kw_at(1, "trait") || is_kw_at(1, "extern") || is_kw_at(1, "auto"));
        }
        // `union` is an ordinary name unless another name follows: `union U` starts an item,
        // `union.len()` is an expression.
        if (w == "union") return is_ident_at(1);
        if (w == "auto") return is_kw_at(1, "trait");
        if (w == "macro_rules") return is_at(1, "!") && ahead(2).kind == TokenKind::Ident;
        return false;
    }

    // The mark comes before the attributes and the visibility, so these become the first children
    // of the item's own node.
    void item(bool in_block) {
        DepthGuard guard(*this);
        auto m = mark();
        outer_attrs();
        vis();
        item_kind(m, in_block, ItemContext::Module);
    }

    enum class ItemContext { Module, Trait, Impl, Extern };

    // Expects attributes and visibility already on the stack above `m`, and ends each successful
    // branch by folding them into the item. `ctx` changes how function parameters are read and
    // what the final error says; it does not limit the kinds of item, which assoc_item_ahead()
    // does beforehand.
    void item_kind(std::uint32_t m, bool in_block, ItemContext ctx) {
        (void)in_block;
        if (is_kw("use")) {
            bump();
            use_tree();
            expect(";");
            finish(K::Use, m);
        } else if (is_kw("extern") && is_kw_at(1, "crate")) {
            bump();
            bump();
            if (is_kw("self")) bump(); else ident();
            if (eat("as")) {
                if (is_kw("_")) bump(); else ident();
            }
            expect(";");
            finish(K::ExternCrate, m);
        } else if (fn_qualifiers_ahead()) {
            // Tried before the `const`, `unsafe` and `extern` branches, because a function may
            // begin with any of these words.
            fn_item(m, ctx);
        } else if (is_kw("const")) {
            bump();
            if (is_kw("_")) bump(); else ident();
            typed_value(K::Const, m);
        } else if (is_kw("static") || ((is_kw("unsafe") || is_kw("safe")) && is_kw_at(1, "static"))) {
            if (!is_kw("static")) bump();
            bump();
            eat("mut");
            ident();
            typed_value(K::Static, m);
        } else if (is_kw("mod") || (is_kw("unsafe") && is_kw_at(1, "mod"))) {
            if (is_kw("unsafe")) bump();
            bump();
            ident();
            // `mod name;` has no ItemBody child; `mod name { ... }` has one.
            if (!eat(";")) {
                item_body_module();
            }
            finish(K::Mod, m);
        } else if (is_kw("struct")) {
            type_head();
            if (is("{")) {
                named_fields();
            } else if (is("(")) {
                tuple_fields();
                // A tuple struct has its where clause after the fields, while type_head() takes
                // the one that stands before a brace.
                if (is_kw("where")) where_clause();
                expect(";");
            } else {
                expect(";");
            }
            finish(K::Struct, m);
        } else if (is_kw("union") && is_ident_at(1)) {
            type_head();
            named_fields();
            finish(K::Union, m);
        } else if (is_kw("enum")) {
            type_head();
            variants();
            finish(K::Enum, m);
        } else if (is_kw("type")) {
            bump();
            ident();
            if (is("<")) generics();
            // Bounds and a missing `= type` occur for associated types, as in `type Item: Clone;`.
            // A where clause is accepted on either side of the `=`.
            if (eat(":")) bounds(true);
            if (is_kw("where")) where_clause();
            if (eat("=")) type(true);
            if (is_kw("where")) where_clause();
            expect(";");
            finish(K::TypeAlias, m);
        } else if (is_kw("trait") || ((is_kw("unsafe") || is_kw("auto")) && (is_kw_at(1, "trait") || is_kw_at(1, "auto")))) {
            while (!is_kw("trait")) bump();
            bump();
            ident();
            if (is("<")) generics();
            if (eat(":")) bounds(true);
            if (is_kw("where")) where_clause();
            item_body_assoc(ItemContext::Trait);
            finish(K::Trait, m);
        } else if (is_kw("impl") || (is_kw("unsafe") && is_kw_at(1, "impl"))) {
            if (is_kw("unsafe")) bump();
            bump();
            if (is("<")) generics();
            eat("const");
            eat("!");
            // Either the trait or the type being implemented; which one is known only when `for`
            // does or does not follow. `impl A for B` holds two type nodes with the `for` token
            // between them, `impl B` just one.
            type(true);
            if (eat("for")) type(true);
            if (is_kw("where")) where_clause();
            item_body_assoc(ItemContext::Impl);
            finish(K::Impl, m);
        } else if (is_kw("extern") || (is_kw("unsafe") && is_kw_at(1, "extern"))) {
            if (is_kw("unsafe")) bump();
            // abi() takes the `extern` keyword itself, together with the string if there is one.
            abi();
            item_body_assoc(ItemContext::Extern);
            finish(K::ExternBlock, m);
        } else if (is_kw("macro_rules") && is_at(1, "!")) {
            bump();
            bump();
            ident();
            macro_rules_body();
            finish(K::MacroRules, m);
        } else if ((is_ident() || is_kw("crate") || is_kw("self") || is_kw("super") || is("::")) && macro_path_ahead()) {
            path(PathMode::Mod);
            expect("!");
            if (!at_delim()) expected("one of `(`, `[`, or `{`");
            bool braces = is("{");
            token_tree();
            // Noted before the group was consumed: a call in parentheses or brackets needs its
            // `;`, one in braces may have it.
            if (!braces) expect(";"); else eat(";");
            finish(K::MacroItem, m);
        } else {
            expected(ctx == ItemContext::Module ? "item" : "associated item");
        }
    }

    // `: Type = value;` of a constant or static.
    void typed_value(NodeKind kind, std::uint32_t m) {
        expect(":");
        type(true);
        // The value may be absent, as in a trait's `const N: usize;` or a foreign static.
        if (eat("=")) expr(0, None);
        expect(";");
        finish(kind, m);
    }

    // `struct`, `union` or `enum`, the name, its generics and where clause.
    void type_head() {
        bump();
        ident();
        if (is("<")) generics();
        if (is_kw("where")) where_clause();
    }

    bool macro_path_ahead() const {
        // Accepts any words between the `::`, keywords included. `a::b!` gives true, `a::b(`
        // false; nothing is consumed.
        std::size_t i = 0;
        if (is("::")) i = 1;
        while (true) {
            if (ahead(i).kind != TokenKind::Ident) return false;
            ++i;
            if (is_at(i, "!")) return true;
            if (!is_at(i, "::")) return false;
            ++i;
        }
    }

    // `{ inner attributes, members }` as a node of `kind`. `member` parses
    // one and is handed the tree's sizes before it, to print it in place.
    template <class Member>
    void braced_members(NodeKind kind, Member&& member) {
        auto m = mark();
        expect("{");
        inner_attrs();
        while (!is("}")) {
            if (at_eof()) expected("`}`");
            // The sizes are measured afresh before every member, so printing one member in place
            // cuts nothing that belongs to the ones before it.
            member(sizes());
        }
        bump();
        finish(kind, m);
    }

    // The body of a module, trait, impl or extern block; the members of a
    // top-level item are printed as they are parsed.
    template <class Member>
    void item_body(Member&& member) {
        // 1 for a top-level item, whose item() holds the single live guard; the bodies of items
        // nested in it see a larger number.
        const int body_depth = depth_;
        braced_members(K::ItemBody, [&](const TreeSizes& before) {
            // Set around each member and cleared again, so that fn_item() can tell a member
            // function of a top-level item from a free function at the top level.
            in_top_member_ = sink_ && body_depth == 1;
            member();
            in_top_member_ = false;
            print_member(before, body_depth);
        });
    }

    void item_body_module() {
        // item() opens its own DepthGuard, so members of a module are parsed at the same depth as
        // those item_body_assoc() guards by hand; fn_item() relies on this.
        item_body([&] { item(false); });
    }

    void item_body_assoc(ItemContext ctx) {
        item_body([&] {
            DepthGuard guard(*this);
            auto m = mark();
            outer_attrs();
            vis();
            // `default` here is the qualifier before an associated item; with `!` behind it, it is
            // the name of a macro being called.
            if (is_kw("default") && !is_at(1, "!")) bump();
            // Checked here because item_kind() would also accept a `struct` or `use`, which have
            // no place in these bodies.
            if (!assoc_item_ahead(ctx)) expected(ctx == ItemContext::Extern ? "foreign item" : "associated item");
            item_kind(m, false, ctx);
        });
    }

    // Traits and impls hold functions, constants, types and macro calls;
    // extern blocks hold functions, statics, types and macro calls.
    bool assoc_item_ahead(ItemContext ctx) const {
        if (fn_qualifiers_ahead()) return true;
        if (is_kw("type")) return true;
        if (ctx == ItemContext::Extern) {
            if (is_kw("static") || ((is_kw("unsafe") || is_kw("safe")) && is_kw_at(1, "static"))) return true;
        } else if (is_kw("const") && !is_at(1, "{")) {
            return true;
        }
        return macro_path_ahead();
    }

    void fn_item(std::uint32_t m, ItemContext ctx) {
        // The callers reach this after fn_qualifiers_ahead() has found a `fn`, so the loop ends
        // there. An `extern` on the way gets an Abi node, other qualifiers stay plain tokens.
        while (!is_kw("fn")) {
            if (is_kw("extern")) {
                abi();
            } else {
                bump();
            }
        }
        bump();
        ident();
        if (is("<")) generics();
        param_list(ctx);
        if (is("->")) ret_type();
        if (is_kw("where")) where_clause();
        // A `;` in place of the body is accepted in every context, also for a function outside a
        // trait or extern block.
        if (!eat(";")) {
            if (!is("{")) expected("`;` or `{`");
            // A member function of a top-level item (not one nested in it):
            // its statements stand two indents deep.
            block(in_top_member_ && depth_ == 2);
        }
        finish(K::Fn, m);
    }

    // `extern` with its optional ABI string.
    void abi() {
        auto m = mark();
        bump();
        // Without a string the Abi node holds just the `extern` token.
        if (cur().kind == TokenKind::Literal) bump();
        finish(K::Abi, m);
    }

    // `allow_plus` is false where a following `+` belongs to something outside, as in `Box<dyn
    // Fn() -> A + Send>`.
    void ret_type(bool allow_plus = true) {
        auto m = mark();
        bump();
        type(allow_plus);
        finish(K::RetType, m);
    }

    void param_list(ItemContext ctx) {
        bool first = true;
        delimited(K::ParamList, "(", ")", [&] {
            auto pm = mark();
            outer_attrs();
            // A receiver is accepted as the first parameter only; later on, `self` fails in
            // pattern() or at the missing type.
            if (first && self_param_ahead()) {
                self_param();
                finish(K::SelfParam, pm);
            } else if (is("...")) {
                bump();
                finish(K::Param, pm);
            } else {
                // `fn f(u32)` in an extern block is a type, `fn f(x: u32)` a named parameter; the
                // token after the name decides.
                if (ctx == ItemContext::Extern && is_ident() && !is_at(1, ":")) {
                    // Parameters of foreign functions may be bare types.
                    type(true);
                } else {
                    pattern(false);
                    expect(":");
                    if (is("...")) bump(); else type(true);
                }
                finish(K::Param, pm);
            }
            first = false;
        });
    }

    bool self_param_ahead() const {
        // Recognises `self`, `mut self`, `&self`, `&mut self` and `&'a mut self`. With `::` behind
        // it, `self` starts a path instead.
        std::size_t i = 0;
        if (is_at(0, "&")) {
            i = 1;
            if (ahead(i).kind == TokenKind::Lifetime) ++i;
            if (is_kw_at(i, "mut")) ++i;
            return is_kw_at(i, "self") && !is_at(i + 1, "::");
        }
        if (is_kw_at(0, "mut")) i = 1;
        return is_kw_at(i, "self") && !is_at(i + 1, "::");
    }

    void self_param() {
        bool by_ref = false;
        if (eat("&")) {
            by_ref = true;
            if (cur().kind == TokenKind::Lifetime) bump();
        }
        eat("mut");
        bump(); // self
        // An explicit type goes with a receiver taken by value, as in `self: Box<Self>`; after
        // `&self` a `:` is left over and reported by the caller.
        if (!by_ref && eat(":")) type(true);
    }

    void named_fields() {
        delimited(K::NamedFields, "{", "}", [&] {
            auto m = mark();
            outer_attrs();
            vis();
            ident();
            expect(":");
            type(true);
            finish(K::Field, m);
        });
    }

    void tuple_fields() {
        delimited(K::TupleFields, "(", ")", [&] {
            auto m = mark();
            outer_attrs();
            vis();
            type(true);
            finish(K::TupleField, m);
        });
    }

    void variants() {
        delimited(K::Variants, "{", "}", [&] {
            DepthGuard guard(*this);
            auto m = mark();
            outer_attrs();
            vis();
            ident();
            if (is("{")) named_fields();
            else if (is("(")) tuple_fields();
            // The discriminant comes after any fields. Its expression ends at the comma or brace,
            // since neither is an operator.
            if (eat("=")) expr(0, None);
            finish(K::Variant, m);
        });
    }

    void use_tree() {
        DepthGuard guard(*this);
        auto m = mark();
        // Path segments stay plain tokens of the UseTree, and a group adds a nested node.
        // `std::fmt::{self, Write}` gives `std`, `::`, `fmt`, `::` and a UseGroup with two UseTree
        // children.
        if (is("{") || (is("::") && is_at(1, "{"))) {
            eat("::");
            use_group();
        } else if (is("*") || (is("::") && is_at(1, "*"))) {
            eat("::");
            bump();
        } else {
            eat("::");
            while (true) {
                if (is_ident() || is_kw("crate") || is_kw("self") || is_kw("super") || is_kw("Self")) {
                    bump();
                } else {
                    expected("identifier");
                }
                if (!is("::")) break;
                bump();
                if (is("{")) {
                    use_group();
                    break;
                }
                if (is("*")) {
                    bump();
                    break;
                }
            }
            if (eat("as")) {
                if (is_kw("_")) bump(); else ident();
            }
        }
        finish(K::UseTree, m);
    }

    void use_group() {
        delimited(K::UseGroup, "{", "}", [&] { use_tree(); });
    }

    void macro_rules_body() {
        auto m = mark();
        if (!at_delim()) expected("one of `(`, `[`, or `{`");
        bool braces = is("{");
        // Remembered along with `braces`, because the opening token is gone once the rules have
        // been read.
        char close = braces ? '}' : is("(") ? ')' : ']';
        bump();
        while (!(cur().kind == TokenKind::Punct && cur().text.size() == 1 && cur().text[0] == close)) {
            auto rm = mark();
            if (!at_delim()) expected("macro matcher in `(`, `[` or `{`");
            token_tree();
            expect("=>");
            if (!at_delim()) expected("macro body in `(`, `[` or `{`");
            token_tree();
            finish(K::MacroRule, rm);
            // The `;` separates rules and may follow the last one. Where it is missing, the check
            // after the loop accepts nothing but the closer.
            if (!eat(";")) break;
        }
        if (!(cur().kind == TokenKind::Punct && cur().text.size() == 1 && cur().text[0] == close)) expected("`;`");
        bump();
        if (!braces) expect(";");
        finish(K::MacroArgs, m);
    }

    // ---- generics ---------------------------------------------------------

    void generics() {
        auto m = mark();
        expect("<");
        comma_separated(">", [&] {
            auto pm = mark();
            outer_attrs();
            if (cur().kind == TokenKind::Lifetime) {
                bump();
                if (eat(":")) lifetime_bounds();
            } else if (is_kw("const")) {
                bump();
                ident();
                expect(":");
                type(true);
                if (eat("=")) const_arg();
            } else {
                ident();
                if (eat(":")) {
                    // `T:` with no bounds after the colon is accepted; bounds() would demand at
                    // least one.
                    if (!is(",") && !is(">") && !is("=")) bounds(true);
                }
                if (eat("=")) type(true);
            }
            finish(K::GenericParam, pm);
        });
        // The closer may be glued to an equals sign: in `type A<T>= T;` the token is `>=`, of
        // which `>` is taken here and `=` left for the alias.
        expect_split('>');
        finish(K::Generics, m);
    }

    void lifetime_bounds() {
        auto m = mark();
        while (cur().kind == TokenKind::Lifetime) {
            bump();
            if (!eat("+")) break;
        }
        finish(K::Bounds, m);
    }

    void where_clause() {
        auto m = mark();
        bump(); // where
        // Stops at whatever can follow the clause: a body, a `;`, or the `=` of a type alias. This
        // also allows an empty clause and a trailing comma.
        while (!is("{") && !is(";") && !at_eof() && !is("=")) {
            auto pm = mark();
            if (cur().kind == TokenKind::Lifetime) {
                bump();
                expect(":");
                lifetime_bounds();
            } else {
                // `for<'a> &'a T: Trait` puts the lifetimes before the type, so they are read as a
                // separate child of the predicate.
                if (is_kw("for")) for_lifetimes();
                type(true);
                expect(":");
                if (!is(",") && !is("{") && !is(";")) bounds(true);
            }
            finish(K::WherePred, pm);
            if (!eat(",")) break;
        }
        finish(K::WhereClause, m);
    }

    void for_lifetimes() {
        auto m = mark();
        bump(); // for
        generics();
        finish(K::ForLifetimes, m);
    }

    bool bound_start() const {
        return cur().kind == TokenKind::Lifetime || is("?") || is("(") || is("::") || is("<") || is("~") ||
               is_kw("for") || is_kw("use") || is_kw("async") || is_kw("const") || is_ident() || is_kw("crate") ||
               is_kw("self") || is_kw("super") || is_kw("Self") || is_kw("dyn") || is_kw("unsafe") || is_kw("fn");
    }

    // At least one bound is required. With `allow_plus` false a single one is read and any `+` is
    // left: `&dyn A + B` ends its type after `A`.
    void bounds(bool allow_plus) {
        auto m = mark();
        while (true) {
            if (!bound_start()) expected("trait bound");
            bound();
            if (!allow_plus || !is("+")) break;
            bump();
            if (!bound_start()) break; // trailing `+`
        }
        finish(K::Bounds, m);
    }

    void bound() {
        DepthGuard guard(*this);
        auto m = mark();
        if (cur().kind == TokenKind::Lifetime) {
            bump();
        } else if (is_kw("use") && is_at(1, "<")) {
            bump();
            // A mark of its own, placed after `use`, so that the list in angle brackets becomes a
            // GenericArgs child of the UseBound.
            auto gm = mark();
            bump();
            comma_separated(">", [&] {
                if (cur().kind == TokenKind::Lifetime || is_ident() || is_kw("Self")) bump();
                else expected("lifetime or type parameter");
            });
            expect_split('>');
            finish(K::GenericArgs, gm);
            finish(K::UseBound, m);
            // The bound is already finished as a UseBound; falling through would wrap it in a
            // Bound as well.
            return;
        } else if (eat("(")) {
            bound_inner();
            expect(")");
        } else {
            bound_inner();
        }
        finish(K::Bound, m);
    }

    void bound_inner() {
        if (is("~")) {
            bump();
            expect("const");
        } else {
            eat("const");
        }
        eat("async");
        eat("?");
        if (is_kw("for")) for_lifetimes();
        path(PathMode::Type);
    }

    // ---- paths ------------------------------------------------------------

    enum class PathMode { Mod, Type, Expr };

    bool path_segment_start() const {
        return is_ident() || is_kw("crate") || is_kw("self") || is_kw("super") || is_kw("Self");
    }

    // The mode says where generic arguments may stand. Mod takes bare names. Type takes `Vec<u8>`
    // and `Fn(A) -> B`, kept inside the segment's node. Expr takes them after `::` alone, as in
    // `Vec::<u8>::new`, because `a < b` is a comparison there; they become children of the Path
    // beside the segments.
    void path(PathMode mode) {
        auto m = mark();
        if (is("<") || is("<<")) {
            qself();
        } else {
            eat("::");
            path_segment(mode);
        }
        // A `::` before `*`, or in Mod mode before `{`, is not consumed: what follows it is not a
        // segment.
        while (is("::") && !(mode == PathMode::Mod && is_at(1, "{")) && !is_at(1, "*")) {
            if (mode == PathMode::Expr && (is_at(1, "<") || is_at(1, "<<"))) {
                bump();
                generic_args();
                continue;
            }
            bump();
            path_segment(mode);
        }
        finish(K::Path, m);
    }

    void qself() {
        auto m = mark();
        // Split because two of these can open together: `<<A as B>::C as D>::E` begins with `<<`,
        // and the second `<` must be left for the inner type.
        expect_split('<');
        type(true);
        if (eat("as")) path(PathMode::Type);
        expect_split('>');
        finish(K::QSelf, m);
        // Only checked here, not consumed; path() continues from the `::` with the next segment.
        if (!is("::")) expected("`::`");
    }

    void path_segment(PathMode mode) {
        auto m = mark();
        if (!path_segment_start()) expected("identifier");
        bump();
        if (mode == PathMode::Type) {
            if (is("::") && (is_at(1, "<") || is_at(1, "<<"))) bump();
            if ((is("<") && !is_at(1, "=")) || is("<<")) {
                generic_args();
            } else if (is("(")) {
                fn_sugar();
            }
        }
        finish(K::PathSeg, m);
    }

    void fn_sugar() {
        auto m = mark();
        bump(); // (
        comma_separated(")", [&] { type(true); });
        expect(")");
        // No `+` in the result type: in `Fn(A) -> B + Send` the `Send` is a further bound next to
        // `Fn`, not part of what it returns.
        if (is("->")) ret_type(false);
        finish(K::FnSugar, m);
    }

    void generic_args() {
        DepthGuard guard(*this);
        auto m = mark();
        expect_split('<');
        // The closer may be glued to more text, so each token that can begin with it ends the
        // list. For `Vec<Vec<u8>>= x` the token is `>>=`: the inner list takes `>` and leaves
        // `>=`, the outer takes `>` and leaves `=`.
        while (!is(">") && !is(">>") && !is(">=") && !is(">>=")) {
            auto am = mark();
            if (cur().kind == TokenKind::Lifetime) {
                bump();
            } else if (is_ident() && (is_at(1, "=") || (is_at(1, ":") && !is_at(1, "::")))) {
                bump();
                if (eat("=")) type(true);
                else {
                    bump();
                    bounds(true);
                }
            } else if (is_ident() && is_at(1, "<") && assoc_generic_binding_ahead()) {
                bump();
                generic_args();
                if (eat("=")) type(true);
                else {
                    expect(":");
                    bounds(true);
                }
            } else if (cur().kind == TokenKind::Literal || is("-") || is("{") || is_kw("true") || is_kw("false")) {
                // A named constant, as in `Buf<SIZE>`, cannot be told from a type by its tokens
                // and goes to type() instead.
                const_arg();
            } else {
                type(true);
            }
            finish(K::GenericArg, am);
            if (!eat(",")) break;
        }
        expect_split('>');
        finish(K::GenericArgs, m);
    }

    // `Item<'a> = T` inside generic arguments (an associated type binding).
    bool assoc_generic_binding_ahead() const {
        // Starts at the `<` after the name and counts brackets. For `Item<'a> = T` the `>` is 3
        // tokens ahead, brings the depth to 0, and token 4 is the `=`. The scan gives up, with
        // false, after 63 tokens.
        int depth = 0;
        for (std::size_t i = 1; i < 64; ++i) {
            const Token& t = ahead(i);
            if (t.kind == TokenKind::Eof) return false;
            if (t.kind != TokenKind::Punct) continue;
            if (t.text == "<") ++depth;
            else if (t.text == ">") {
                if (--depth == 0) return is_at(i + 1, "=") || (is_at(i + 1, ":") && !is_at(i + 1, "::"));
            } else if (t.text == ">>") {
                depth -= 2;
                // `>>` closes two lists. In `Item<Vec<T>> = U` the depth goes from 2 to 0 and the
                // next token decides; in the `B<C>>` of `A<B<C>>` it goes from 1 to -1, so one `>`
                // belongs to the enclosing list and there is no binding.
                if (depth <= 0) return depth == 0 && (is_at(i + 1, "=") || is_at(i + 1, ":"));
            } else if (t.text == "(" || t.text == ")" || t.text == ";" || t.text == "{") {
                return false;
            }
        }
        return false;
    }

    void const_arg() {
        if (is("{")) {
            block();
        } else if (is("-")) {
            auto m = mark();
            bump();
            literal_expr();
            // A negative number becomes a Unary node around a Lit, the same shape unary() gives
            // it.
            finish(K::Unary, m);
        } else if (cur().kind == TokenKind::Literal || is_kw("true") || is_kw("false")) {
            literal_expr();
        } else {
            type(true);
        }
    }

    // ---- types ------------------------------------------------------------

    void type(bool allow_plus) {
        DepthGuard guard(*this);
        auto m = mark();
        if (is("(")) {
            bump();
            const ListShape shape = counted(")", [&] { type(true); });
            expect(")");
            // One type without a comma is just parenthesised; everything else, `()` included, is a
            // tuple.
            if (shape.items == 1 && !shape.trailing_comma) {
                finish(K::ParenType, m);
                if (allow_plus && is("+")) type_bounds_tail(m, allow_plus);
            } else {
                finish(K::TupleType, m);
            }
        } else if (is("!")) {
            bump();
            finish(K::NeverType, m);
        } else if (is_kw("_")) {
            bump();
            finish(K::InferType, m);
        } else if (is("[")) {
            bump();
            type(true);
            if (eat(";")) {
                expr(0, None);
                expect("]");
                finish(K::ArrayType, m);
            } else {
                expect("]");
                finish(K::SliceType, m);
            }
        } else if (is("&") || is("&&")) {
            ref_type(m);
        } else if (is("*")) {
            bump();
            if (!is_kw("const") && !is_kw("mut")) expected("`mut` or `const` keyword");
            bump();
            // No `+` after a pointer, reference or cast target, since it would not be clear what
            // it belongs to.
            type(false);
            finish(K::PtrType, m);
        } else if (is_kw("fn") || is_kw("unsafe") || is_kw("extern") || (is_kw("for") && fn_ptr_after_for())) {
            fn_ptr_type(m);
        } else if (is_kw("impl")) {
            bump();
            // Passes the caller's choice on, so `impl A + B` takes both bounds in a parameter but
            // just the first behind `&`.
            bounds(allow_plus);
            finish(K::ImplTraitType, m);
        } else if (is_kw("dyn")) {
            bump();
            bounds(allow_plus);
            finish(K::DynTraitType, m);
        } else if (path_segment_start() || is("::") || is("<") || is("<<")) {
            path(PathMode::Type);
            if (is("!") && !is_at(1, "=")) {
                bump();
                if (!at_delim()) expected("one of `(`, `[`, or `{`");
                token_tree();
                finish(K::MacroType, m);
            } else {
                finish(K::PathType, m);
                if (allow_plus && is("+")) type_bounds_tail(m, allow_plus);
            }
        } else {
            expected("type");
        }
    }

    // `Trait + Send` without `dyn` (the 2015 form) is not Rust 2021+; refuse it.
    void type_bounds_tail(std::uint32_t, bool) { fail_here("expected `dyn` before a trait object type with `+` bounds"); }

    bool fn_ptr_after_for() const {
        // Skips the `for<...>` list to see whether a function pointer follows. It looks at most 63
        // tokens ahead and consumes nothing.
        int depth = 0;
        for (std::size_t i = 1; i < 64; ++i) {
            const Token& t = ahead(i);
            if (t.kind == TokenKind::Punct && t.text == "<") ++depth;
            if (t.kind == TokenKind::Punct && t.text == ">") {
                if (--depth == 0) return is_kw_at(i + 1, "fn") || is_kw_at(i + 1, "unsafe") || is_kw_at(i + 1, "extern");
            }
            if (t.kind == TokenKind::Eof) return false;
        }
        return false;
    }

    void ref_type(std::uint32_t m) {
        if (is("&&")) {
            // `&&T` is a reference to a reference.
            eat_split('&');
            // Marked after the first `&` has been pushed, so the inner RefType holds the second
            // `&` and the type, and the outer one holds the first `&` and the inner node.
            auto inner = mark();
            bump();
            ref_rest();
            finish(K::RefType, inner);
            finish(K::RefType, m);
            return;
        }
        bump();
        ref_rest();
        finish(K::RefType, m);
    }

    void ref_rest() {
        if (cur().kind == TokenKind::Lifetime) bump();
        eat("mut");
        type(false);
    }

    void fn_ptr_type(std::uint32_t m) {
        if (is_kw("for")) for_lifetimes();
        eat("unsafe");
        if (is_kw("extern")) abi();
        expect("fn");
        delimited(K::ParamList, "(", ")", [&] {
            auto am = mark();
            outer_attrs();
            if (is("...")) {
                bump();
            } else {
                // Parameter names are optional in a function pointer type; `fn(x: u8)` and
                // `fn(u8)` are both read, and the name stays as tokens of the Param.
                if ((is_ident() || is_kw("_")) && is_at(1, ":") && !is_at(1, "::")) {
                    bump();
                    bump();
                }
                type(true);
            }
            finish(K::Param, am);
        });
        if (is("->")) ret_type(false);
        finish(K::FnPtrType, m);
    }

    // ---- patterns ---------------------------------------------------------

    // `top`: or-patterns with `|` are allowed (let, match arms, params of fn).
    void pattern(bool top) {
        DepthGuard guard(*this);
        auto m = mark();
        // An OrPat node is made when there is at least one `|`, even for `| A` with a single
        // alternative; a plain pattern gets no wrapper.
        bool leading = false;
        if (top && is("|")) {
            bump();
            leading = true;
        }
        pattern_no_top();
        if (top && is("|")) {
            while (eat("|")) pattern_no_top();
            finish(K::OrPat, m);
        } else if (leading) {
            finish(K::OrPat, m);
        }
    }

    bool range_pat_end_start() const {
        return cur().kind == TokenKind::Literal || is("-") || path_segment_start() || is("::") || is("<");
    }

    void pattern_no_top() {
        DepthGuard guard(*this);
        auto m = mark();
        if (is_kw("_")) {
            bump();
            finish(K::WildPat, m);
        } else if (is("..")) {
            bump();
            if (range_pat_end_start() && !is(",") ) {
                // `..5` is not a pattern; `..=5` is.
                fail_here("range-to patterns with `..` are not allowed; use `..=`");
            }
            finish(K::RestPat, m);
        } else if (is("..=")) {
            bump();
            range_pat_bound();
            finish(K::RangePat, m);
        } else if (is("&") || is("&&")) {
            if (is("&&")) {
                eat_split('&');
                auto inner = mark();
                bump();
                eat("mut");
                pattern_no_range();
                finish(K::RefPat, inner);
            } else {
                bump();
                eat("mut");
                pattern_no_range();
            }
            finish(K::RefPat, m);
        } else if (is("(")) {
            bump();
            bool rest_only = false;
            const ListShape shape = counted(")", [&] {
                // `(..)` has one item and no comma, yet it is a tuple pattern. The flag is
                // overwritten for each element, which does no harm because it is used when there
                // was just one.
                rest_only = is("..") && (is_at(1, ")") || is_at(1, ","));
                pattern(true);
            });
            expect(")");
            finish(shape.items == 1 && !shape.trailing_comma && !rest_only ? K::ParenPat : K::TuplePat, m);
        } else if (is("[")) {
            bump();
            comma_separated("]", [&] { pattern(true); });
            expect("]");
            finish(K::SlicePat, m);
        } else if (cur().kind == TokenKind::Literal || is("-") || is_kw("true") || is_kw("false")) {
            // Equal to `m`, as nothing has been pushed yet. The literal is finished as a LitPat
            // first, and range_pat_tail(m) then wraps it if a range follows: `1..=5` is a RangePat
            // of LitPat, `..=`, LitPat.
            auto lm = mark();
            if (is("-")) {
                bump();
                if (cur().kind != TokenKind::Literal) expected("literal");
            }
            bump();
            finish(K::LitPat, lm);
            range_pat_tail(m);
        } else if (is_kw("ref") || is_kw("mut") || (is_ident() && !is_at(1, "::") && !is_at(1, "(") && !is_at(1, "{") &&
                                                    !(is_at(1, "!") && !is_at(1, "=")) && !is_at(1, "..") && !is_at(1, "..=") && !is_at(1, "..."))) {
            eat("ref");
            eat("mut");
            ident();
            // What follows `@` is a full pattern without a bare `|`, as in `n @ 1..=5`.
            if (eat("@")) pattern_no_top();
            finish(K::IdentPat, m);
        } else if (path_segment_start() || is("::") || is("<") || is("<<")) {
            // Reached by names that the branch above passed over because of the next token:
            // `A::B`, `A(..)`, `A { .. }`, `m!(..)`, or a range such as `LOW..=HIGH`. A lone name
            // is taken as a binding, even if it names a constant.
            path(PathMode::Expr);
            if (is("!") && !is_at(1, "=")) {
                bump();
                token_tree();
                finish(K::MacroPat, m);
            } else if (is("(")) {
                bump();
                comma_separated(")", [&] { pattern(true); });
                expect(")");
                finish(K::TupleStructPat, m);
            } else if (is("{")) {
                struct_pat_fields();
                finish(K::StructPat, m);
            } else {
                finish(K::PathPat, m);
                range_pat_tail(m);
            }
        } else if (is_kw("box")) {
            bump();
            pattern_no_top();
            // A `box` pattern shares the RefPat kind; its first child token tells the two apart.
            finish(K::RefPat, m);
        } else {
            expected("pattern");
        }
    }

    void pattern_no_range() {
        // `&a..=b` needs parentheses in Rust; a plain sub-pattern is enough here.
        pattern_no_top();
    }

    void range_pat_bound() {
        auto m = mark();
        if (cur().kind == TokenKind::Literal || is("-")) {
            if (eat("-") && cur().kind != TokenKind::Literal) expected("literal");
            bump();
            finish(K::LitPat, m);
        } else {
            path(PathMode::Expr);
            finish(K::PathPat, m);
        }
    }

    // `m` must be the mark under the lower bound, already finished as a node, so that the range
    // takes it as first child. Without a range operator nothing changes.
    void range_pat_tail(std::uint32_t m) {
        if (is("..=") || is("...")) {
            bump();
            range_pat_bound();
            finish(K::RangePat, m);
        } else if (is("..")) {
            bump();
            // `5..` may leave its end open; after `..=` and `...` a bound is required.
            if (range_pat_end_start()) range_pat_bound();
            finish(K::RangePat, m);
        }
    }

    // `{ name: value, shorthand, ..rest }` of a struct pattern or literal:
    // `value` parses what follows `name:`, `shorthand` a field without one,
    // and `rest`, after `..`, finishes the last member from `mark`.
    template <class Value, class Shorthand, class Rest>
    void struct_fields(NodeKind field, Value&& value, Shorthand&& shorthand, Rest&& rest) {
        auto m = mark();
        expect("{");
        while (!is("}")) {
            auto fm = mark();
            outer_attrs();
            if (is("..")) {
                bump();
                rest(fm);
                // Nothing may follow the rest, not even a comma, so the closing brace is expected
                // straight after it.
                break;
            }
            // A number may stand for the field name, as in `Pair { 0: a, 1: b }`.
            if ((is_ident() || cur().literal == LiteralKind::Integer) && is_at(1, ":")) {
                bump();
                bump();
                value();
            } else {
                shorthand();
            }
            finish(field, fm);
            if (!eat(",")) break;
        }
        expect("}");
        finish(K::Args, m);
    }

    void struct_pat_fields() {
        struct_fields(
            K::FieldPat, [&] { pattern(true); },
            [&] {
                eat("box");
                eat("ref");
                eat("mut");
                ident();
            },
            [&](std::uint32_t m) { finish(K::RestPat, m); });
    }

    // ---- blocks and statements ---------------------------------------------

    // `print_statements`: each statement is printed `levels` indents deep as
    // soon as it is parsed (see print_part), and so are those of the body of
    // a `for` statement among them, one indent deeper: a loop over a model's
    // fields holds a statement per field.
    void block(bool print_statements = false, int levels = 2) {
        DepthGuard guard(*this);
        braced_members(K::Block, [&](const TreeSizes& before) {
            // Set just before the statement so that for_expr() finds it. A `for` body stands one
            // indent deeper than the statement: at levels = 2 it gets 3, and a `for` directly
            // inside that body gets 4.
            for_body_levels_ = print_statements && is_kw("for") ? levels + 1 : 0;
            statement();
            for_body_levels_ = 0;
            // Empty statements (a lone `;`) stay nodes. `print_statements` starts from
            // `in_top_member_`, which is set only when there is a sink, so print_part() has one to
            // call.
            if (print_statements && tree_.node(stack_.back().index()).kind != K::Empty) print_part(before, levels);
        });
    }

    // The indents of the body of the `for` statement about to be parsed, when
    // its statements are printed as they are parsed; else 0.
    int for_body_levels_ = 0;

    void statement() {
        auto m = mark();
        if (is(";")) {
            bump();
            finish(K::Empty, m);
            return;
        }
        bool attrs = outer_attrs();
        // Asked after the attributes, which can stand before items, `let` and expressions alike;
        // they end up as children of whichever node is made.
        if (item_ahead()) {
            vis();
            item_kind(m, true, ItemContext::Module);
            finish(K::ItemStmt, m);
            return;
        }
        if (is_kw("let")) {
            bump();
            pattern(true);
            if (eat(":")) type(true);
            bool has_else = false;
            if (eat("=")) {
                expr(0, None);
                if (is_kw("else")) {
                    bump();
                    // The diverging block of `let Some(x) = v else { return };`. The expression
                    // before it ends by itself, because `else` is not an operator.
                    block();
                    has_else = true;
                }
            }
            expect(";");
            finish(has_else ? K::LetElse : K::Let, m);
            return;
        }
        if (attrs && is("}")) expected("statement after outer attribute");
        bool block_like = false;
        expr_stmt(block_like);
        if (is(";")) {
            bump();
        } else if (!is("}") && !block_like) {
            // Without a `;` an expression must either be the last of the block or be block-like.
            expected("`;`");
        }
        finish(K::ExprStmt, m);
    }

    bool block_like_ahead() const {
        if (is("{")) return true;
        // A label. Loops and plain blocks can carry one, and primary() rejects anything else
        // behind it.
        if (cur().kind == TokenKind::Lifetime && is_at(1, ":")) return true;
        if (is_kw("if") || is_kw("match") || is_kw("loop") || is_kw("while") || is_kw("for")) return true;
        if (is_kw("unsafe") && is_at(1, "{")) return true;
        if (is_kw("const") && is_at(1, "{")) return true;
        return false;
    }

    // An expression statement. A block-like one (`if`, `match`, a block...)
    // ends the statement without `;` unless a method call or `?` continues it.
    void expr_stmt(bool& block_like) {
        if (block_like_ahead()) {
            auto m = mark();
            primary(None);
            // An operator after the block begins a new statement: in `if a { } *p = 1;` the `*` is
            // a dereference, not a multiplication. That is why primary() is called rather than
            // expr(), which would go on to look for operators.
            if (!is(".") && !is("?")) {
                block_like = true;
                return;
            }
            postfix_tail(m, None);
            binary_tail(m, 0, None);
            return;
        }
        auto m = mark();
        expr(0, None);
        // A statement macro with braces needs no `;`.
        const Node& last = tree_.node(stack_.back().index());
        if (last.kind == K::MacroCall && stack_.size() == m + 1) {
            // The last child of a MacroCall is its token tree, whose first token is the opening
            // delimiter; `m! { ... }` may therefore stand without `;`, while `m!(...)` may not.
            auto kids = tree_.children_of(stack_.back().index());
            Child tt = kids[kids.size() - 1];
            if (!tt.is_token() && !tree_.children_of(tt.index()).empty()) {
                Child open = tree_.children_of(tt.index())[0];
                if (open.is_token() && tree_.token(open).text == "{") block_like = true;
            }
        }
    }

    // ---- expressions ------------------------------------------------------

    enum Prec : int {
        P_Assign = 1,
        P_Range = 2,
        P_Or = 3,
        P_And = 4,
        P_Compare = 5,
        P_BitOr = 6,
        P_BitXor = 7,
        P_BitAnd = 8,
        P_Shift = 9,
        P_Sum = 10,
        P_Product = 11,
        P_Cast = 12,
        P_Unary = 13,
    };

    // A higher number binds tighter, and -1 means that the token does not continue an expression,
    // which is how expressions end at `)`, `,`, `;` or `=>`. `as` is the one operator spelled as a
    // word.
    int binary_prec(const Token& t) const {
        if (t.kind == TokenKind::Ident) return t.text == "as" ? P_Cast : -1;
        if (t.kind != TokenKind::Punct) return -1;
        std::string_view s = t.text;
        if (s == "=" || s == "+=" || s == "-=" || s == "*=" || s == "/=" || s == "%=" || s == "^=" || s == "&=" ||
            s == "|=" || s == "<<=" || s == ">>=")
            return P_Assign;
        if (s == ".." || s == "..=") return P_Range;
        if (s == "||") return P_Or;
        if (s == "&&") return P_And;
        if (s == "==" || s == "!=" || s == "<" || s == ">" || s == "<=" || s == ">=") return P_Compare;
        if (s == "|") return P_BitOr;
        if (s == "^") return P_BitXor;
        if (s == "&") return P_BitAnd;
        if (s == "<<" || s == ">>") return P_Shift;
        if (s == "+" || s == "-") return P_Sum;
        if (s == "*" || s == "/" || s == "%") return P_Product;
        return -1;
    }

    // Tells whether an optional operand follows `return`, `break` or `..`. Words that are not
    // reserved count as names; of the reserved ones, those listed can begin an expression.
    bool expr_start() const {
        const Token& t = cur();
        if (t.kind == TokenKind::Literal || t.kind == TokenKind::Lifetime) return true;
        if (t.kind == TokenKind::Ident) {
            std::string_view w = t.text;
            if (!is_reserved_keyword(w)) return true;
            return w == "self" || w == "Self" || w == "super" || w == "crate" || w == "true" || w == "false" ||
                   w == "if" || w == "match" || w == "loop" || w == "while" || w == "for" || w == "unsafe" ||
                   w == "async" || w == "move" || w == "return" || w == "break" || w == "continue" || w == "let" ||
                   w == "const" || w == "static";
        }
        if (t.kind != TokenKind::Punct) return false;
        std::string_view s = t.text;
        return s == "(" || s == "[" || s == "{" || s == "-" || s == "!" || s == "*" || s == "&" || s == "&&" ||
               s == "|" || s == "||" || s == ".." || s == "..=" || s == "::" || s == "<" || s == "<<" || s == "#";
    }

    // Reads one expression whose operators all have at least `min_prec`. For `a + b * c`, `+` (10)
    // reads its right side with 11, which `*` (11) meets, giving a + (b * c). For `a - b - c` the
    // right side is also read with 11, the second `-` (10) ends it, and the result is (a - b) - c.
    void expr(int min_prec, unsigned r) {
        DepthGuard guard(*this);
        auto m = mark();
        if (is("..") || is("..=")) {
            // A range without a start.
            bump();
            if (expr_start() && !(is("{") && (r & NoStruct))) expr(P_Range + 1, r);
            finish(K::Range, m);
            // The open range can itself be a left operand, so the search for operators goes on
            // from the same mark.
            binary_tail(m, min_prec, r);
            return;
        }
        unary(r);
        binary_tail(m, min_prec, r);
    }

    // The left operand must be the one entry above `m`. Each round adds an operator and a right
    // operand and folds all three into a node, which is the left operand of the next round.
    void binary_tail(std::uint32_t m, int min_prec, unsigned r) {
        while (true) {
            int prec = binary_prec(cur());
            if (prec < 0 || prec < min_prec) return;
            if (prec == P_Cast) {
                bump();
                // In `x as u8 + 1` the `+` is an addition, so the type must not take it as a
                // bound.
                type(false);
                finish(K::Cast, m);
                continue;
            }
            if (prec == P_Assign) {
                bump();
                expr(P_Assign, r); // right associative
                finish(K::Assign, m);
                continue;
            }
            if (prec == P_Range) {
                bump();
                // The end may be missing, and under NoStruct a `{` does not begin it: in `for i in
                // 0.. {` the brace opens the loop body. An end is read one level above ranges, so
                // it cannot itself be an unparenthesised range.
                if (expr_start() && !(is("{") && (r & NoStruct))) expr(P_Range + 1, r);
                finish(K::Range, m);
                continue;
            }
            // Binary operators are left associative; comparisons do not chain.
            bump();
            // `let` chains only through `&&`.
            expr(prec + 1, prec == P_And ? r : (r & NoStruct));
            finish(K::Binary, m);
            // Refuses `a < b < c` as well as mixtures such as `a == b < c`, since all comparisons
            // share one precedence.
            if (prec == P_Compare && binary_prec(cur()) == P_Compare) {
                fail_here("comparison operators cannot be chained; use parentheses");
            }
        }
    }

    // Prefix operators apply to the operand with its suffixes but not to binary operators after
    // it: `-a.b() * c` is (-(a.b())) * c, because postfix_tail() runs at the innermost call and
    // binary_tail() in expr() outside.
    void unary(unsigned r) {
        DepthGuard guard(*this);
        auto m = mark();
        if (is("#")) {
            // Attributes on an expression.
            outer_attrs();
            unary(r);
            finish(K::AttrExpr, m);
            return;
        }
        if (is("-") || is("!") || is("*")) {
            bump();
            unary(r);
            finish(K::Unary, m);
            return;
        }
        if (is("&&")) {
            eat_split('&');
            // As in ref_type(): `&&x` is split, and the second `&` with its operand forms the
            // inner RefExpr.
            auto inner = mark();
            bump();
            ref_tail(r);
            finish(K::RefExpr, inner);
            finish(K::RefExpr, m);
            return;
        }
        if (is("&")) {
            bump();
            ref_tail(r);
            finish(K::RefExpr, m);
            return;
        }
        primary(r);
        postfix_tail(m, r);
    }

    void ref_tail(unsigned r) {
        // `raw` counts as a keyword just before `const` or `mut`, so `&raw` still borrows a
        // variable of that name.
        if (is_kw("raw") && (is_kw_at(1, "const") || is_kw_at(1, "mut"))) {
            bump();
            bump();
        } else {
            eat("mut");
        }
        unary(r);
    }

    // Each suffix wraps everything so far, from `m` on. `a.b(c)?` first becomes a MethodCall and
    // then a Try around it.
    void postfix_tail(std::uint32_t m, unsigned r) {
        (void)r;
        while (true) {
            if (is("?")) {
                bump();
                finish(K::Try, m);
            } else if (is(".")) {
                bump();
                if (is_kw("await")) {
                    bump();
                    finish(K::Await, m);
                } else if (cur().literal == LiteralKind::Integer) {
                    bump();
                    finish(K::FieldExpr, m);
                } else {
                    if (!is_ident() && !is_kw("self") && !is_kw("Self") && !is_kw("super") && !is_kw("crate")) {
                        expected("identifier");
                    }
                    if (!is_ident()) expected("identifier");
                    bump();
                    if (is("::")) {
                        bump();
                        generic_args();
                        // Generic arguments after a method name must lead to a call; `a.b::<T>`
                        // alone is an error.
                        if (!is("(")) expected("`(`");
                    }
                    if (is("(")) {
                        call_args();
                        finish(K::MethodCall, m);
                    } else {
                        finish(K::FieldExpr, m);
                    }
                }
            } else if (is("(")) {
                call_args();
                finish(K::Call, m);
            } else if (is("[")) {
                bump();
                expr(0, None);
                expect("]");
                finish(K::Index, m);
            } else {
                return;
            }
        }
    }

    void call_args() {
        // Restrictions are lifted inside the parentheses, so `if f(S { a: 1 }) {` is read as a
        // call with a struct literal.
        delimited(K::Args, "(", ")", [&] { expr(0, None); });
    }

    void literal_expr() {
        auto m = mark();
        bump();
        finish(K::Lit, m);
    }

    void primary(unsigned r) {
        DepthGuard guard(*this);
        auto m = mark();
        const Token& t = cur();
        if (t.kind == TokenKind::Literal) {
            literal_expr();
            return;
        }
        if (t.kind == TokenKind::Lifetime) {
            auto lm = mark();
            bump();
            expect(":");
            finish(K::Label, lm);
            if (is_kw("loop")) loop_expr(m);
            else if (is_kw("while")) while_expr(m);
            else if (is_kw("for")) for_expr(m);
            else if (is("{")) {
                block();
                finish(K::BlockExpr, m);
            } else {
                expected("`loop`, `while`, `for` or a block after a label");
            }
            return;
        }
        if (is("(")) {
            bump();
            const ListShape shape = counted(")", [&] { expr(0, None); });
            expect(")");
            // `(x)` is a parenthesised expression, `(x,)` and `()` are tuples.
            finish(shape.items == 1 && !shape.trailing_comma ? K::ParenExpr : K::TupleExpr, m);
            return;
        }
        if (is("[")) {
            bump();
            if (is("]")) {
                bump();
                finish(K::ArrayExpr, m);
                return;
            }
            expr(0, None);
            // The first element has to be read before `[x; n]` and `[x, y]` can be told apart.
            if (eat(";")) {
                expr(0, None);
                expect("]");
                finish(K::RepeatExpr, m);
                return;
            }
            while (eat(",")) {
                if (is("]")) break;
                expr(0, None);
            }
            expect("]");
            finish(K::ArrayExpr, m);
            return;
        }
        if (is("{")) {
            block();
            finish(K::BlockExpr, m);
            return;
        }
        // Comes before the keyword branches because a closure may begin with `move`, `async` or
        // `static`. `async move {` is a block and falls through; `async move |x|` is a closure.
        if (is("|") || is("||") || is_kw("move") || (is_kw("async") && (is_at(1, "|") || is_at(1, "||") || (is_kw_at(1, "move") && !is_at(2, "{")))) ||
            (is_kw("static") && (is_at(1, "|") || is_at(1, "||") || is_kw_at(1, "move")))) {
            closure(r);
            return;
        }
        if (t.kind == TokenKind::Ident) {
            // A copy of the view, used after bump() below. `t` itself must not be, because its
            // token is dropped from the buffer by then.
            std::string_view w = t.text;
            if (w == "if") return if_expr(m);
            if (w == "match") return match_expr(m);
            if (w == "loop") return loop_expr(m);
            if (w == "while") return while_expr(m);
            if (w == "for") return for_expr(m);
            if ((w == "unsafe" || w == "const") && is_at(1, "{")) {
                bump();
                block();
                finish(K::BlockExpr, m);
                return;
            }
            if (w == "async" && (is_at(1, "{") || (is_kw_at(1, "move") && is_at(2, "{")))) {
                bump();
                eat("move");
                block();
                finish(K::BlockExpr, m);
                return;
            }
            if (w == "return" || w == "break" || w == "continue") {
                bump();
                if (w != "return" && cur().kind == TokenKind::Lifetime) bump();
                // Under NoStruct a `{` belongs to the construct outside, not to the operand. `let`
                // is not passed on, since the operand is no longer part of a condition.
                if (w != "continue" && expr_start() && !(is("{") && (r & NoStruct))) expr(0, r & NoStruct);
                finish(w == "return" ? K::Return : w == "break" ? K::Break : K::Continue, m);
                return;
            }
            if (w == "let") {
                // Conditions set the flag, and it survives `&&` but not `||` or other operators,
                // so `if let A = x && let B = y {` is accepted and a `let` after `||` is refused.
                if (!(r & AllowLet)) fail_here("expected expression, found `let` statement");
                bump();
                pattern(true);
                expect("=");
                // The scrutinee binds tighter than `&&` and `||`.
                expr(P_Compare, (r & NoStruct) | AllowLet);
                finish(K::LetCond, m);
                return;
            }
            if (w == "_") {
                bump();
                finish(K::Underscore, m);
                return;
            }
            if (w == "true" || w == "false") {
                literal_expr();
                return;
            }
        }
        if (path_segment_start() || is("::") || is("<") || is("<<")) {
            path(PathMode::Expr);
            if (is("!") && !is_at(1, "=")) {
                bump();
                if (!at_delim()) expected("one of `(`, `[`, or `{`");
                macro_args();
                finish(K::MacroCall, m);
                return;
            }
            // Under NoStruct the path ends here and the brace is left to the caller: in `match x
            // {` it opens the arms.
            if (is("{") && !(r & NoStruct)) {
                struct_lit_body();
                finish(K::StructLit, m);
                return;
            }
            finish(K::PathExpr, m);
            return;
        }
        expected("expression");
    }

    // Macro arguments stay a token tree; the printer decides how to lay them out.
    void macro_args() { token_tree(); }

    void struct_lit_body() {
        struct_fields(
            K::FieldInit, [&] { expr(0, None); }, [&] { ident(); },
            [&](std::uint32_t m) {
                // `..base` names the value that supplies the other fields; `..` alone before the
                // brace is accepted too.
                if (!is("}")) expr(0, None);
                finish(K::StructBase, m);
            });
    }

    void closure(unsigned r) {
        auto m = mark();
        eat("static");
        eat("async");
        eat("move");
        auto pm = mark();
        // The lexer glues the two bars of an empty parameter list into one token.
        if (is("||")) {
            bump();
        } else {
            expect("|");
            while (!is("|")) {
                auto am = mark();
                outer_attrs();
                // No top-level alternatives here: a `|` after the pattern closes the parameter
                // list.
                pattern_no_top();
                if (eat(":")) type(false);
                finish(K::Param, am);
                if (!eat(",")) break;
            }
            expect("|");
        }
        finish(K::ClosureParams, pm);
        if (is("->")) {
            ret_type();
            // After an explicit result type the body has to be a block; without one, any
            // expression will do.
            if (!is("{")) expected("`{`");
            block();
            // block() has just pushed one entry, so mark() - 1 covers exactly that entry: with 6
            // on the stack, the node is made from index 5. The body then looks like any other
            // block expression.
            finish(K::BlockExpr, mark() - 1);
        } else {
            expr(0, r & NoStruct);
        }
        finish(K::Closure, m);
    }

    // NoStruct keeps the `{` for the body, AllowLet admits `if let` and `while let`.
    void condition() { expr(0, NoStruct | AllowLet); }

    void if_expr(std::uint32_t m) {
        bump(); // if
        condition();
        block();
        if (is_kw("else")) {
            bump();
            if (is_kw("if")) {
                // An `else if` becomes an If node of its own, the last child of the outer one; a
                // plain `else` ends in a Block instead.
                auto em = mark();
                if_expr(em);
            } else {
                block();
            }
        }
        finish(K::If, m);
    }

    void match_expr(std::uint32_t m) {
        bump();
        expr(0, NoStruct);
        auto am = mark();
        expect("{");
        inner_attrs();
        while (!is("}")) {
            DepthGuard guard(*this);
            auto arm = mark();
            outer_attrs();
            pattern(true);
            if (is_kw("if")) {
                auto gm = mark();
                bump();
                expr(0, None);
                finish(K::Guard, gm);
            }
            expect("=>");
            // As for statements: a block-like body ends the arm unless a
            // method call or `?` continues it.
            bool plain_block = false;
            if (block_like_ahead()) {
                auto bm = mark();
                primary(None);
                if (is(".") || is("?")) {
                    postfix_tail(bm, None);
                    binary_tail(bm, 0, None);
                } else {
                    plain_block = true;
                }
            } else {
                expr(0, None);
            }
            bool comma = eat(",");
            finish(K::MatchArm, arm);
            // The comma may be left out after a block-like body and after the last arm: `A => { }
            // B => 1` passes, `A => 1 B => 2` does not.
            if (!comma && !plain_block && !is("}")) expected("`,`");
        }
        bump();
        finish(K::MatchArms, am);
        finish(K::Match, m);
    }

    void loop_expr(std::uint32_t m) {
        bump();
        block();
        finish(K::Loop, m);
    }

    void while_expr(std::uint32_t m) {
        bump();
        condition();
        block();
        finish(K::While, m);
    }

    void for_expr(std::uint32_t m) {
        // Taken and cleared at once, so that a loop inside the iterated expression or the body
        // does not inherit it. At 0 the body is kept as nodes.
        const int body_levels = std::exchange(for_body_levels_, 0);
        bump();
        pattern(true);
        expect("in");
        expr(0, NoStruct);
        block(body_levels > 0, body_levels);
        finish(K::For, m);
    }
};

}  // namespace

namespace {

// Lexes the whole text once, keeping only the open delimiters: its first
// lexical error, else its first unbalanced delimiter, else the number of its
// tokens. Parsing then reads the tokens again as it goes.
std::expected<std::size_t, ParseError> check_text(std::string_view source) {
    // This pass goes first so that the parser can count on matched delimiters and readable tokens,
    // and so that lexical errors anywhere take precedence over syntax errors.
    TokenReader reader(source);
    std::vector<Token> open;
    std::optional<ParseError> unbalanced;
    std::size_t count = 0;
    const auto fail_at = [&](const Token& t, std::string what) {
        // Keeps the first problem only; what follows a mismatch is mostly a consequence of it.
        if (!unbalanced) unbalanced = ParseError{t.line, t.column, std::move(what)};
    };
    while (true) {
        auto next = reader.next();
        if (!next) return std::unexpected(std::move(next.error()));
        const Token& t = *next;
        ++count;
        if (t.kind == TokenKind::Eof) break;
        // After an unbalanced delimiter the matching stops, but the lexing goes on, because a
        // lexical error further down is reported in its place.
        if (t.kind != TokenKind::Punct || unbalanced) continue;
        if (t.text == "(" || t.text == "[" || t.text == "{") {
            open.push_back(t);
        } else if (t.text == ")" || t.text == "]" || t.text == "}") {
            if (open.empty()) {
                fail_at(t, fmt::format("unexpected closing delimiter: `{}`", t.text));
                continue;
            }
            const Token& o = open.back();
            char want = o.text[0] == '(' ? ')' : o.text[0] == '[' ? ']' : '}';
            if (t.text[0] != want) {
                fail_at(t, fmt::format("mismatched closing delimiter: `{}` (the `{}` on line {}, column {} is not closed)",
                                       t.text, o.text, o.line, o.column));
                continue;
            }
            open.pop_back();
        }
    }
    // Names the innermost open delimiter: for `fn f() { (` that is the `(`, not the `{`.
    if (!unbalanced && !open.empty()) fail_at(open.back(), fmt::format("unclosed delimiter `{}`", open.back().text));
    if (unbalanced) return std::unexpected(std::move(*unbalanced));
    // The closing Eof is included in the count.
    return count;
}

}  // namespace

std::expected<SyntaxTree, ParseError> parse_file(std::string source) {
    SyntaxTree tree;
    // The text is put on the heap because the tokens hold views into it; moving the tree moves the
    // pointer and leaves the characters where they are.
    tree.source = std::make_unique<const std::string>(std::move(source));
    auto count = check_text(*tree.source);
    if (!count) return std::unexpected(count.error());
    // The parser splits a few glued operators (`>>` closing two generic
    // lists) into two tokens; room for them spares a reallocation that would
    // double the largest array at the peak.
    tree.tokens.reserve(*count + *count / 8 + 16);
    // Sizes are estimates, not limits. For 800 tokens, 800 + 100 + 16 = 916 tokens, 800 nodes and
    // 1600 children are reserved.
    tree.nodes.reserve(*count);
    tree.children.reserve(*count * 2);
    try {
        Parser parser(TokenStream(*tree.source), tree);
        parser.parse();
    } catch (const Failure& failure) {
        // The half-built tree is dropped; the caller gets either a whole tree or an error.
        return std::unexpected(failure.error);
    }
    return tree;
}

// Returns nullopt on success. Lexical and delimiter errors come before the first call to the sink,
// but on a later syntax error the sink has already received the parts in front of it. `source`
// must stay alive during the call, as this tree does not own a text.
std::optional<ParseError> parse_items(std::string_view source, ItemSink& sink) {
    if (auto checked = check_text(source); !checked) return std::move(checked.error());
    SyntaxTree tree;
    try {
        Parser parser(TokenStream(source), tree, &sink);
        parser.parse_items();
    } catch (const Failure& failure) {
        return failure.error;
    }
    return std::nullopt;
}

// `tokens` are the arguments without the surrounding delimiters and without an Eof. nullopt means
// that they do not read as expressions; the reason is dropped. The tree's views still point into
// the text the tokens came from, which must outlive it.
std::optional<SyntaxTree> parse_macro_args(std::vector<Token> tokens, bool brackets) {
    SyntaxTree tree;
    Token eof;
    eof.kind = TokenKind::Eof;
    if (!tokens.empty()) {
        eof.line = tokens.back().line;
        eof.column = tokens.back().column;
    }
    // Gives TokenStream the closing token it depends on, also when there are no arguments. It
    // takes the last token's position so that it has a place in the text.
    tokens.push_back(eof);
    try {
        Parser parser(TokenStream(std::move(tokens)), tree);
        parser.parse_expr_list(brackets);
    } catch (const Failure&) {
        return std::nullopt;
    }
    return tree;
}

std::string_view node_kind_name(NodeKind kind) {
    // Built from the same macro list that names the node kinds, in list order; the lookup below
    // needs the enum values to follow that order from 0.
    static constexpr std::string_view names[] = {
#define BRINTDB_RUST_NODE_NAME(name) #name,
        BRINTDB_RUST_NODE_KINDS(BRINTDB_RUST_NODE_NAME)
#undef BRINTDB_RUST_NODE_NAME
    };
    return names[static_cast<std::size_t>(kind)];
}

std::string SyntaxTree::dump() const { return dump(root); }

// Writes `(Kind child child ...)`, with tokens as their text. `x + 1` comes out as `(Binary
// (PathExpr (Path (PathSeg x))) + (Lit 1))`. Spacing and positions are not shown.
std::string SyntaxTree::dump(std::uint32_t id) const {
    std::string out = "(";
    out += node_kind_name(nodes[id].kind);
    for (Child c : children_of(id)) {
        out += ' ';
        if (c.is_token()) out += token(c).text;
        else if (nodes[c.index()].kind == NodeKind::Printed) out += "(Printed)";
        else out += dump(c.index());
    }
    out += ')';
    return out;
}

}  // namespace brintdb::codegen::rust_syntax
