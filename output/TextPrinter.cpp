#include "TextPrinter.h"

#include "RecordMarks.h"

namespace tolmark::output {

TextPrinter::TextPrinter(Output& out, PathChain::Texts texts, std::string_view lineEnd)
    : m_out(out), m_chain(texts), m_lineEnd(lineEnd) {}

bool TextPrinter::node(const engine::HitTree& tree, std::size_t index) {
    m_line = m_chain.enter(tree, index);
    m_line.append(deletedSuffix(tree[index]));
    m_line.append(m_lineEnd);
    return m_out.write(m_line);
}

} // namespace tolmark::output
