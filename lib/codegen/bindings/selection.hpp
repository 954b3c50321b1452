#pragma once

// Which relation and Arrow entry points of an app's C library exist, under
// which stems. The C library's emitters, its header and the Go binding all
// take their names from these lists, so no prototype or cgo call can name an
// export that the library lacks.

#include <parser/ast.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::bindings {

using parser::ast::Field;
using parser::ast::ManyToManyRelation;
using parser::ast::Model;
using parser::ast::Schema;

enum class RelationKind : std::uint8_t { Resolve = 0, Related = 1, RelatedAt = 2, Link = 3, Unlink = 4 };

struct RelationOp {
    RelationKind kind = RelationKind::Resolve;
    std::string stem;      // the C symbol without the prefix; also the core method's name
    std::string method;    // PascalCase of the stem (Go)
    std::string key_type;  // Go type of the key passed in (Link/Unlink: left key)
    std::string other;     // model whose records come back (Link/Unlink: Go type of the right key)

    // Where the operation comes from, for the C library's emitters.
    const Model* model = nullptr;       // Resolve: the model holding the reference; Related: the owner or end
    const Field* field = nullptr;       // Resolve: the reference field
    std::string back_reference;         // one-to-many Related: the target's back-reference field
    std::optional<ManyToManyRelation> junction;  // many-to-many operations
    bool from_right = false;            // many-to-many Related read from the right end
};

// Every relation operation in emission order; one set of taken stems covers
// the whole list, first producer wins.
std::vector<RelationOp> relation_ops(const Schema& schema);

// The schema source of an operation, as clash errors name it.
std::string relation_source(const RelationOp& op);

struct ArrowExport {
    std::string stem;    // `{model}_{field}_export_arrow`
    std::string method;  // `Export{Model}{Field}Arrow` (Go)
    const Model* model = nullptr;
    const Field* field = nullptr;
    std::string_view format;  // the Arrow format string
};

// The Arrow-exportable columns of the models with an identity, in schema and
// field order: the core's `export_col_{field}` set.
std::vector<ArrowExport> arrow_exports(const Schema& schema);

// Every "%SYM%" replaced by the prefix, left to right, without rescanning.
std::string substitute_symbol_prefix(std::string_view text, std::string_view prefix);

// The Go type of a model's identity: uint32, uint64, int32, int64 or string.
std::string go_id_type(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::bindings
