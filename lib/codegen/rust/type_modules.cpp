/*
 * Rewrites a piece of Rust source by parsing it, cutting chosen top-level items out by byte offset
 * and wrapping them in a module that is glob-imported back. `nest` does the work for both public
 * functions: `moves` picks the items, `nested` turns each into a span with insertion points, and
 * `Offsets` maps syntax nodes to positions in the tree's source. Text is copied by span, not
 * printed from the tree, so the formatting inside an item survives.
 */
#include <codegen/rust/type_modules.hpp>

#include <codegen/support/rust_syntax/parser.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace brintdb::codegen::rust {

namespace {

namespace rs = rust_syntax;
using rs::NodeKind;

// Byte span of one item in the tree's source, `end` being one past its last byte. For `struct A {
// x: u32 }` at offset 0 the span is 0 to 19 and `widen` is {0, 11}.
struct Nested {
    std::size_t begin = 0;
    std::size_t end = 0;
    // Offsets, ascending, where "pub(crate) " goes.
    std::vector<std::size_t> widen;
};

class Offsets {
public:
    // Token texts must be views into `*tree.source`, since `at` subtracts pointers; the tree has
    // to outlive this object.
    explicit Offsets(const rs::SyntaxTree& tree) : tree_(tree), base_(tree.source->data()) {}

    std::size_t at(const rs::Token& t) const { return static_cast<std::size_t>(t.text.data() - base_); }

    std::optional<std::size_t> first(rs::Child c) const {
        if (c.is_token()) return at(tree_.token(c));
        for (rs::Child k : tree_.children_of(c.index()))
            if (auto o = first(k)) return o;
        return std::nullopt;
    }

    std::optional<std::size_t> last_end(rs::Child c) const {
        if (c.is_token()) {
            const rs::Token& t = tree_.token(c);
            return at(t) + t.text.size();
        }
        const auto kids = tree_.children_of(c.index());
        for (auto k = kids.rbegin(); k != kids.rend(); ++k)
            if (auto o = last_end(*k)) return o;
        return std::nullopt;
    }

    // Where a visibility goes in an item or field without one: after its
    // attributes and doc comments.
    std::optional<std::size_t> missing_vis(rs::Child c) const {
        for (rs::Child k : tree_.children_of(c.index())) {
            if (tree_.is_node(k, NodeKind::Attr) || tree_.is_node(k, NodeKind::DocAttr)) continue;
            // An existing visibility is kept as written, and no insertion point is reported.
            if (tree_.is_node(k, NodeKind::Vis)) return std::nullopt;
            return first(k);
        }
        return std::nullopt;
    }

private:
    const rs::SyntaxTree& tree_;
    const char* base_;
};

std::optional<Nested> nested(const rs::SyntaxTree& tree, const Offsets& at, rs::Child item) {
    auto begin = at.first(item);
    auto end = at.last_end(item);
    if (!begin || !end) return std::nullopt;
    Nested n{*begin, *end, {}};
    // An impl has no visibility of its own.
    if (!tree.is_node(item, NodeKind::Impl))
        if (auto v = at.missing_vis(item)) n.widen.push_back(*v);
    // The item's own point was pushed first and fields follow in source order, which keeps `widen`
    // ascending as the copy loop in `nest` requires.
    for (rs::Child part : tree.children_of(item.index())) {
        if (!tree.is_node(part, NodeKind::NamedFields) && !tree.is_node(part, NodeKind::TupleFields)) continue;
        for (rs::Child field : tree.children_of(part.index())) {
            if (!tree.is_node(field, NodeKind::Field) && !tree.is_node(field, NodeKind::TupleField)) continue;
            if (auto v = at.missing_vis(field)) n.widen.push_back(*v);
        }
    }
    return n;
}

bool moves(const rs::SyntaxTree& tree, rs::Child c, bool every_item) {
    if (tree.is_node(c, NodeKind::Struct) || tree.is_node(c, NodeKind::Enum)) return true;
    if (!every_item) return false;
    for (NodeKind k : {NodeKind::Fn, NodeKind::Impl, NodeKind::Const, NodeKind::Static, NodeKind::Trait,
                       NodeKind::TypeAlias, NodeKind::Union})
        if (tree.is_node(c, k)) return true;
    return false;
}

std::string nest(std::string items, std::string_view module, bool every_item, std::string_view export_vis) {
    auto tree = rs::parse_file(items);
    if (!tree) return items;
    const Offsets at(*tree);
    std::vector<Nested> moved;
    for (rs::Child c : tree->children_of(tree->root)) {
        if (!moves(*tree, c, every_item)) continue;
        if (auto n = nested(*tree, at, c)) moved.push_back(std::move(*n));
    }
    if (moved.empty()) return items;

    const std::string& source = *tree->source;
    // The glob import lets the moved items still name what stays outside the module.
    std::string out = fmt::format("mod {} {{\n    use super::*;\n\n", module);
    std::string rest;
    rest.reserve(source.size());
    std::size_t kept = 0;
    for (const auto& n : moved) {
        // `kept` is the end of the previous moved item, so only the text between moved items
        // reaches `rest`.
        rest.append(source, kept, n.begin - kept);
        kept = n.end;
        std::size_t from = n.begin;
        for (std::size_t w : n.widen) {
            out.append(source, from, w - from);
            out += "pub(crate) ";
            from = w;
        }
        out.append(source, from, n.end - from);
        out += "\n\n";
    }
    rest.append(source, kept, std::string::npos);
    // The re-export stands ahead of the remaining text, so code there keeps using the unqualified
    // names.
    out += fmt::format("}}\n\n{}use {}::*;\n", export_vis, module);
    out += rest;
    return out;
}

}  // namespace

std::string nest_type_definitions(std::string items, std::string_view module) {
    return nest(std::move(items), module, false, "pub ");
}

std::string nest_items(std::string items, std::string_view module) {
    return nest(std::move(items), module, true, "pub(crate) ");
}

}  // namespace brintdb::codegen::rust
