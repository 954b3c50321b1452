#pragma once

// Generated identifiers come from schema names by joining and suffixing, so
// two different sources can land on one name. A generator adds every name it
// will define with the source that produces it; the first clash is reported
// naming both sources, before any code is written.

#include <codegen/generated_code.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>

namespace brintdb::codegen::support {

// Generated name -> the schema source that produced it; the first clash wins.
class NameTable {
public:
    // `scope` completes the message: "generated name 'x' {scope} comes ...".
    explicit NameTable(std::string scope) : scope_(std::move(scope)) {}

    void add(const std::string& name, const std::string& source);

    // The first clash as an invalid-schema error, or success.
    std::expected<void, CodegenError> result() const;

private:
    std::string scope_;
    std::map<std::string, std::string> names_;
    std::optional<std::string> clash_;
};

}  // namespace brintdb::codegen::support
