#pragma once

// Small functions many generators share: the PascalCase of schema names, the
// many-to-many relations that get a junction table and the search for a
// double among key fields. (The loops that bring short columns up to the row
// count are the model storage's: rust::emit_anchor_loop.)

#include <parser/ast.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen {

// Split at "_", empty pieces dropped, each piece's first character upper-cased
// with the full Unicode mapping (U+00DF gives "SS"), the rest kept as it is.
// Not the schema language's own rule (validation::to_pascal_case), which
// checks names as the user writes them.
std::string to_pascal_case(std::string_view identifier);

// Whether the model's identity key is an integer, a uuid, a timestamp or a
// bounded string: the keys a junction table can store.
bool junction_key_types(const parser::ast::Schema& schema, std::string_view model_name);

// The relations whose two models both pass `junction_key_types`, in order.
std::vector<parser::ast::ManyToManyRelation> collect_relation_targets(
    const parser::ast::Schema& schema, std::vector<parser::ast::ManyToManyRelation> relations);

// An emitted identifier with the schema fields it covers.
struct FieldGroup {
    std::string ident;
    std::vector<const parser::ast::Field*> fields;
};

// True at the first field whose type, through any nullable wrappers, is f64.
bool any_field_of_inner_kind(std::vector<FieldGroup> groups);

}  // namespace brintdb::codegen
