// The per-user settings store the program keeps its options and search history
// in: text values addressed by application, section and key.
//
// The desktop program backs it with QSettings; tests use MemorySettingsStore,
// which also records every call so the order of reads and writes can be checked.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tolmark::settings {

inline constexpr std::string_view Application = "tolmark";
inline constexpr std::string_view Section = "main";

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored value, or `defaultValue` when the key does not exist.
    virtual std::string get(std::string_view application, std::string_view section,
                            std::string_view key, std::string_view defaultValue) = 0;
    // Stores the text, creating the key if needed.
    virtual void save(std::string_view application, std::string_view section, std::string_view key,
                      std::string_view value) = 0;
};

class MemorySettingsStore final : public SettingsStore {
public:
    struct Call {
        bool isSave = false;
        std::string key;   // "application/section/key"
        std::string value; // the value saved, or the value a read returned
        bool operator==(const Call&) const = default;
    };

    std::string get(std::string_view application, std::string_view section, std::string_view key,
                    std::string_view defaultValue) override;
    void save(std::string_view application, std::string_view section, std::string_view key,
              std::string_view value) override;

    // Direct access for tests, bypassing the call log. Keys are as in the program's section.
    void put(std::string_view key, std::string_view value);
    bool has(std::string_view key) const;
    std::string at(std::string_view key) const;
    std::size_t size() const { return m_values.size(); }

    const std::vector<Call>& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

private:
    using Address = std::tuple<std::string, std::string, std::string>;
    std::map<Address, std::string> m_values;
    std::vector<Call> m_calls;
};

} // namespace tolmark::settings
