// What the server knows of one document: the last full text it received and
// what the recovering parse made of it. Built whole by each analysis and
// never changed afterwards.
#pragma once

#include <parser/ast.hpp>
#include <validation/diagnostic.hpp>

#include <string>
#include <vector>

namespace brintdb::lsp_server {

struct Document {
    std::string text;
    parser::ast::Schema schema;                     // empty when the text does not tokenise
    std::vector<validation::ValidationError> errors;  // as the parse returned them
};

}  // namespace brintdb::lsp_server
