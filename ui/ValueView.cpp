#include "ValueView.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <vector>

#include "Look.h"
#include "Program.h"
#include "engine/DataSearch.h"
#include "engine/FileTime.h"
#include "engine/FormatValue.h"
#include "output/Escape.h"
#include "output/ValueData.h"
#include "registry/Text.h"

namespace tolmark::ui {

namespace {

// Closes the keys it opened, innermost first.
class OpenedPath {
public:
    explicit OpenedPath(registry::Registry& registry) : m_registry(registry) {}
    ~OpenedPath() {
        for (auto it = m_opened.rbegin(); it != m_opened.rend(); ++it) {
            m_registry.closeKey(*it);
        }
    }
    OpenedPath(const OpenedPath&) = delete;
    OpenedPath& operator=(const OpenedPath&) = delete;
    void keep(registry::Handle handle) { m_opened.push_back(handle); }

private:
    registry::Registry& m_registry;
    std::vector<registry::Handle> m_opened;
};

} // namespace

std::string storedBytes(std::uint32_t type, const std::string& data) {
    // Strings come from the registry interface in UTF-8; the registry keeps UTF-16LE.
    std::string scratch;
    return std::string(engine::storedForm(type, data, scratch));
}

ValueDetails readValueAgain(registry::Registry& registry, const engine::HitTree& tree,
                            std::size_t node) {
    const engine::TreeNode& value = tree[node];
    ValueDetails details;
    details.name = tree.valueName(node);
    details.type = value.valueType;
    details.data = value.data;

    // The key's path: its ancestors from the root down.
    std::vector<std::size_t> chain;
    for (std::int32_t p = value.parent; p >= 0; p = tree.parent(static_cast<std::size_t>(p))) {
        chain.push_back(static_cast<std::size_t>(p));
    }
    if (chain.empty()) {
        details.problem = "the value has no key";
        return details;
    }
    registry::Handle key = registry::NullHandle;
    for (const registry::PredefinedRoot& root : registry::Roots) {
        if (root.name == tree.text(chain.back())) {
            key = root.handle;
        }
    }
    if (key == registry::NullHandle) {
        details.problem = "unknown root " + std::string(tree.text(chain.back()));
        return details;
    }
    OpenedPath opened(registry);
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        registry::Handle child = registry::NullHandle;
        const registry::Status status =
            registry.openKey(key, tree.text(*it), registry::KEY_READ, child);
        if (status != registry::ERROR_SUCCESS) {
            details.problem = "RegOpenKeyEx failed. Return=" + std::to_string(status);
            return details;
        }
        opened.keep(child);
        key = child;
    }
    registry::KeyInfo info;
    if (registry.queryKeyInfo(key, info) == registry::ERROR_SUCCESS) {
        details.keyLastWrite = info.lastWriteTime;
    }
    std::string name;
    std::string data;
    // The value is read at the index it was enumerated at; when that entry is no longer
    // it (the key changed since), it is looked for by its exact name.
    std::uint32_t type = 0;
    if (const registry::Status status = registry.enumValue(key, value.valueIndex, name, type, data);
        (status == registry::ERROR_SUCCESS || status == registry::ERROR_MORE_DATA) &&
        name == details.name) {
        details.type = type;
        details.data = data;
        details.reread = true;
        return details;
    }
    for (std::uint32_t index = 0;; ++index) {
        const registry::Status status = registry.enumValue(key, index, name, type, data);
        if (status == registry::ERROR_NO_MORE_ITEMS) {
            details.problem = "the value is no longer there";
            return details;
        }
        if (status != registry::ERROR_SUCCESS && status != registry::ERROR_MORE_DATA) {
            details.problem = "RegEnumValue failed. Return=" + std::to_string(status);
            return details;
        }
        if (name == details.name) {
            details.type = type;
            details.data = data;
            details.reread = true;
            return details;
        }
    }
}

QString hexDump(const std::string& bytes) {
    QString dump;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
        QString hex;
        QString text;
        for (std::size_t i = offset; i < offset + 16; ++i) {
            if (i < bytes.size()) {
                const auto b = static_cast<unsigned char>(bytes[i]);
                hex += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0'));
                text +=
                    (b >= 0x20 && b < 0x7F) ? QLatin1Char(static_cast<char>(b)) : QLatin1Char('.');
            } else {
                hex += QStringLiteral("   ");
            }
        }
        dump += QStringLiteral("%1  %2 %3\n").arg(offset, 8, 16, QLatin1Char('0')).arg(hex, text);
    }
    return dump;
}

QString describeValue(const ValueDetails& value) {
    const bool unnamed = value.name.find_first_not_of(' ') == std::string::npos;
    std::string display;
    engine::formatValueData(value.type, value.data, display);
    QString text =
        QStringLiteral("Name: ") +
        (unnamed ? QStringLiteral("(Default)") : fromUtf8(output::escapeControls(value.name))) +
        QStringLiteral("\nType: ") + fromUtf8(engine::typeName(value.type)) +
        QStringLiteral(" (%1)").arg(value.type) +
        QStringLiteral("\nSize: %1 bytes").arg(output::storedSize(value.type, value.data)) +
        QStringLiteral("\nData: ") + fromUtf8(output::escapeControls(display)) +
        QStringLiteral("\nKey last written: ") +
        (value.keyLastWrite != 0 ? fromUtf8(engine::formatIsoTime(value.keyLastWrite))
                                 : QStringLiteral("not known (the source keeps no times)")) +
        QStringLiteral("\n");
    if (!value.reread) {
        text += QStringLiteral("\n(Not read again: ") + fromUtf8(value.problem) +
                QStringLiteral("; shown as the scan found it.)\n");
    }
    const bool isString = value.type == registry::REG_SZ || value.type == registry::REG_EXPAND_SZ ||
                          value.type == registry::REG_MULTI_SZ;
    text += QStringLiteral("\nBytes%1:\n")
                .arg(isString ? QStringLiteral(" (as stored: UTF-16LE)") : QString()) +
            hexDump(storedBytes(value.type, value.data));
    return text;
}

ValueView::ValueView(const QString& path, const ValueDetails& value, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("valueView"));
    setWindowTitle(programTitle() + QStringLiteral(" - value"));
    setFont(defaultFont());
    auto* layout = new QVBoxLayout(this);
    auto* where = new QLabel(path, this);
    where->setObjectName(QStringLiteral("valuePath"));
    where->setTextFormat(Qt::PlainText);
    where->setWordWrap(true);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(where);
    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("valueText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(fixedPitchFont(9)); // the dump's columns line up
    text->setPlainText(describeValue(value));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(640, 420);
    fitCaptions(this);
}

} // namespace tolmark::ui
