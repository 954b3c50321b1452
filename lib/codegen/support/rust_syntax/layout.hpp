#pragma once

// A small document algebra for line breaking (groups that print flat when they
// fit the line, and break every soft line otherwise), laid out in one pass.

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::rust_syntax {

using DocId = std::uint32_t;

class Layout;

// Makes the document of a deferred part when the layout reaches it.
class Expander {
public:
    virtual DocId expand(Layout& layout, std::uint32_t key) = 0;

protected:
    ~Expander() = default;
};

class Layout {
public:
    static constexpr int line_width = 100;
    static constexpr int indent_width = 4;

    Layout();
    // Forgets every document made since construction, keeping the memory
    // unless the documents were unusually many.
    void clear();

    DocId text(std::string_view s);         // s must outlive the layout
    DocId owned(std::string s);
    DocId space();                          // one blank, dropped at a line end
    DocId line();                           // a blank when flat, a line break otherwise
    DocId softline();                       // nothing when flat, a line break otherwise
    DocId hardline();                       // always a line break; breaks enclosing groups
    DocId blankline();                      // an empty line, then a line break
    DocId if_break(std::string_view broken);   // `broken` only when the group breaks
    DocId concat(const std::vector<DocId>& parts);
    DocId concat(std::initializer_list<DocId> parts);
    // A `tight` group is assumed flat when it follows the text being measured:
    // generic arguments should break only after the lists around them.
    DocId group(DocId inner, bool tight = false);
    // `fallback` flat when it fits; else `hugged` when its first line fits
    // (it holds a hard line, such as a closure's block as the last call
    // argument, kept on the line of the call); else `fallback` broken.
    DocId choice(DocId hugged, DocId fallback);
    DocId nest(DocId inner);
    DocId empty();
    // A part made only when the layout needs it (`expander.expand(key)`):
    // rendered, or measured by a decision before it, then forgotten, so a
    // long run of statements or list items is never laid out whole. `hard`
    // must be whether its document holds a hard line.
    DocId deferred(Expander& expander, std::uint32_t key, bool hard = true);

    // How many documents there are, and forgetting those made since.
    struct Mark {
        std::size_t nodes, kids, strings, expanders;
    };
    Mark mark() const { return {nodes_.size(), kids_.size(), strings_.size(), expanders_.size()}; }
    void release(const Mark& m);

    bool has_hardline(DocId d) const { return nodes_[d].hard; }

    std::string render(DocId root);
    // Appends the text of `root`, laid out as if it began `indent` columns
    // in, after a line break at that indent: the lines after its first carry
    // the indent, the first does not.
    void render(DocId root, std::string& out, int indent = 0);

private:
    enum class Kind : std::uint8_t {
        Text, Space, Line, SoftLine, HardLine, BlankLine, IfBreak, Concat, Group, Nest, Choice, Deferred
    };
    struct Node {
        Kind kind = Kind::Text;
        bool hard = false;       // contains a hard line break
        bool multiline = false;  // text spans lines
        bool tight = false;
        std::uint32_t a = 0, b = 0;
        std::uint32_t width = 0;
        std::string_view text;
    };
    std::vector<Node> nodes_;
    std::vector<DocId> kids_;
    std::deque<std::string> strings_;
    std::vector<Expander*> expanders_;

    DocId add(Node n);
    // On the render stack: the deferred part above it is done; forget it.
    static constexpr DocId forget = ~DocId{0};
    // The breaks and blanks are the same everywhere; made once.
    std::size_t prebuilt_ = 0;
    DocId space_ = 0, line_ = 0, softline_ = 0, hardline_ = 0, blankline_ = 0, comma_if_break_ = 0;
    struct Cmd {
        int indent;
        bool flat;
        DocId doc;
    };
    bool fits(DocId doc, int width, const std::vector<Cmd>& rest);
    bool fits_walk(DocId doc, int width, const std::vector<Cmd>& rest);
    mutable std::vector<std::pair<DocId, bool>> fits_scratch_;
};

}  // namespace brintdb::codegen::rust_syntax
