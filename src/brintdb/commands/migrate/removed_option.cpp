/*
 * Turns a given option into a refusal that names it: `--bin-dir` with value `out` is labelled
 * `--bin-dir out`, with an empty value just `--bin-dir`.
 */
#include "brintdb/commands/migrate/migrate.hpp"

namespace brintdb::commands::migrate {

CliResult<> refuse_removed_option(std::string_view long_name, const std::optional<std::string>& value,
                                  std::string_view hint) {
    if (!value) return {};
    std::string label(long_name);
    if (!value->empty()) label += " " + *value;
    return fail(CliError::Migration("`" + label + "` was removed. " + std::string(hint)));
}

}  // namespace brintdb::commands::migrate
