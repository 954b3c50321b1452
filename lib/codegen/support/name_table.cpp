/*
 * Maps each generated name to the source that made it and keeps the message of the first clash,
 * which result() returns as an error. Later adds are then ignored, so the order of adds decides
 * which clash is reported.
 */
#include <codegen/support/name_table.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::support {

void NameTable::add(const std::string& name, const std::string& source) {
    if (clash_) return;
    auto [it, inserted] = names_.emplace(name, source);
    if (inserted) return;
    if (it->second == source)
        clash_ = fmt::format("generated name '{}' {} comes twice from {}; remove the duplicate", name, scope_, source);
    else
        clash_ = fmt::format("generated name '{}' {} comes from both {} and {}; rename one of them", name, scope_,
                             it->second, source);
}

std::expected<void, CodegenError> NameTable::result() const {
    if (clash_) return std::unexpected(CodegenError::invalid_schema(*clash_));
    return {};
}

}  // namespace brintdb::codegen::support
