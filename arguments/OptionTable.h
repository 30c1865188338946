// A program's options as one table: each option is defined once, with its spellings,
// the value it takes, its lines in --help and what it sets, and the same table drives
// both the parser and the help, so the two cannot disagree.
//
// A row with no spelling is help only: an operand ("FILE.reg") when it has a left
// column, else text shown as it stands (a heading, a note).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolmark::arguments {

template <class Target> struct Option {
    // What an option sets: `name` is the spelling given, `value` its value (empty
    // for a switch). A wrong value returns false with its message in *err.
    using Setter = std::function<bool(Target& target, std::string_view name,
                                      const std::string& value, std::string* err)>;

    std::vector<std::string_view> names; // "--mount"; several spellings share one row
    std::string_view value;              // the value's name in --help; empty for a switch
    std::string help;                    // its lines in --help, '\n' between them
    Setter set;
    std::string synopsis = {}; // the left column, when not the names and the value

    bool takesValue() const { return !value.empty(); }
};

// A switch, with what it sets as `set(target)`.
template <class Target, class Set>
Option<Target> flag(std::vector<std::string_view> names, std::string help, Set set) {
    return Option<Target>{
        std::move(names),
        {},
        std::move(help),
        [set](Target& target, std::string_view, const std::string&, std::string*) {
            set(target);
            return true;
        }};
}

// Lays out one row of --help: two spaces, the left column padded to 23 characters
// (a wider one followed by three spaces), then the first line of `help`, and its
// further lines under the first.
std::string helpRow(std::string_view left, std::string_view help);

// The left column of an option: its spellings, then the value's name.
std::string synopsisOf(const std::vector<std::string_view>& names, std::string_view value);

// The help of every row of `table`, in order.
template <class Target> std::string helpOf(const std::vector<Option<Target>>& table) {
    std::string text;
    for (const Option<Target>& option : table) {
        if (option.names.empty() && option.synopsis.empty()) {
            text += option.help;
        } else {
            text += helpRow(option.synopsis.empty() ? synopsisOf(option.names, option.value)
                                                    : option.synopsis,
                            option.help);
        }
    }
    return text;
}

// The row of `table` that `word` spells ("--name", or "--name=VALUE" for an option
// that takes a value), or null. `inlineValue` is set to what follows '='.
template <class Target>
const Option<Target>* findOption(const std::vector<Option<Target>>& table, std::string_view word,
                                 std::string_view& spelling, const char*& inlineValue) {
    for (const Option<Target>& option : table) {
        for (std::string_view name : option.names) {
            if (word == name) {
                spelling = name;
                inlineValue = nullptr;
                return &option;
            }
            if (option.takesValue() && word.size() > name.size() && word.starts_with(name) &&
                word[name.size()] == '=') {
                spelling = name;
                inlineValue = word.data() + name.size() + 1;
                return &option;
            }
        }
    }
    return nullptr;
}

// Reads `args` (without the program's name) into `target`: each option through its
// row, each other word ("-" among them, and every word after "--") through
// `operand`. Stops at the first mistake: false with its message in *err.
template <class Target>
bool parseCommandLine(const std::vector<Option<Target>>& table,
                      const std::vector<std::string>& args, Target& target,
                      const std::function<void(Target&, const std::string&)>& operand,
                      std::string* err) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
            operand(target, word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        std::string_view spelling;
        const char* inlineValue = nullptr;
        const Option<Target>* option = findOption(table, word, spelling, inlineValue);
        if (option == nullptr) {
            *err = "unknown option '" + word + "'";
            return false;
        }
        std::string value;
        if (inlineValue != nullptr) {
            value = inlineValue;
        } else if (option->takesValue()) {
            if (i + 1 >= args.size()) {
                *err = "option " + word + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (!option->set(target, spelling, value, err)) {
            return false;
        }
    }
    return true;
}

// The rows of `table`, setting the member `part` of a larger target: the source
// options inside a program's own arguments.
template <class Outer, class Inner>
std::vector<Option<Outer>> lift(const std::vector<Option<Inner>>& table, Inner Outer::*part) {
    std::vector<Option<Outer>> lifted;
    for (const Option<Inner>& option : table) {
        typename Option<Outer>::Setter set;
        if (option.set) {
            set = [inner = option.set, part](Outer& outer, std::string_view name,
                                             const std::string& value, std::string* err) {
                return inner(outer.*part, name, value, err);
            };
        }
        lifted.push_back(
            {option.names, option.value, option.help, std::move(set), option.synopsis});
    }
    return lifted;
}

// `more` appended to `table`.
template <class Target>
void append(std::vector<Option<Target>>& table, std::vector<Option<Target>> more) {
    for (Option<Target>& option : more) {
        table.push_back(std::move(option));
    }
}

} // namespace tolmark::arguments
