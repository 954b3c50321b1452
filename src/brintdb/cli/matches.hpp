#pragma once

// What the parser found on a command line: per command level, the typed
// values of the arguments given or defaulted, and the chosen subcommand.
// Values are taken out (moved) by the record conversion.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

namespace brintdb::cli {

using Value = std::variant<bool, std::string, std::filesystem::path, std::uint32_t, std::uint64_t, double>;

class Matches {
public:
    void add(const std::string& id, Value value) { values_[id].push_back(std::move(value)); }
    bool contains(const std::string& id) const { return values_.contains(id); }

    // Takes the single value stored for id; nothing when none was given or defaulted.
    template <class T>
    std::optional<T> take_one(const std::string& id);
    // Takes every value stored for id, in command-line order.
    template <class T>
    std::optional<std::vector<T>> take_all(const std::string& id);

    void set_subcommand(std::string name, Matches matches) {
        subcommand_name_ = std::move(name);
        subcommand_ = std::make_unique<Matches>(std::move(matches));
    }
    // Removes the chosen subcommand from this level: its name and its matches.
    std::optional<std::pair<std::string, Matches>> take_subcommand();

private:
    std::map<std::string, std::vector<Value>> values_;
    std::optional<std::string> subcommand_name_;
    std::unique_ptr<Matches> subcommand_;
};

// A definition and record that disagree on a type is a program defect.
[[noreturn]] void type_mismatch(const std::string& id, const char* wanted);

template <class T>
std::optional<T> Matches::take_one(const std::string& id) {
    auto it = values_.find(id);
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    Value value = std::move(it->second.front());
    values_.erase(it);
    if (!std::holds_alternative<T>(value)) type_mismatch(id, typeid(T).name());
    return std::get<T>(std::move(value));
}

template <class T>
std::optional<std::vector<T>> Matches::take_all(const std::string& id) {
    auto it = values_.find(id);
    if (it == values_.end()) return std::nullopt;
    std::vector<T> out;
    for (auto& value : it->second) {
        if (!std::holds_alternative<T>(value)) type_mismatch(id, typeid(T).name());
        out.push_back(std::get<T>(std::move(value)));
    }
    values_.erase(it);
    return out;
}

inline std::optional<std::pair<std::string, Matches>> Matches::take_subcommand() {
    if (!subcommand_name_) return std::nullopt;
    std::pair<std::string, Matches> out{std::move(*subcommand_name_), std::move(*subcommand_)};
    subcommand_name_.reset();
    subcommand_.reset();
    return out;
}

}  // namespace brintdb::cli
