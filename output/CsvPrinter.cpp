#include "CsvPrinter.h"

#include "Escape.h"
#include "RecordMarks.h"
#include "ValueData.h"
#include "engine/FileTime.h"
#include "engine/FormatValue.h"

namespace tolmark::output {

CsvPrinter::CsvPrinter(Output& out, Formulas formulas, bool withState)
    : m_out(out), m_neutralise(formulas == Formulas::Neutralised),
      m_chain(PathChain::Texts::AsTheyAre), m_withState(withState) {}

bool CsvPrinter::begin() {
    return m_out.write(m_withState ? "path,kind,name,type,size,data,last_write,state\r\n"
                                   : "path,kind,name,type,size,data,last_write\r\n");
}

void CsvPrinter::field(std::string_view text, bool last) {
    std::string escaped;
    // Tested on the text itself: escaping turns a leading tab or carriage return into
    // "\x09", which the reader of the exact text would not see.
    if (m_neutralise && !text.empty() &&
        std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        escaped.push_back('\'');
    }
    appendEscapedControls(escaped, text);
    if (escaped.find_first_of(",\"") == std::string::npos) {
        m_line += escaped;
    } else {
        m_line += '"';
        for (char c : escaped) {
            if (c == '"') {
                m_line += '"';
            }
            m_line += c;
        }
        m_line += '"';
    }
    m_line += last ? "\r\n" : ",";
}

bool CsvPrinter::node(const engine::HitTree& tree, std::size_t index) {
    const engine::TreeNode& node = tree[index];
    m_line.clear();
    const bool value = node.kind == engine::NodeKind::Value;
    // A value's record names the key holding it, which is the node's parent.
    const std::size_t keyIndex = value ? static_cast<std::size_t>(node.parent) : index;
    const std::string path = m_chain.enter(tree, keyIndex);
    field(path);
    field(value ? "value" : node.kind == engine::NodeKind::Root ? "root" : "key");
    if (value) {
        field(tree.valueName(index));
        field(engine::typeName(node.valueType));
        field(std::to_string(storedSize(node.valueType, node.data)));
        const DecodedData decoded = decodeData(node.valueType, node.data);
        std::string data;
        switch (decoded.shape) {
        case DataShape::Number:
            data = std::to_string(decoded.number);
            break;
        case DataShape::Text:
            data = decoded.text;
            break;
        case DataShape::List:
            data = "[";
            for (std::size_t i = 0; i < decoded.list.size(); ++i) {
                if (i > 0) {
                    data += ',';
                }
                appendJsonString(data, escapeControls(decoded.list[i]));
            }
            data += ']';
            break;
        case DataShape::Bytes:
            appendStoredHex(data, node.valueType, node.data);
            break;
        }
        field(data);
    } else {
        field("");
        field("");
        field("");
        field("");
    }
    const std::uint64_t time = tree[keyIndex].lastWriteTime;
    field(time != 0 ? engine::formatIsoTime(time) : std::string(), !m_withState);
    if (m_withState) {
        field(stateWord(node), true);
    }
    return m_out.write(m_line);
}

} // namespace tolmark::output
