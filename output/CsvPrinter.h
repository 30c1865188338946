// The hit tree as CSV (RFC 4180, CRLF line ends), one record per node in the order
// the nodes were made, for spreadsheets and scripts:
//
//   path        a root's or key's full path; for a value, the path of its key
//   kind        root, key or value
//   name        a value's own name (empty for the default value)
//   type        a value's type name (REG_SZ, ...; an unnamed type as 0x0000001F)
//   size        a value's size in bytes as Windows stores it (strings in UTF-16LE)
//   data        a value's data by type: strings as text, REG_DWORD,
//               REG_DWORD_BIG_ENDIAN and REG_QWORD as decimal numbers, REG_MULTI_SZ
//               as a JSON array of strings, everything else as lower-case hex
//   last_write  the key's last-write time (for a value, its key's), ISO 8601 UTC,
//               empty when not known
//   state       only when asked for (a search of deleted records): live, deleted
//               or deleted in the logs
//
// Control characters, bytes that are not UTF-8 and the characters that break lines
// or turn text are escaped as in the text output, so every record is one line;
// fields holding a comma or a double quote are quoted. A spreadsheet takes a field
// that starts with =, +, -, @, a tab or a carriage return for a formula, which a
// crafted name could make run a command or leak cells through a link: such a field
// gets a leading ' (the neutralisation OWASP advises), unless formulas are asked for
// as they are. The numbers and times written never start with one of these.
#pragma once

#include <string>

#include "Output.h"
#include "PathChain.h"
#include "engine/HitSink.h"

namespace tolmark::output {

class CsvPrinter final : public engine::HitSink {
public:
    enum class Formulas { Neutralised, AsTheyAre };
    // `withState`: the state column of a search of deleted records.
    explicit CsvPrinter(Output& out, Formulas formulas = Formulas::Neutralised,
                        bool withState = false);
    bool begin() override;
    bool node(const engine::HitTree& tree, std::size_t index) override;
    bool end() override { return m_out.flush(); }

private:
    void field(std::string_view text, bool last = false);

    Output& m_out;
    bool m_neutralise;
    PathChain m_chain;
    std::string m_line;
    bool m_withState;
};

} // namespace tolmark::output
