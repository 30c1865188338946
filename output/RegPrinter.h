// The hits as a regedit file ("Windows Registry Editor Version 5.00", UTF-16LE with
// a byte-order mark, CRLF line ends) that regedit and `reg import` read back: a
// section for every matched key and every key holding a matched value, with those
// values. Keys on the way to a hit are not written: importing makes them anyway.
//
// Values are written as regedit writes them: strings as "text" (as hex(1) when they
// hold a control character or do not end in their NUL), REG_DWORD as dword:, other
// types as hex(N): bytes, strings among them in UTF-16LE, long lines continued
// with a backslash.
//
// A regedit file cannot carry a carriage return, a line feed or a NUL in a name,
// nor a backslash in a key's name: regedit would end the name there and read the
// rest as lines of its own (a crafted name could add a section of the importer's
// choosing, or delete one), or take the backslash for a level. Such a key is left
// out with everything below it, such a value on its own, each with one warning.
#pragma once

#include <string>
#include <vector>

#include "Output.h"
#include "PathChain.h"
#include "engine/HitSink.h"
#include "registry/Notice.h"

namespace tolmark::output {

class RegPrinter final : public engine::HitSink {
public:
    explicit RegPrinter(Output& out);
    bool begin() override;
    bool node(const engine::HitTree& tree, std::size_t index) override;
    bool end() override;
    // What was left out, one warning each, in the order met; complete once end() ran.
    const std::vector<registry::Notice>& notices() const { return m_notices; }

private:
    // A node left out with the hits below it.
    // What was left out, described when it was met: a streaming tree no longer holds
    // the node when the warnings are made.
    struct LeftOut {
        std::string what; // "the value ... of KEY" or "the key KEY", escaped
        bool value;
        bool keyHit; // a key whose own name matched, counted among its hits
        std::size_t hits;
    };
    // Writes UTF-8 `text` as UTF-16LE.
    bool write(std::string_view text);
    // Whether node `index` is left out; counts it against the node that leaves it out.
    bool leftOut(const engine::HitTree& tree, std::size_t index, bool hit);

    Output& m_out;
    PathChain m_chain;
    std::int32_t m_section = -1; // the key node whose section was written last
    std::string m_line;
    std::string m_wide;
    std::vector<std::int32_t> m_leftOutBy; // per node: its entry in m_leftOut, or -1
    std::vector<LeftOut> m_leftOut;
    std::vector<registry::Notice> m_notices;
};

// One value as a .reg line (without its line end): "name"=data.
std::string regValueLine(std::string_view name, std::uint32_t type, std::string_view data);

} // namespace tolmark::output
