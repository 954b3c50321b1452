#include "brintdb/project/templates.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace brintdb::templates {

std::string render(std::string_view name, const Substitutions& values) {
    const std::string_view text = embedded(name).value_or(std::string_view());
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find("{{", i);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        const std::string_view key = text.substr(open + 2, close - open - 2);
        auto found = std::find_if(values.begin(), values.end(), [&](const auto& pair) { return pair.first == key; });
        out.append(text.substr(i, open - i));
        if (found != values.end()) {
            out.append(found->second);
        } else {
            out.append(text.substr(open, close + 2 - open));
        }
        i = close + 2;
    }
    out.append(text.substr(i));
    return out;
}

std::string default_config(std::string_view project_id, bool isolated) {
    const std::string identity =
        isolated ? fmt::format("# Generated once, here. COMMIT IT: this id keys the build cache, and a\n"
                               "# teammate or CI resolving a different one is a different project.\n"
                               "id = \"{}\"",
                               project_id)
                 : std::string("# No `id`: this config joins the enclosing project, and only a project root\n"
                               "# carries one. Set `isolated = true` below to make this a project of its own.");
    return render("project/brintdb.toml", {{"identity", identity}, {"isolated", isolated ? "true" : "false"}});
}

}  // namespace brintdb::templates
