// How failures and warnings cross a layer's face, one shape each.
//
// A call that can fail returns bool (or a pointer or optional that is empty when it
// failed) and writes one message, naming the file and the problem, through a
// `std::string* err` argument, as ninja's disk interface does.
//
// What does not stop the work (a warning, a note for the user, damage met in a file)
// is a Notice, passed up in a list in the order it was met.
#pragma once

#include <string>
#include <utility>

namespace tolmark::registry {

struct Notice {
    enum class Kind {
        Note,    // what was done: logs replayed, the source chosen by default
        Warning, // something the user should know: a file left out, a link followed
        Damage,  // part of a file could not be read
    };
    Kind kind = Kind::Warning;
    std::string file;    // the file it concerns; empty when none
    std::string message; // the whole line as the user reads it, naming the file
};

// Writes `message` through `err` when it is given and answers false, so that a call
// fails in one line: `return failure(err, path + ": why");`.
inline bool failure(std::string* err, std::string message) {
    if (err) {
        *err = std::move(message);
    }
    return false;
}

} // namespace tolmark::registry
