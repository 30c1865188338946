#include "UiFixture.h"

#include <QAbstractItemView>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QtTest>
#include <string>

#include "ui/HitTreeModel.h"
#include "ui/frmTrawl.h"

#ifdef _WIN32
#include "WineTools.h"
#endif

namespace tolmark::test {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool openFileSource(const QString& path, registry::OpenedRegistry& opened, std::string* err) {
    return registry::openSources({registry::Source{ui::toUtf8(path), std::nullopt}}, {}, opened,
                                 err);
}

using registry::MemoryRegistry;

void setString(MemoryRegistry::Key& key, const char* name, const char* text, std::uint32_t type) {
    std::string data(text);
    data.push_back('\0');
    MemoryRegistry::setValue(key, name, type, std::move(data));
}

void setDword(MemoryRegistry::Key& key, const char* name, std::uint32_t value) {
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i) {
        data[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    MemoryRegistry::setValue(key, name, registry::REG_DWORD, std::move(data));
}

std::unique_ptr<MemoryRegistry> acmeRegistry() {
    auto reg = std::make_unique<MemoryRegistry>();
    auto& classes = *reg->root(registry::HKEY_CLASSES_ROOT);
    setString(MemoryRegistry::createPath(classes, ".acme"), "", "AcmeFile");
    setString(MemoryRegistry::createPath(classes, ".txt"), "", "txtfile");

    auto& users = *reg->root(registry::HKEY_USERS);
    setString(MemoryRegistry::createPath(users, ".Default\\Software\\Vendor"), "Owner", "ACME Inc");

    auto& machine = *reg->root(registry::HKEY_LOCAL_MACHINE);
    auto& corp = MemoryRegistry::createPath(machine, "Software\\Acme Corp");
    setString(corp, "Version", "1.0");
    setString(corp, "Path", "C:\\Acme", registry::REG_EXPAND_SZ);
    setString(MemoryRegistry::createPath(machine, "Software\\tolmark\\main"), "sf1", "acme");
    MemoryRegistry::createPath(machine, "System\\Select");

    auto& user = *reg->root(registry::HKEY_CURRENT_USER);
    auto& software = MemoryRegistry::createPath(user, "Software\\Widgets");
    setString(software, "Maker", "acme");
    setDword(software, "Count", 7);
    MemoryRegistry::createPath(user, "Software\\Widgets\\AcmeTools");
    setString(MemoryRegistry::createPath(user, "Environment"), "TEMP", "C:\\Temp");
    return reg;
}

std::unique_ptr<MemoryRegistry> bulkRegistry(int count) {
    auto reg = std::make_unique<MemoryRegistry>();
    auto& bulk = MemoryRegistry::createPath(*reg->root(registry::HKEY_CURRENT_USER), "Bulk");
    for (int i = 0; i < count; ++i) {
        const std::string name = (i % 10 == 0 ? "acme" : "key") + std::to_string(i);
        setDword(MemoryRegistry::createSubkey(bulk, name), "n", static_cast<std::uint32_t>(i));
    }
    return reg;
}

engine::SearchOptions acmeOptions() {
    engine::SearchOptions options;
    for (const engine::Root root : {engine::Root::ClassesRoot, engine::Root::Users,
                                    engine::Root::LocalMachine, engine::Root::CurrentUser}) {
        options.roots[static_cast<int>(root)] = true;
    }
    return options;
}

TrawlWindow::TrawlWindow(const TrawlSpec& spec) {
    if (spec.registry == nullptr) {
        m_acme = acmeRegistry();
    }
    m_window = std::make_unique<ui::frmTrawl>(
        spec.registry != nullptr ? *spec.registry : *m_acme, m_session, spec.searchText,
        spec.options, spec.autoStop, spec.minimize, nullptr,
        spec.clock != nullptr ? *spec.clock : engine::steadyClock());
}

TrawlWindow::~TrawlWindow() = default;

void UserFeedback::install() {
    ui::setMessageHook([this](const ui::MessageRequest& request) { messages.append(request); });
    ui::setBeepHook([this] { ++beeps; });
}

void UserFeedback::clear() {
    messages.clear();
    beeps = 0;
}

std::vector<ShownNode> shownNodes(const ui::frmTrawl& window) {
    const auto* view = window.findChild<QAbstractItemView*>(QStringLiteral("TreeView1"));
    std::vector<ShownNode> nodes;
    if (!view) {
        return nodes;
    }
    // Walks the model, then orders by node key number, which is the order of making.
    const QAbstractItemModel* model = view->model();
    std::vector<std::pair<int, ShownNode>> keyed;
    std::vector<QModelIndex> pending = {QModelIndex()};
    while (!pending.empty()) {
        const QModelIndex parent = pending.back();
        pending.pop_back();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            const QString key = index.data(ui::HitTreeModel::NodeKeyRole).toString();
            keyed.emplace_back(key.chopped(1).toInt(),
                               ShownNode{index.data(ui::HitTreeModel::FullPathRole).toString(),
                                         index.data(ui::HitTreeModel::ImageRole).toInt()});
            pending.push_back(index);
        }
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, node] : keyed) {
        nodes.push_back(node);
    }
    return nodes;
}

void duringTheWalk(ui::frmTrawl& window, std::function<void()> action) {
    auto* poll = new QTimer(&window);
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, action] {
        if (window.walking()) {
            poll->stop();
            poll->deleteLater();
            action();
        }
    });
    poll->start();
}

bool havePdfToText() {
    return QString::fromUtf8(PDFTOTEXT_EXECUTABLE).size() > 0 &&
           !QString::fromUtf8(PDFTOTEXT_EXECUTABLE).endsWith(QStringLiteral("NOTFOUND"));
}

QStringList pdfLines(const QString& file) {
    if (!havePdfToText()) {
        return {};
    }
#ifdef _WIN32
    // Under Wine the program is the Linux pdftotext.
    const QByteArray text =
        outputOf(QString::fromUtf8(PDFTOTEXT_EXECUTABLE),
                 {QStringLiteral("-layout"), unixPathUnderWine(file), QStringLiteral("-")});
#else
    QProcess process;
    process.start(QString::fromUtf8(PDFTOTEXT_EXECUTABLE),
                  {QStringLiteral("-layout"), file, QStringLiteral("-")});
    process.waitForFinished(30000);
    const QByteArray text = process.readAllStandardOutput();
#endif
    QStringList lines;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) {
            lines.append(trimmed);
        }
    }
    return lines;
}

} // namespace tolmark::test

char* toString(const tolmark::test::ShownNode& node) {
    return QTest::toString(node.path + QStringLiteral(" [") + QString::number(node.image) +
                           QStringLiteral("]"));
}
