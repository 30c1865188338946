// The hit tree as a TSK 3 body file, for timeline tools (mactime and the like) to merge
// registry hits with file-system times: one line per node,
//
//   MD5|name|inode|mode_as_string|UID|GID|size|atime|mtime|ctime|crtime
//
// with the node's full path as name (a value's as KEY\NAME), its key's last-write time
// as mtime in seconds since 1970 (0 when not known) and the other times 0. MD5, UID and
// GID are 0; inode is 0, or for a deleted record its cell's offset in the hive file;
// keys have the mode "d/dr-xr-xr-x", values "r/rr--r--r--" and their data's size.
// Deleted records end their name with " (deleted)" (" (deleted in the logs)"), as file
// system tools mark deleted files. Control characters, bytes that are not UTF-8 and the
// field separator '|' in a name are written as \xNN, so every node is one line.
#pragma once

#include <string>

#include "Output.h"
#include "engine/HitSink.h"

namespace tolmark::output {

class BodyfilePrinter final : public engine::HitSink {
public:
    explicit BodyfilePrinter(Output& out);
    bool node(const engine::HitTree& tree, std::size_t index) override;
    bool end() override { return m_out.flush(); }

private:
    Output& m_out;
    std::string m_line;
};

} // namespace tolmark::output
