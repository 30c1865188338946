#include "RegPrinter.h"

#include <algorithm>
#include <cstdio>

#include "Escape.h"
#include "ValueData.h"
#include "engine/DataSearch.h"
#include "registry/Registry.h"
#include "registry/Text.h"

namespace tolmark::output {

using namespace registry;

namespace {

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

// A string regedit can write between quotes: it ends in its NUL, holds no other, and
// no control character (which would break the line).
bool quotable(std::string_view data) {
    if (data.empty() || data.back() != '\0') {
        return false;
    }
    data.remove_suffix(1);
    for (char c : data) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return isValidUtf8(data);
}

// "hex:" or "hex(N):" and the bytes, continued on new lines as regedit does.
void appendHexData(std::string& line, std::uint32_t type, std::string_view bytes) {
    if (type == REG_BINARY) {
        line += "hex:";
    } else {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
        line += prefix;
    }
    constexpr char Digits[] = "0123456789abcdef";
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        line.push_back(Digits[b >> 4]);
        line.push_back(Digits[b & 0xF]);
        if (i + 1 < bytes.size()) {
            line += ',';
            if (line.size() - lineStart > 76) {
                line += "\\\r\n  ";
                lineStart = line.size() - 2;
            }
        }
    }
}

} // namespace

std::string regValueLine(std::string_view name, std::uint32_t type, std::string_view data) {
    std::string line;
    if (name.empty()) {
        line += '@';
    } else {
        appendQuoted(line, name);
    }
    line += '=';
    if (type == REG_SZ && quotable(data)) {
        appendQuoted(line, data.substr(0, data.size() - 1));
    } else if (type == REG_DWORD && data.size() == 4) {
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08llx",
                      static_cast<unsigned long long>(decodeData(type, data).number));
        line += text;
    } else {
        // A string as its UTF-16LE bytes, with the odd last byte it may have, which no
        // quoted text could carry.
        std::string scratch;
        appendHexData(line, type, engine::storedForm(type, data, scratch));
    }
    return line;
}

RegPrinter::RegPrinter(Output& out) : m_out(out), m_chain(PathChain::Texts::AsTheyAre) {}

bool RegPrinter::write(std::string_view text) {
    m_wide.clear();
    for (char16_t unit : utf8ToUtf16(text)) {
        m_wide.push_back(static_cast<char>(unit & 0xFF));
        m_wide.push_back(static_cast<char>(unit >> 8));
    }
    return m_out.write(m_wide);
}

bool RegPrinter::begin() {
    return m_out.write("\xFF\xFE") && write("Windows Registry Editor Version 5.00\r\n");
}

bool RegPrinter::end() {
    m_notices.clear();
    for (const LeftOut& left : m_leftOut) {
        std::string message = "left out of the regedit file: " + left.what;
        if (left.value) {
            message += ": a value's name there cannot hold a carriage return, a line feed or "
                       "a NUL";
        } else {
            const std::size_t below = left.hits - (left.keyHit ? 1 : 0);
            if (below > 0) {
                message += " and the " +
                           (below == 1 ? std::string("hit") : std::to_string(below) + " hits") +
                           " below it";
            }
            message += ": a key's name there cannot hold a carriage return, a line feed, a "
                       "NUL or a backslash";
        }
        m_notices.push_back(registry::Notice{registry::Notice::Kind::Warning, {}, message});
    }
    // regedit ends its files with an empty line after the last section.
    return (m_section < 0 || write("\r\n")) && m_out.flush();
}

bool RegPrinter::leftOut(const engine::HitTree& tree, std::size_t index, bool hit) {
    if (m_leftOutBy.size() <= index) {
        m_leftOutBy.resize(std::max(index + 1, 2 * m_leftOutBy.size()), -1);
    }
    const engine::TreeNode& node = tree[index];
    std::int32_t by = node.parent >= 0 && static_cast<std::size_t>(node.parent) < index
                          ? m_leftOutBy[static_cast<std::size_t>(node.parent)]
                          : -1;
    if (by < 0 && node.kind != engine::NodeKind::Root) {
        const bool value = node.kind == engine::NodeKind::Value;
        const std::string_view name =
            !value             ? std::string_view(node.text)
            : node.defaultName ? std::string_view()
                               : std::string_view(node.text).substr(0, node.valueNameSize);
        const std::string_view cannot =
            value ? std::string_view("\r\n\0", 3) : std::string_view("\r\n\0\\", 4);
        if (name.find_first_of(cannot) != std::string_view::npos) {
            by = static_cast<std::int32_t>(m_leftOut.size());
            std::string what =
                value ? "the value \"" + escapeControls(tree.valueName(index)) + "\" of " +
                            escapeControls(tree.fullPath(static_cast<std::size_t>(node.parent)))
                      : "the key " + escapeControls(tree.fullPath(index));
            m_leftOut.push_back(
                LeftOut{std::move(what), value, node.image == engine::ImageKeyHit, 0});
        }
    }
    m_leftOutBy[index] = by;
    if (by >= 0 && hit) {
        ++m_leftOut[static_cast<std::size_t>(by)].hits;
    }
    return by >= 0;
}

bool RegPrinter::node(const engine::HitTree& tree, std::size_t index) {
    const engine::TreeNode& node = tree[index];
    const bool value = node.kind == engine::NodeKind::Value;
    if (leftOut(tree, index, value || node.image == engine::ImageKeyHit)) {
        return true;
    }
    if (!value && node.image != engine::ImageKeyHit) {
        m_chain.enter(tree, index);
        return true; // a root or a key on the way: made by importing what is below it
    }
    m_line.clear();
    const auto section = value ? node.parent : static_cast<std::int32_t>(index);
    if (section != m_section) {
        m_section = section;
        m_line += "\r\n[";
        m_line += m_chain.enter(tree, static_cast<std::size_t>(section));
        m_line += "]\r\n";
    }
    if (value) {
        m_line += regValueLine(tree.valueName(index), node.valueType, node.data);
        m_line += "\r\n";
    }
    return write(m_line);
}

} // namespace tolmark::output
