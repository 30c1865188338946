#include "JsonPrinter.h"

#include "Escape.h"
#include "RecordMarks.h"
#include "ValueData.h"
#include "engine/FileTime.h"
#include "engine/FormatValue.h"

namespace tolmark::output {

JsonPrinter::JsonPrinter(Output& out) : m_out(out), m_chain(PathChain::Texts::AsTheyAre) {}

bool JsonPrinter::node(const engine::HitTree& tree, std::size_t index) {
    const engine::TreeNode& node = tree[index];
    const std::string& path = m_chain.enter(tree, index);
    m_line.assign("{\"key\":");
    appendJsonString(m_line, node.key);
    m_line += ",\"parent\":";
    if (node.parent < 0) {
        m_line += "null";
    } else {
        appendJsonString(m_line, tree[static_cast<std::size_t>(node.parent)].key);
    }
    m_line += ",\"kind\":";
    switch (node.kind) {
    case engine::NodeKind::Root:
        m_line += "\"root\"";
        break;
    case engine::NodeKind::Key:
        m_line += "\"key\"";
        break;
    case engine::NodeKind::Value:
        m_line += "\"value\"";
        break;
    }
    m_line += ",\"text\":";
    appendJsonData(m_line, node.text);
    m_line += ",\"image\":";
    m_line += std::to_string(node.image);
    m_line += ",\"path\":";
    if (m_chain.valid()) {
        m_line += "{\"text\":";
        appendJsonString(m_line, path);
        m_line += '}';
    } else {
        appendJsonData(m_line, path);
    }
    if (node.kind == engine::NodeKind::Value) {
        m_line += ",\"name\":";
        appendJsonData(m_line, tree.valueName(index));
        m_line += ",\"type\":";
        appendJsonString(m_line, engine::typeName(node.valueType));
        m_line += ",\"data\":";
        appendJsonData(m_line, tree.valueData(index));
        m_line += ",\"size\":";
        m_line += std::to_string(storedSize(node.valueType, node.data));
        m_line += ",\"value\":";
        const DecodedData decoded = decodeData(node.valueType, node.data);
        switch (decoded.shape) {
        case DataShape::Number:
            m_line += std::to_string(decoded.number);
            break;
        case DataShape::Text:
            appendJsonData(m_line, decoded.text);
            break;
        case DataShape::List:
            m_line += '[';
            for (std::size_t i = 0; i < decoded.list.size(); ++i) {
                if (i > 0) {
                    m_line += ',';
                }
                appendJsonData(m_line, decoded.list[i]);
            }
            m_line += ']';
            break;
        case DataShape::Bytes:
            m_line += '"';
            appendStoredHex(m_line, node.valueType, node.data);
            m_line += '"';
            break;
        }
    } else {
        m_line += ",\"lastWrite\":";
        if (node.lastWriteTime == 0) {
            m_line += "null";
        } else {
            appendJsonString(m_line, engine::formatIsoTime(node.lastWriteTime));
        }
    }
    if (node.deleted()) {
        m_line += node.state.kind == registry::RecordState::Kind::RemovedByLogs
                      ? ",\"deleted\":\"by the logs\""
                      : ",\"deleted\":true";
        if (node.state.hasOffset) {
            m_line += ",\"offset\":";
            m_line += std::to_string(node.state.offset);
        }
        m_line += node.state.pathComplete ? ",\"pathComplete\":true" : ",\"pathComplete\":false";
        if (node.kind == engine::NodeKind::Value) {
            m_line += node.state.dataCertain ? ",\"dataCertain\":true" : ",\"dataCertain\":false";
        }
    }
    m_line += "}\n";
    return m_out.write(m_line);
}

} // namespace tolmark::output
