#pragma once

// Generated identifiers come from schema names by joining and suffixing, so
// two different sources can land on one name (a field `a_b` and `@index(a, b)`
// both give `a_b_index`). Such a schema would generate code that does not
// compile; this check finds the clash first and names both sources.

#include <codegen/generated_code.hpp>
#include <codegen/rust/schema_types.hpp>

#include <fmt/format.h>

#include <expected>
#include <map>
#include <optional>
#include <string>

namespace brintdb::codegen::rust {

// Generated name -> the schema source that produced it; the first clash wins.
class NameTable {
public:
    explicit NameTable(std::string scope) : scope_(std::move(scope)) {}

    void add(const std::string& name, const std::string& source) {
        if (clash_) return;
        auto [it, inserted] = names_.emplace(name, source);
        if (inserted) return;
        if (it->second == source)
            clash_ = fmt::format("generated name '{}' {} comes twice from {}; remove the duplicate", name, scope_,
                                 source);
        else
            clash_ = fmt::format("generated name '{}' {} comes from both {} and {}; rename one of them", name,
                                 scope_, it->second, source);
    }

    std::expected<void, CodegenError> result() const {
        if (clash_) return std::unexpected(CodegenError::invalid_schema(*clash_));
        return {};
    }

private:
    std::string scope_;
    std::map<std::string, std::string> names_;
    std::optional<std::string> clash_;
};

std::expected<void, CodegenError> check_generated_names(const Schema& schema);

}  // namespace brintdb::codegen::rust
