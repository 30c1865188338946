// The hit tree as JSON lines: one object per node, in the order the nodes were
// made, each on a line of its own. Texts from the registry follow the convention
// of ripgrep's JSON output: {"text":"..."} when they are valid UTF-8, otherwise
// {"bytes":"..."} with the bytes in base64, so no byte is lost or changed.
//
// Fields, in this order:
//   key     the node's key ("12K"): the node counter at its creation and "K"
//   parent  the parent node's key; null for a root
//   kind    "root", "key" or "value"
//   text    what the node shows: a root's or key's name, or a value's display name,
//           "=" and the display text of its data
//   image   the node's picture: 1 a key whose name matched, 3 a root, 4 a value of
//           a text type, 5 a value of a binary or number type, 6 a key on the way
//           to a hit or holding a matched value
//   path    the texts from the root down to the node, joined by backslashes
// and for values only:
//   name    the value's own name ("" for the default value, which text shows as
//           {default})
//   type    its type's name ("REG_SZ"; a type without a name as "0x0000001F")
//   data    the display text of its data, as text shows it after the "="
//   size    its size in bytes as Windows stores it (strings in UTF-16LE)
//   value   its data by type: REG_DWORD, REG_DWORD_BIG_ENDIAN and REG_QWORD as a
//           number, REG_SZ and REG_EXPAND_SZ as a text, REG_MULTI_SZ as a list of
//           texts, everything else as a string of lower-case hexadecimal digits
// and for roots and keys:
//   lastWrite  the key's last-write time, ISO 8601 in UTC
//              ("2024-01-31T08:15:30.1234567Z"); null when not known
// and for records recovered from what a hive freed (or removed by its logs) only:
//   deleted       true ("by the logs" for what the replay of the logs removed)
//   offset        the record's cell, as a byte offset in the hive file
//   pathComplete  whether the chain of parent keys up to the root is known
//   dataCertain   a value's: false when its data's cell may have been reused
#pragma once

#include "Output.h"
#include "PathChain.h"
#include "engine/HitSink.h"

namespace tolmark::output {

class JsonPrinter final : public engine::HitSink {
public:
    // Each object, with its line end, reaches `out` in a write of its own.
    explicit JsonPrinter(Output& out);
    bool node(const engine::HitTree& tree, std::size_t index) override;
    bool end() override { return m_out.flush(); }

private:
    Output& m_out;
    PathChain m_chain;
    std::string m_line;
};

} // namespace tolmark::output
