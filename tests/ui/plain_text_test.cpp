// Registry text and file names reach the windows as plain text: a key, a value or a
// source named with markup such as <img src="..."> is shown as it is written, and no
// file it names is opened (rich text would read the file; /dev/zero until memory
// runs out, a FIFO forever).
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "UiFixture.h"
#include "ui/HitTreeView.h"
#include "ui/QtSettingsStore.h"
#include "ui/frmMain.h"
#include "ui/frmTrawl.h"

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

using namespace tolmark;
using namespace tolmark::test;
using ui::frmTrawl;

namespace {

#ifdef __linux__
// Counts the times a file of `folder` is opened from now on.
class OpenWatch {
public:
    explicit OpenWatch(const QString& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_watch(inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN)) {}
    ~OpenWatch() { ::close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool watching() const { return m_fd >= 0 && m_watch >= 0; }
    // Names of the files opened since the last call.
    QStringList opened() {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) {
                return names;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                names.append(event->len ? QString::fromLocal8Bit(event->name) : QString());
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    int m_watch;
};

// Shows `widget`'s tooltip as hovering over it would.
void hover(QWidget* widget, QPoint at = QPoint(2, 2)) {
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QCoreApplication::sendEvent(widget, &help);
    QCoreApplication::processEvents();
}

QModelIndex findRow(QAbstractItemModel* model, const QString& startsWith,
                    const QModelIndex& parent = {}) {
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString().startsWith(startsWith)) {
            return index;
        }
        if (const QModelIndex below = findRow(model, startsWith, index); below.isValid()) {
            return below;
        }
    }
    return {};
}
#endif

} // namespace

class PlainTextTest : public QObject {
    Q_OBJECT
    UserFeedback m_feedback;

private slots:
    void initTestCase() { m_feedback.install(); }

    void markupInRegistryTextOpensNoFile() {
#ifndef __linux__
        QSKIP("watches files with inotify");
#else
        QTemporaryDir folder;
        const QString trap = folder.filePath(QStringLiteral("trap.png"));
        QVERIFY(writeFile(trap, "not a picture"));
        OpenWatch watch(folder.path());
        QVERIFY(watch.watching());
        const QString markup = QStringLiteral("<img src=\"%1\">").arg(trap);
        const std::string name = ui::toUtf8(markup);
        // Where a file was opened, from the last look on.
        QStringList openedBy;
        const auto look = [&](const char* where) {
            if (!watch.opened().isEmpty()) {
                openedBy.append(QString::fromLatin1(where));
            }
        };

        // A key named with the markup, deep enough that the walk is inside it when the
        // window refreshes, and a value whose row is wider than the tree.
        auto reg = std::make_unique<registry::MemoryRegistry>();
        auto& evidence = registry::MemoryRegistry::createPath(
            *reg->root(registry::HKEY_CURRENT_USER), "Software\\" + name + "Evidence");
        for (int i = 0; i < 200; ++i) {
            setDword(registry::MemoryRegistry::createSubkey(evidence, "k" + std::to_string(i)), "n",
                     static_cast<std::uint32_t>(i));
        }
        setString(evidence, (name + "Value").c_str(), (name + std::string(300, 'x')).c_str());
        engine::SearchOptions options;
        options.roots[static_cast<int>(engine::Root::CurrentUser)] = true;

        engine::Session session;
        frmTrawl window(*reg, session, markup, options, false, false);
        QVERIFY(window.load());
        window.setPumpPacing(1, 0);
        auto* scanning = window.findChild<QLabel*>(QStringLiteral("lblScanning"));
        // The live path, once the walk is inside the key.
        QString scanningText;
        QTimer poll;
        poll.setInterval(0);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (window.walking() && scanning->toolTip().contains(QStringLiteral("Evidence"))) {
                poll.stop();
                window.grab();
                look("the window");
                hover(scanning);
                look("lblScanning's tooltip");
                scanningText = QTextDocumentFragment::fromHtml(scanning->toolTip()).toPlainText();
            }
        });
        poll.start();
        window.show();
        QTRY_VERIFY(!window.awaitingActivation() && !window.walking());
        QVERIFY2(scanningText.contains(markup + QStringLiteral("Evidence")),
                 qPrintable(scanningText));

        // The search text, shown shortened with its tooltip whole.
        auto* searching = window.findChild<QLabel*>(QStringLiteral("lblSearching_for"));
        QVERIFY2(searching->text().contains(QStringLiteral("<img")), qPrintable(searching->text()));
        window.grab();
        look("lblSearching_for");
        hover(searching);
        look("lblSearching_for's tooltip");

        // A row's tooltip, and the value's own window.
        auto* view = window.findChild<ui::HitTreeView*>(QStringLiteral("TreeView1"));
        const QModelIndex value = findRow(view->model(), markup + QStringLiteral("Value="));
        QVERIFY(value.isValid());
        view->setCurrentIndex(value);
        view->scrollTo(value);
        hover(view->viewport(), view->visualRect(value).center());
        look("a row's tooltip");
        QDialog* shown = window.showValue();
        QVERIFY(shown);
        shown->grab();
        look("the value view");
        QVERIFY(shown->findChild<QLabel*>(QStringLiteral("valuePath"))->text().contains(markup));
        shown->close();

        // The main window's tooltip names the source; a message box quotes it.
        QTemporaryDir settingsFolder;
        ui::QtSettingsStore store(settingsFolder.path());
        ui::frmMain main(*reg, store, session);
        registry::OpenedRegistry opened;
        opened.description = name + "\\system.reg";
        opened.notices = {{registry::Notice::Kind::Warning, {}, name + "\\user.reg: damaged"}};
        main.setRegistryInfo(opened);
        main.show();
        hover(&main);
        look("the main window's tooltip");
        ui::setMessageHook(nullptr);
        QString boxText;
        QTimer::singleShot(0, this, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                box->grab();
                if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                    boxText = label->text();
                }
                box->close();
            }
        });
        ui::showMessageBox(&main, markup + QStringLiteral("Evidence"), ui::programTitle());
        m_feedback.install();
        look("a message box");
        QCOMPARE(boxText, markup + QStringLiteral("Evidence"));
        QVERIFY2(openedBy.isEmpty(), qPrintable(openedBy.join(QStringLiteral(", "))));
#endif
    }
};

QTEST_MAIN(PlainTextTest)
#include "plain_text_test.moc"
