#pragma once

// The failures the configuration module hands to the program. They carry the
// exact user-visible text and the kind that picks its display form and exit
// status; the program turns them into its own error value.

#include <expected>
#include <string>
#include <utility>

namespace brintdb::config {

class ConfigError {
public:
    enum class Kind {
        // Shown as "Configuration error: {}".
        Config,
        // Shown as the bare text: it already names file, line and column.
        ConfigParse,
    };

    static ConfigError Config(std::string text) { return {Kind::Config, std::move(text)}; }
    static ConfigError ConfigParse(std::string text) { return {Kind::ConfigParse, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

private:
    ConfigError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

template <class T>
using ConfigResult = std::expected<T, ConfigError>;

}  // namespace brintdb::config
