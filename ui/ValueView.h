// The whole of one matched value, read again from the registry it came from:
// its name, type, size, the display text of its data, a hex dump of every byte
// and its key's last-write time, in a window of its own (the tree shows only one
// line of it).
#pragma once

#include <QDialog>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/HitTree.h"
#include "registry/Registry.h"

namespace tolmark::ui {

struct ValueDetails {
    std::string name; // the value's own name; empty for the default value
    std::uint32_t type = 0;
    std::string data;               // as the registry gives it
    bool reread = false;            // false: the registry could not give it again; the scan's copy
    std::string problem;            // why it could not be read again
    std::uint64_t keyLastWrite = 0; // the key's last-write time (FILETIME); 0: not known
};

// Value node `node` of `tree`, read again through `registry` (its key opened by its path
// from the root, its values enumerated until the name matches).
ValueDetails readValueAgain(registry::Registry& registry, const engine::HitTree& tree,
                            std::size_t node);

// The data as the registry stores it: strings (UTF-8 here) in UTF-16LE with the odd last
// byte they may have, the rest as is.
std::string storedBytes(std::uint32_t type, const std::string& data);
// The text the window shows: name, type name, size, data and the hex dump.
QString describeValue(const ValueDetails& value);
// Offset, sixteen bytes in hexadecimal and the printable ones as characters, per line.
QString hexDump(const std::string& bytes);

class ValueView final : public QDialog {
    Q_OBJECT
public:
    ValueView(const QString& path, const ValueDetails& value, QWidget* parent = nullptr);
};

} // namespace tolmark::ui
