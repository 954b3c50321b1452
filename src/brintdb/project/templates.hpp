#pragma once

// The scaffold texts of `init`, compiled in from the templates/ folder.
// Placeholders are written {{name}} and filled by `render`.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brintdb::templates {

// The content of templates/<name>, e.g. "schemas/blog.brint".
std::optional<std::string_view> embedded(std::string_view name);

using Substitutions = std::vector<std::pair<std::string_view, std::string_view>>;

// The named template with each {{key}} replaced by its value. Values are
// inserted as they are and never scanned again.
std::string render(std::string_view name, const Substitutions& values);

// The `brintdb.toml` of a new project: with the id when it stands alone,
// without one when it joins an enclosing project.
std::string default_config(std::string_view project_id, bool isolated);

}  // namespace brintdb::templates
