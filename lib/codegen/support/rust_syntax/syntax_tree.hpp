#pragma once

// The syntax tree of one Rust source file. Every node keeps, in source order,
// all the tokens and child nodes it was parsed from (only plain comments are
// gone), so printing a node loses nothing of the program.

#include <codegen/support/rust_syntax/token.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::rust_syntax {

#define BRINTDB_RUST_NODE_KINDS(X)                                                                              \
    X(File) X(Attr) X(DocAttr) X(Vis)                                                                           \
    /* items */                                                                                                 \
    X(Use) X(UseTree) X(UseGroup) X(ExternCrate) X(Const) X(Static) X(Mod) X(Struct) X(Enum) X(Union)           \
    X(TypeAlias) X(Trait) X(Impl) X(Fn) X(ExternBlock) X(MacroRules) X(MacroItem) X(ItemBody)                   \
    /* item parts */                                                                                            \
    X(Generics) X(GenericParam) X(WhereClause) X(WherePred) X(Bounds) X(Bound) X(ParamList) X(Param)            \
    X(SelfParam) X(RetType) X(NamedFields) X(Field) X(TupleFields) X(TupleField) X(Variants) X(Variant)        \
    X(Abi) X(ForLifetimes) X(UseBound)                                                                          \
    /* types */                                                                                                 \
    X(PathType) X(Path) X(PathSeg) X(GenericArgs) X(GenericArg) X(FnSugar) X(QSelf) X(RefType) X(PtrType)       \
    X(SliceType) X(ArrayType) X(TupleType) X(ParenType) X(FnPtrType) X(ImplTraitType) X(DynTraitType)           \
    X(NeverType) X(InferType) X(MacroType)                                                                      \
    /* patterns */                                                                                              \
    X(IdentPat) X(WildPat) X(RestPat) X(LitPat) X(RangePat) X(TuplePat) X(ParenPat) X(SlicePat) X(PathPat)      \
    X(TupleStructPat) X(StructPat) X(FieldPat) X(RefPat) X(OrPat) X(MacroPat)                                   \
    /* statements */                                                                                            \
    X(Block) X(Let) X(LetElse) X(ExprStmt) X(ItemStmt) X(Empty)                                                 \
    /* expressions */                                                                                           \
    X(Lit) X(PathExpr) X(Binary) X(Unary) X(RefExpr) X(Assign) X(Cast) X(Call) X(Args) X(MethodCall) X(FieldExpr) \
    X(Index) X(Try) X(Await) X(Range) X(ParenExpr) X(TupleExpr) X(ArrayExpr) X(RepeatExpr) X(StructLit)         \
    X(FieldInit) X(StructBase) X(Closure) X(ClosureParams) X(If) X(LetCond) X(Match) X(MatchArms) X(MatchArm)   \
    X(Guard) X(Loop) X(While) X(For) X(Label) X(Break) X(Continue) X(Return) X(BlockExpr) X(MacroCall)          \
    X(Underscore) X(AttrExpr)                                                                                   \
    /* macros */                                                                                                \
    X(TokenTree) X(MacroRule) X(MacroArgs)                                                                      \
    /* an item already printed, kept as its text (see parse_items) */                                           \
    X(Printed)

enum class NodeKind : std::uint16_t {
#define BRINTDB_RUST_NODE_ENUM(name) name,
    BRINTDB_RUST_NODE_KINDS(BRINTDB_RUST_NODE_ENUM)
#undef BRINTDB_RUST_NODE_ENUM
};

std::string_view node_kind_name(NodeKind kind);

// A child is either a node or a token; tokens carry the high bit.
struct Child {
    std::uint32_t raw = 0;
    static constexpr std::uint32_t token_bit = 0x8000'0000u;
    bool is_token() const { return (raw & token_bit) != 0; }
    std::uint32_t index() const { return raw & ~token_bit; }
};

struct Node {
    NodeKind kind{};
    std::uint32_t first = 0; // into SyntaxTree::children
    std::uint32_t count = 0;
};

class SyntaxTree {
public:
    // The source text the tokens point into; on the heap, so moving the tree
    // keeps the token views valid.
    std::unique_ptr<const std::string> source;
    std::vector<Token> tokens;
    std::vector<Node> nodes;
    std::vector<Child> children;
    // The texts of Printed nodes (a Printed node's `first` indexes them).
    std::vector<std::string> printed;
    std::uint32_t root = 0;

    SyntaxTree() = default;
    SyntaxTree(const SyntaxTree&) = delete;
    SyntaxTree& operator=(const SyntaxTree&) = delete;
    SyntaxTree(SyntaxTree&&) = default;
    SyntaxTree& operator=(SyntaxTree&&) = default;

    const Node& node(std::uint32_t id) const { return nodes[id]; }
    std::span<const Child> children_of(std::uint32_t id) const {
        const Node& n = nodes[id];
        return {children.data() + n.first, n.count};
    }
    const Token& token(Child c) const { return tokens[c.index()]; }
    bool is_token(Child c, std::string_view text) const {
        if (!c.is_token()) return false;
        std::string_view t = tokens[c.index()].text;
        return t.size() == text.size() && !t.empty() && t[0] == text[0] && t == text;
    }
    bool is_node(Child c, NodeKind kind) const { return !c.is_token() && nodes[c.index()].kind == kind; }

    // An S-expression of the tree, for tests: (Kind child child ...), tokens as text.
    std::string dump() const;
    std::string dump(std::uint32_t id) const;
};

}  // namespace brintdb::codegen::rust_syntax
