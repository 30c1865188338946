// The scan window driven by object name: a scan to completion, pause and
// "Find Next", Auto-Stop, Enter, closing mid-walk, failures and printing.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "UiFixture.h"
#include "registry/Sources.h"
#include "support/FaultRegistry.h"
#include "support/ForwardingRegistry.h"
#include "support/HostileHive.h"
#include "ui/HitExport.h"
#include "ui/HitTreeModel.h"
#include "ui/HitTreeView.h"
#include "ui/Printing.h"
#include "ui/ValueView.h"
#include "ui/frmTrawl.h"
#ifdef _WIN32
#include <QSettings>

#include "ui/win/WindowsPlatform.h"
#endif

using namespace tolmark;
using namespace tolmark::test;
using ui::frmTrawl;

namespace {

const std::vector<ShownNode> AcmeNodes = {
    {QStringLiteral("HKEY_CLASSES_ROOT"), 3},
    {QStringLiteral("HKEY_CLASSES_ROOT\\.acme"), 1},
    {QStringLiteral("HKEY_CLASSES_ROOT\\.acme\\{default}=\"AcmeFile\""), 4},
    {QStringLiteral("HKEY_USERS"), 3},
    {QStringLiteral("HKEY_USERS\\.Default"), 6},
    {QStringLiteral("HKEY_USERS\\.Default\\Software"), 6},
    {QStringLiteral("HKEY_USERS\\.Default\\Software\\Vendor"), 6},
    {QStringLiteral("HKEY_USERS\\.Default\\Software\\Vendor\\Owner=\"ACME Inc\""), 4},
    {QStringLiteral("HKEY_LOCAL_MACHINE"), 3},
    {QStringLiteral("HKEY_LOCAL_MACHINE\\Software"), 6},
    {QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Acme Corp"), 1},
    {QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Acme Corp\\Path=\"C:\\Acme\""), 4},
    {QStringLiteral("HKEY_CURRENT_USER"), 3},
    {QStringLiteral("HKEY_CURRENT_USER\\Software"), 6},
    {QStringLiteral("HKEY_CURRENT_USER\\Software\\Widgets"), 6},
    {QStringLiteral("HKEY_CURRENT_USER\\Software\\Widgets\\Maker=\"acme\""), 4},
    {QStringLiteral("HKEY_CURRENT_USER\\Software\\Widgets\\AcmeTools"), 1},
};

template <typename T> T* control(const QWidget& window, const char* name) {
    auto* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found) {
        qFatal("no control %s", name);
    }
    return found;
}

QString text(const QWidget& window, const char* name) {
    if (auto* label = window.findChild<QLabel*>(QString::fromLatin1(name))) {
        return label->text();
    }
    return control<QAbstractButton>(window, name)->text();
}

bool enabled(const QWidget& window, const char* name) {
    return control<QWidget>(window, name)->isEnabled();
}

// The driver has run and returned (paused, finished or failed).
bool settled(const frmTrawl& window) {
    return !window.awaitingActivation() && !window.walking();
}

bool isDone(const frmTrawl& window) {
    return text(window, "lblScanning") == QStringLiteral("***** DONE! *****");
}

struct Finished {
    std::vector<ShownNode> nodes;
    engine::ScanCounters counters;
};

// The continuous result: what every interrupted scan of the same registry must end with.
Finished continuousResult(registry::Registry& reg, const engine::SearchOptions& options,
                          const QString& searchText) {
    TrawlWindow trawl(TrawlSpec{.registry = &reg, .searchText = searchText, .options = options});
    frmTrawl& window = trawl.window();
    if (!window.load()) {
        return {};
    }
    window.show();
    if (!QTest::qWaitFor([&] { return settled(window); })) {
        return {};
    }
    return {shownNodes(window), window.scan()->counters()};
}

// Every subkey costs `sleepMs` of real time and ten milliseconds of the scan's clock.
class SlowRegistry final : public tolmark::testing::ForwardingRegistry {
public:
    SlowRegistry(registry::Registry& inner, ManualClock& clock, int sleepMs)
        : ForwardingRegistry(inner), m_clock(clock), m_sleepMs(sleepMs) {}
    registry::Status enumKey(registry::Handle k, std::uint32_t i, std::string& name,
                             std::uint32_t max) override {
        if (m_sleepMs > 0) {
            QThread::msleep(static_cast<unsigned long>(m_sleepMs));
        }
        m_clock.advance(10);
        advanced += 10;
        return m_inner.enumKey(k, i, name, max);
    }
    std::int64_t advanced = 0;

private:
    ManualClock& m_clock;
    int m_sleepMs;
};

// Records each window state change as "minimized or not".
class WindowStateLog final : public QObject {
public:
    WindowStateLog(QWidget& window, QList<bool>& states) : m_window(window), m_states(states) {
        window.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // The window's own changes; the platform echoes them later as spontaneous events.
        if (event->type() == QEvent::WindowStateChange && !event->spontaneous()) {
            m_states.append(m_window.isMinimized());
        }
        return false;
    }

private:
    QWidget& m_window;
    QList<bool>& m_states;
};

} // namespace

// The hive of hostile names as a file of the folder.
QString writeHostileHive(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("suspect.hiv"));
    tolmark::testing::hostileHive().writeTo(ui::toUtf8(path));
    return path;
}

// A text file's bytes as the system writes them: CR LF line ends on Windows.
QByteArray asTextFile(QByteArray lines) {
#ifdef Q_OS_WIN
    lines.replace("\n", "\r\n");
#endif
    return lines;
}

// The hits of `text` in `source`, saved from the window in every format, are the bytes
// tolmark-find writes; CSV and JSON carry a last-write time for every key a hive has.
void compareSavedWithFind(const QTemporaryDir& folder, const QString& source, const QString& text) {
    registry::OpenedRegistry opened;
    std::string error;
    QVERIFY2(openFileSource(source, opened, &error), error.c_str());
    TrawlWindow trawl(TrawlSpec{.registry = opened.registry.get(), .searchText = text});
    frmTrawl& window = trawl.window();
    QVERIFY(window.load());
    window.show();
    QTRY_VERIFY(settled(window));
    QVERIFY(isDone(window));
    const bool hive = source.endsWith(QStringLiteral(".hiv"));
    const struct {
        const char* format;
        const char* file;
    } formats[] = {
        {"text", "hits.txt"}, {"csv", "hits.csv"}, {"json", "hits.jsonl"}, {"reg", "hits.reg"}};
    for (const auto& f : formats) {
        const QString saved = folder.filePath(QString::fromLatin1(f.file));
        QCOMPARE(window.saveHitsTo(saved, static_cast<int>(*ui::hitFormatOfSuffix(saved))),
                 QString());
        QProcess find;
        find.start(QStringLiteral(TOLMARK_FIND_EXE),
                   {QStringLiteral("--format"), QString::fromLatin1(f.format), text, source});
        QVERIFY(find.waitForFinished(30000));
        QCOMPARE(find.exitCode(), 0);
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QByteArray expected = find.readAllStandardOutput();
        QVERIFY(expected.size() > 20);
        if (QByteArray(f.format) == "text") {
            expected = asTextFile(expected);
        }
        QCOMPARE(written, expected);
        if (hive && QByteArray(f.format) == "json") {
            // Every key of the hive on the way to a hit, and the hive's own key.
            const auto keys = written.count("\"kind\":\"key\"");
            QCOMPARE(keys, static_cast<qsizetype>(tolmark::testing::hostileNames().size() + 2));
            QCOMPARE(written.count("\"lastWrite\":\"2024-06-01T12:00:00"), keys);
        }
        if (hive && QByteArray(f.format) == "csv") {
            QCOMPARE(written.count(",2024-06-01T12:00:00"),
                     written.count("\r\n") - written.count(",root,") - 1);
        }
    }
}

class ScanWindowTest : public QObject {
    Q_OBJECT
    UserFeedback m_feedback;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        m_feedback.install();
    }
    void init() { m_feedback.clear(); }

    void controlsCarryTheirDesignedCaptionsAndPlaces() {
        TrawlWindow trawl;
        frmTrawl& window = trawl.window();
        QCOMPARE(window.objectName(), QStringLiteral("frmTrawl"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Rozazido zed Eziraviz ..."));
        QCOMPARE(window.size(), QSize(521, 409));
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
        struct Case {
            const char* name;
            const char* caption;
            QRect geometry;
        };
        const Case cases[] = {
            {"Label6", "Searching for...", {12, 4, 125, 25}},
            {"chkAuto_stop", "Auto-Stop Mode", {416, 0, 97, 17}},
            {"chkMinimize", "Run Minimized", {416, 16, 101, 17}},
            {"lblScanning", "xxxXX", {12, 36, 501, 29}},
            {"Label7", "Scanned", {132, 68, 105, 21}},
            {"Label2", "Hits", {244, 68, 105, 21}},
            {"Label1", "E.T. =>", {360, 68, 57, 17}},
            {"lblET", "xxxXXX", {420, 68, 93, 16}},
            {"Label3", "Key Names =>", {12, 88, 117, 21}},
            {"lblSKeyName", "", {132, 88, 105, 21}},
            {"lblHValueData", "", {244, 128, 105, 21}},
            {"cmdCancel", "PAUSE", {360, 86, 153, 34}},
            {"cmdPrint", "PRINT", {360, 124, 77, 25}},
            {"cmdExit", "EXIT", {444, 124, 69, 25}},
        };
        for (const Case& c : cases) {
            QCOMPARE(text(window, c.name), QString::fromLatin1(c.caption));
            QCOMPARE(control<QWidget>(window, c.name)->geometry(), c.geometry);
        }
        QCOMPARE(control<QWidget>(window, "TreeView1")->geometry(), QRect(4, 152, 513, 233));
        // Docked to the bottom edge, across the whole window.
        const QRect bar = control<QWidget>(window, "ProgressBar1")->geometry();
        QCOMPARE(bar.bottom(), window.height() - 1);
        QCOMPARE(bar.width(), window.width());
        // Rows of one height, laid out by the view itself: no per-row layout to redo.
        QVERIFY(window.findChild<ui::HitTreeView*>(QStringLiteral("TreeView1")));
        QVERIFY(!enabled(window, "cmdPrint"));

        // Live displays are yellow on black; captions blue.
        const QPalette live = control<QLabel>(window, "lblHKeyName")->palette();
        QCOMPARE(live.color(QPalette::WindowText), QColor(Qt::yellow));
        QCOMPARE(live.color(QPalette::Window), QColor(Qt::black));
        QCOMPARE(control<QLabel>(window, "Label2")->palette().color(QPalette::WindowText),
                 QColor(Qt::blue));
        QCOMPARE(control<QWidget>(window, "cmdCancel")->font().pointSizeF(), 18.0);
        QVERIFY(control<QWidget>(window, "cmdCancel")->font().bold());
    }

    // Long texts stay inside their displays and leave the check boxes beside them
    // readable: the search text loses its middle, the path the keys between its root
    // and its deepest end; both are whole in the tooltips.
    void longTextsFitTheirDisplays() {
        auto reg = std::make_unique<registry::MemoryRegistry>();
        QString path = QStringLiteral("\\\\HKEY_CURRENT_USER");
        std::string keyPath;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "A rather long key name at level " + std::to_string(i);
            keyPath += (keyPath.empty() ? "" : "\\") + name;
            path += QStringLiteral(" \\") + QString::fromStdString(name);
        }
        const std::string deepest = "deepest acme " + std::string(60, 'x') + " the end key";
        keyPath += "\\" + deepest;
        path += QStringLiteral(" \\") + QString::fromStdString(deepest);
        registry::MemoryRegistry::createPath(*reg->root(registry::HKEY_CURRENT_USER), keyPath);
        engine::SearchOptions options;
        options.roots[static_cast<int>(engine::Root::CurrentUser)] = true;
        const QString shortText = QStringLiteral("acme");
        const QString longText =
            QStringLiteral("acme ") + QString(60, QLatin1Char('x')) + QStringLiteral(" the end");
        for (const QString& searchText : {shortText, longText}) {
            TrawlWindow trawl(TrawlSpec{.registry = reg.get(),
                                        .searchText = searchText,
                                        .options = options,
                                        .autoStop = true});
            frmTrawl& window = trawl.window();
            QVERIFY(window.load());
            window.show();
            QTRY_VERIFY(settled(window)); // stopped at the deepest key
            const auto* searching = control<QLabel>(window, "lblSearching_for");
            const int boxes = std::min(control<QWidget>(window, "chkAuto_stop")->x(),
                                       control<QWidget>(window, "chkMinimize")->x());
            QVERIFY(searching->geometry().right() < boxes);
            QVERIFY(searching->fontMetrics().horizontalAdvance(searching->text()) <=
                    searching->contentsRect().width());
            QVERIFY(searching->text().startsWith(QStringLiteral("  \"acme")));
            if (searchText == shortText) {
                QCOMPARE(searching->text(), QStringLiteral("  \"acme\" "));
            } else {
                QVERIFY(searching->text().endsWith(QStringLiteral("the end\" ")));
                QCOMPARE(searching->toolTip(), ui::plainToolTip(longText));
            }

            const auto* scanning = control<QLabel>(window, "lblScanning");
            const QRect room = scanning->contentsRect();
            const QRect needed = scanning->fontMetrics().boundingRect(
                QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, scanning->text());
            QVERIFY2(needed.height() <= room.height() && needed.width() <= room.width(),
                     qPrintable(scanning->text()));
            QVERIFY(scanning->alignment() & Qt::AlignTop);
            QVERIFY(scanning->text().startsWith(QStringLiteral("\\\\HKEY_CURRENT_USER \\")));
            QVERIFY(scanning->text().endsWith(QStringLiteral("x the end key")));
            QCOMPARE(scanning->toolTip(), ui::plainToolTip(path));
        }
    }

    void loadingSetsTheSearchTextAndCopiesTheMainWindowsModes() {
        TrawlWindow trawl(
            TrawlSpec{.searchText = QStringLiteral(" acme "), .autoStop = true, .minimize = true});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        QCOMPARE(text(window, "lblSearching_for"), QStringLiteral("  \" acme \" "));
        QVERIFY(control<QCheckBox>(window, "chkAuto_stop")->isChecked());
        QVERIFY(control<QCheckBox>(window, "chkMinimize")->isChecked());
        QVERIFY(!enabled(window, "cmdExit"));
        QCOMPARE(control<QProgressBar>(window, "ProgressBar1")->maximum(), 7);
        QVERIFY(window.awaitingActivation());
    }

    void aContinuousScanEndsWithCountersTreeAndTheCompletionDisplay() {
        auto reg = acmeRegistry();
        TrawlWindow trawl(TrawlSpec{.registry = reg.get()});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(settled(window));

        QCOMPARE(shownNodes(window), AcmeNodes);
        struct Counter {
            const char* label;
            const char* text;
        };
        const Counter counters[] = {
            {"lblSKeyName", "15"},  {"lblHKeyName", "3"},
            {"lblSValueName", "9"}, {"lblHValueName", ""}, // never incremented: stays empty
            {"lblSValueData", "9"}, {"lblHValueData", "4"},
        };
        for (const Counter& c : counters) {
            QCOMPARE(text(window, c.label), QString::fromLatin1(c.text));
        }
        QVERIFY(isDone(window));
        QCOMPARE(control<QLabel>(window, "lblScanning")->font().pointSizeF(), 18.0);
        QVERIFY(control<QLabel>(window, "lblScanning")->alignment() & Qt::AlignHCenter);
        QCOMPARE(text(window, "cmdCancel"), QStringLiteral("PAUSE"));
        QVERIFY(!enabled(window, "cmdCancel"));
        QVERIFY(enabled(window, "cmdExit"));
        QVERIFY(enabled(window, "cmdPrint"));
        QCOMPARE(m_feedback.beeps, 5);
        QVERIFY(m_feedback.messages.isEmpty());
        const auto* bar = control<QProgressBar>(window, "ProgressBar1");
        QCOMPARE(bar->value(), bar->maximum());
        // The newest node is the selected one.
        const auto* view = control<ui::HitTreeView>(window, "TreeView1");
        QCOMPARE(view->currentIndex().data(Qt::DisplayRole).toString(),
                 QStringLiteral("AcmeTools"));
        QVERIFY(view->isExpanded(view->currentIndex().parent()));
        QCOMPARE(reg->openHandleCount(), 0u);

        // EXIT closes the window and discards the scan.
        control<QPushButton>(window, "cmdExit")->click();
        QVERIFY(!window.isVisible());
        QVERIFY(window.scan() == nullptr);
    }

    void autoStopAndFindNextEndWithTheContinuousResult() {
        auto reg = acmeRegistry();
        const Finished expected = continuousResult(*reg, acmeOptions(), QStringLiteral("acme"));
        QCOMPARE(expected.nodes, AcmeNodes);

        TrawlWindow trawl(TrawlSpec{.registry = reg.get(), .autoStop = true});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.show();
        int stops = 0;
        while (true) {
            QTRY_VERIFY(settled(window));
            if (isDone(window)) {
                break;
            }
            ++stops;
            QCOMPARE(text(window, "cmdCancel"), QStringLiteral("Find Next"));
            QVERIFY(enabled(window, "cmdExit"));
            QVERIFY(enabled(window, "cmdPrint"));
            QVERIFY(text(window, "lblScanning").startsWith(QStringLiteral("\\\\HKEY_")));
            QVERIFY(stops <= 20);
            // Alternate the two ways of going on: the button and Enter anywhere in the window.
            if (stops % 2) {
                control<QPushButton>(window, "cmdCancel")->click();
            } else {
                QTest::keyClick(control<QWidget>(window, "TreeView1"), Qt::Key_Return);
            }
        }
        QCOMPARE(stops, 7); // three key-name hits and four value hits
        QCOMPARE(shownNodes(window), expected.nodes);
        QCOMPARE(window.scan()->counters(), expected.counters);
        QCOMPARE(reg->openHandleCount(), 0u);
    }

    void pausingAtEveryPumpEndsWithTheContinuousResult() {
        auto reg = bulkRegistry(60);
        engine::SearchOptions options;
        options.roots[static_cast<int>(engine::Root::CurrentUser)] = true;
        const Finished expected = continuousResult(*reg, options, QStringLiteral("acme"));
        QCOMPARE(expected.nodes.size(), 2u + 6u);

        TrawlWindow trawl(TrawlSpec{.registry = reg.get(), .options = options});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.setPumpPacing(1, 0);
        // Presses PAUSE at the first event pass of every walk.
        int pauses = 0;
        QTimer presser;
        presser.setInterval(0);
        connect(&presser, &QTimer::timeout, this, [&] {
            if (window.walking() && text(window, "cmdCancel") == QStringLiteral("PAUSE")) {
                ++pauses;
                control<QPushButton>(window, "cmdCancel")->click();
                // A second press in the same pump ("Find Next" before the walk returned)
                // must not start a second driver; the walk just goes on.
                if (pauses % 7 == 0) {
                    control<QPushButton>(window, "cmdCancel")->click();
                    control<QPushButton>(window, "cmdCancel")->click();
                }
            }
        });
        presser.start();
        window.show();
        for (int round = 0; round < 1000 && !isDone(window); ++round) {
            QTRY_VERIFY(settled(window));
            if (text(window, "cmdCancel") == QStringLiteral("Find Next")) {
                QVERIFY(enabled(window, "cmdPrint"));
                control<QPushButton>(window, "cmdCancel")->click();
            }
        }
        presser.stop();
        QVERIFY(isDone(window));
        QVERIFY2(pauses > 50, qPrintable(QString::number(pauses)));
        QCOMPARE(shownNodes(window), expected.nodes);
        QCOMPARE(window.scan()->counters(), expected.counters);
        QCOMPARE(reg->openHandleCount(), 0u);
    }

    // The keyboard starts on PAUSE, so Space pauses and resumes; once the scan is done,
    // and PAUSE is disabled, it moves to the results.
    void theFocusStartsOnPauseAndEndsOnTheTree() {
        auto reg = bulkRegistry(3000);
        engine::SearchOptions options;
        options.roots[static_cast<int>(engine::Root::CurrentUser)] = true;
        TrawlWindow trawl(TrawlSpec{.registry = reg.get(), .options = options});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.setPumpPacing(1, 0);
        QString focusedDuringWalk;
        duringTheWalk(window, [&] {
            QWidget* focused = window.focusWidget();
            focusedDuringWalk = focused ? focused->objectName() : QString();
            if (focused) {
                QTest::keyClick(focused, Qt::Key_Space);
            }
        });
        window.show();
        window.activateWindow();
        QTRY_VERIFY(settled(window));
        QCOMPARE(focusedDuringWalk, QStringLiteral("cmdCancel"));
        QCOMPARE(text(window, "cmdCancel"), QStringLiteral("Find Next"));
        QCOMPARE(window.focusWidget(), control<QWidget>(window, "cmdCancel"));
        QTest::keyClick(window.focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(settled(window));
        QVERIFY(isDone(window));
        QCOMPARE(window.focusWidget(), control<QWidget>(window, "TreeView1"));
    }

    void uncheckingAutoStopWhilePausedRunsTheRestWithoutStopping() {
        TrawlWindow trawl(TrawlSpec{.autoStop = true});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(settled(window));
        QCOMPARE(shownNodes(window).size(), 2u); // stopped at the first hit, .acme
        control<QCheckBox>(window, "chkAuto_stop")->click();
        control<QPushButton>(window, "cmdCancel")->click();
        QVERIFY(isDone(window));
        QCOMPARE(shownNodes(window), AcmeNodes);
    }

    void enterAfterCompletionChangesNothing() {
        TrawlWindow trawl;
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(settled(window));
        QVERIFY(isDone(window));
        const engine::ScanCounters before = window.scan()->counters();
        m_feedback.clear();
        QTest::keyClick(control<QWidget>(window, "chkAuto_stop"), Qt::Key_Return);
        QTest::keyClick(control<QWidget>(window, "TreeView1"), Qt::Key_Enter);
        QTest::keyClick(control<QWidget>(window, "TreeView1"), Qt::Key_Escape);
        QVERIFY(window.isVisible());
        QVERIFY(isDone(window));
        QCOMPARE(text(window, "cmdCancel"), QStringLiteral("PAUSE"));
        QVERIFY(!enabled(window, "cmdCancel"));
        QCOMPARE(window.scan()->counters(), before);
        QCOMPARE(m_feedback.beeps, 0);
    }

    void closingWhileTheWalkRunsStopsItFirstThenDiscardsTheScan() {
        auto reg = bulkRegistry(400);
        engine::SearchOptions options;
        options.roots[static_cast<int>(engine::Root::CurrentUser)] = true;
        TrawlWindow trawl(TrawlSpec{.registry = reg.get(), .options = options});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.setPumpPacing(1, 0);
        bool walkingWhenClosed = false;
        bool stillOpenAfterClose = false;
        duringTheWalk(window, [&] {
            walkingWhenClosed = window.walking();
            window.close();
            stillOpenAfterClose = window.isVisible() && window.scan() != nullptr;
        });
        window.show();
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(walkingWhenClosed);
        QVERIFY(stillOpenAfterClose); // the close waited for the walk to return
        QVERIFY(window.scan() == nullptr);
        QCOMPARE(reg->openHandleCount(), 0u); // the paused stack's keys were closed
        QVERIFY(m_feedback.messages.isEmpty());
    }

    void aRootThatCannotBeQueriedStopsTheSetUp() {
        auto inner = acmeRegistry();
        registry::FaultRegistry reg(*inner);
        reg.inject(registry::Call::QueryInfoKey, "HKEY_LOCAL_MACHINE",
                   registry::ERROR_INVALID_HANDLE);
        TrawlWindow trawl(TrawlSpec{.registry = &reg});
        frmTrawl& window = trawl.window();
        QVERIFY(!window.load());
        QCOMPARE(m_feedback.messages.size(), 1);
        QCOMPARE(m_feedback.messages[0].text,
                 QStringLiteral("RegQueryInfoKey(LoadMajorKey) failed. Code=6"));
        QCOMPARE(m_feedback.messages[0].title, QStringLiteral("Vivorova Zorozav"));
        QCOMPARE(m_feedback.messages[0].icon, QMessageBox::NoIcon);
        QVERIFY(window.scan() == nullptr);
    }

    void aFailedWalkKeepsPauseThenFindNextRetries() {
        auto inner = acmeRegistry();
        registry::FaultRegistry reg(*inner);
        reg.inject(registry::Call::EnumKey, "HKEY_LOCAL_MACHINE\\Software",
                   registry::ERROR_ACCESS_DENIED, 1u, 1);
        TrawlWindow trawl(TrawlSpec{.registry = &reg});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(settled(window));
        QCOMPARE(m_feedback.messages.size(), 1);
        QCOMPARE(m_feedback.messages[0].text,
                 QStringLiteral("RegEnumKeyEx(RecurseKey) failed. Return=5"));
        QVERIFY(!isDone(window));
        QCOMPARE(text(window, "cmdCancel"), QStringLiteral("PAUSE"));
        QVERIFY(enabled(window, "cmdCancel"));
        QVERIFY(!enabled(window, "cmdExit"));
        QVERIFY(!enabled(window, "cmdPrint"));

        control<QPushButton>(window, "cmdCancel")->click(); // PAUSE: enables EXIT and PRINT
        QVERIFY(enabled(window, "cmdExit"));
        control<QPushButton>(window, "cmdCancel")
            ->click(); // Find Next retries from the deepest level
        QVERIFY(isDone(window));
        QCOMPARE(m_feedback.messages.size(), 1);
        // The level that failed had not saved its position, so the retry walks it again
        // (its keys reappear in the tree) and then the scan goes on to the end.
        const std::vector<ShownNode> nodes = shownNodes(window);
        QVERIFY(nodes.size() > AcmeNodes.size());
        QCOMPARE(nodes.back(), AcmeNodes.back());
        QCOMPARE(reg.openHandleCount(), 0u);
    }

    void theElapsedTimeStandsStillWhilePaused() {
        auto reg = bulkRegistry(300);
        engine::SearchOptions options;
        options.roots[static_cast<int>(engine::Root::CurrentUser)] = true;
        // Every subkey takes a millisecond of real time, so the 100 ms timer ticks during
        // the walk.
        ManualClock clock;
        SlowRegistry slow(*reg, clock, 1);
        TrawlWindow trawl(TrawlSpec{.registry = &slow, .options = options, .clock = &clock});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.setPumpPacing(1, 0);
        int presses = 0;
        QTimer presser;
        presser.setInterval(150);
        connect(&presser, &QTimer::timeout, this, [&] {
            if (window.walking() && text(window, "cmdCancel") == QStringLiteral("PAUSE")) {
                ++presses;
                control<QPushButton>(window, "cmdCancel")->click();
            }
        });
        presser.start();
        window.show();
        QTRY_VERIFY(settled(window) && presses > 0);
        presser.stop();
        QCOMPARE(text(window, "cmdCancel"), QStringLiteral("Find Next"));
        const std::int32_t pausedAt = window.scan()->elapsedMs();
        QCOMPARE(pausedAt, slow.advanced); // the walking time to the pause, in full
        QCOMPARE(text(window, "lblET"), QString::fromStdString(engine::formatElapsed(pausedAt)));

        clock.advance(3'600'000); // an hour passes while paused
        QTest::qWait(350);
        QCOMPARE(text(window, "lblET"), QString::fromStdString(engine::formatElapsed(pausedAt)));

        control<QPushButton>(window, "cmdCancel")->click();
        QVERIFY(isDone(window));
        // After "Find Next" it went on from where it stood; the paused hour is not counted.
        const std::int32_t total = window.scan()->elapsedMs();
        QCOMPARE(total, slow.advanced);
        QCOMPARE(text(window, "lblET"), QString::fromStdString(engine::formatElapsed(total)));
    }

    // Walks shorter than one tick of the timer: E.T. shows their time when they return.
    void theElapsedTimeOfAWalkShorterThanATickIsShown() {
        for (const bool autoStop : {false, true}) {
            auto reg = acmeRegistry();
            ManualClock clock;
            SlowRegistry slow(*reg, clock, 0);
            TrawlWindow trawl(TrawlSpec{.registry = &slow, .autoStop = autoStop, .clock = &clock});
            frmTrawl& window = trawl.window();
            QVERIFY(window.load());
            window.show();
            QTRY_VERIFY(settled(window));
            QCOMPARE(isDone(window), !autoStop);
            QVERIFY(slow.advanced > 0);
            QCOMPARE(window.scan()->elapsedMs(), slow.advanced);
            QCOMPARE(text(window, "lblET"), QString::fromStdString(engine::formatElapsed(
                                                static_cast<std::int32_t>(slow.advanced))));
        }
    }

    void runMinimizedMinimizesAnimatesAndRestoresAtEachStop() {
        TrawlWindow trawl(TrawlSpec{.autoStop = true, .minimize = true});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        // Every change of the window's state, as minimized or not.
        QList<bool> states;
        WindowStateLog log(window, states);
        window.show();
        QTRY_VERIFY(settled(window));
        QCOMPARE(states, (QList<bool>{true, false})); // minimized at the start, restored at the hit
        QVERIFY(!window.isMinimized());

        // Minimized while paused: the icon cycles through the frames, one per tick.
        window.showMinimized();
        QTRY_VERIFY(window.iconFrame() >= 3);
        QVERIFY(window.iconFrame() <= 8);
        QVERIFY(!window.windowIcon().isNull());

        // Restored by hand, then "Find Next" minimizes it again and completion restores it.
        window.showNormal();
        control<QCheckBox>(window, "chkAuto_stop")->setChecked(false);
        states.clear();
        control<QPushButton>(window, "cmdCancel")->click();
        QVERIFY(isDone(window));
        QCOMPARE(states, (QList<bool>{true, false}));
        QVERIFY(!window.isMinimized());
    }

    // A path longer than the page goes on in indented rows: a name that holds a
    // second path cannot start a row of its own at the margin, where every line starts.
    void aLongLineGoesOnInIndentedRows() {
#ifdef _WIN32
        QSKIP("reads the PDF's layout with the Linux pdftotext");
#else
        if (!havePdfToText()) {
            QSKIP("pdftotext (poppler-utils) is not installed");
        }
        QTemporaryDir folder;
        const QString forged = QStringLiteral("HKEY_LOCAL_MACHINE\\Forged=\"evil.exe\"");
        ui::PrintDocument document;
        document.header = ui::printHeader(QStringLiteral("x"), QDateTime::currentDateTime());
        document.lines = {QStringLiteral("HKEY_CURRENT_USER"),
                          QStringLiteral("HKEY_CURRENT_USER\\") + QString(300, QLatin1Char('x')) +
                              forged + QString(300, QLatin1Char('y')),
                          QStringLiteral("HKEY_USERS")};
        const ui::PrintResult result = ui::printResults(document, folder.path(), true);
        QCOMPARE(result.outcome, ui::PrintOutcome::SavedAsPdf);
        QProcess process;
        process.start(QString::fromUtf8(PDFTOTEXT_EXECUTABLE),
                      {QStringLiteral("-layout"), result.file, QStringLiteral("-")});
        QVERIFY(process.waitForFinished(30000));
        QStringList atMargin;
        int continued = 0;
        for (const QString& row : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
            if (row.trimmed().isEmpty()) {
                continue;
            }
            if (row.front().isSpace()) {
                ++continued;
            } else {
                atMargin.append(row);
            }
        }
        QVERIFY2(continued >= 2, qPrintable(QString::number(continued)));
        QCOMPARE(atMargin.mid(3).size(), 3);
        QCOMPARE(atMargin[3], QStringLiteral("HKEY_CURRENT_USER"));
        QVERIFY(atMargin[4].startsWith(QStringLiteral("HKEY_CURRENT_USER\\xxx")));
        QCOMPARE(atMargin[5], QStringLiteral("HKEY_USERS"));
#endif
    }

    void printingWritesTheHeaderAndOneLinePerNodeAsAPdf() {
        if (!havePdfToText()) {
            QSKIP("pdftotext (poppler-utils) is not installed");
        }
        QTemporaryDir folder;
        TrawlWindow trawl(TrawlSpec{.autoStop = true});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.setPdfFolder(folder.path(), true);
        window.show();
        QTRY_VERIFY(settled(window));
        QVERIFY(enabled(window, "cmdPrint"));

        // While paused: the hits found so far.
        control<QPushButton>(window, "cmdPrint")->click();
        QVERIFY(!window.lastPdf().isEmpty());
        QVERIFY(window.lastPdf().startsWith(folder.path()));
        QCOMPARE(m_feedback.messages.size(), 1);
        // The file as the system writes paths (backslashes on Windows).
        QVERIFY(m_feedback.messages[0].text.endsWith(QLatin1Char('\n') +
                                                     QDir::toNativeSeparators(window.lastPdf())));
#ifdef Q_OS_WIN
        QVERIFY(!m_feedback.messages[0].text.contains(QLatin1Char('/')));
#endif
        QStringList lines = pdfLines(window.lastPdf());
        QCOMPARE(lines.size(), 3 + 2);
        QCOMPARE(lines[0], QStringLiteral("Vivorova Zorozav 1.0a Search Results"));
        QCOMPARE(lines[1], QStringLiteral("Search Argument: \"acme\""));
        QVERIFY(QRegularExpression(
                    QStringLiteral("^Printed: \\d\\d [A-Z][a-z][a-z] \\d{4} \\d\\d:\\d\\d [AP]M$"))
                    .match(lines[2])
                    .hasMatch());
        QCOMPARE(lines.mid(3), (QStringList{QStringLiteral("HKEY_CLASSES_ROOT"),
                                            QStringLiteral("HKEY_CLASSES_ROOT\\.acme")}));

        // After completion: the whole list, in the order the nodes were made.
        control<QCheckBox>(window, "chkAuto_stop")->setChecked(false);
        control<QPushButton>(window, "cmdCancel")->click();
        QVERIFY(isDone(window));
        const QString first = window.lastPdf();
        control<QPushButton>(window, "cmdPrint")->click();
        QVERIFY(window.lastPdf() != first);
        lines = pdfLines(window.lastPdf());
        QStringList expected;
        for (const ShownNode& node : AcmeNodes) {
            expected.append(node.path);
        }
        QCOMPARE(lines.mid(3), expected);
    }

    // The context menu and Ctrl+C: the current node's full path, a value's data, and
    // the whole list; what is not there to copy is disabled.
    void theTreeCopiesPathsValueDataAndAllHits() {
        TrawlWindow trawl;
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(settled(window));
        auto* view = control<ui::HitTreeView>(window, "TreeView1");
        auto* model = view->model();
        // HKEY_LOCAL_MACHINE\Software\Acme Corp\Path="C:\Acme"
        const QModelIndex corp = model->index(0, 0, model->index(0, 0, model->index(2, 0)));
        const QModelIndex path = model->index(0, 0, corp);
        struct Case {
            QModelIndex node;
            const char* action;
            QString clipboard; // empty: the action is disabled
        };
        const QString allHits = [] {
            QString text;
            for (const ShownNode& node : AcmeNodes) {
                text += node.path + QLatin1Char('\n');
            }
            return text;
        }();
        const Case cases[] = {
            {path, "copyPath",
             QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Acme Corp\\Path=\"C:\\Acme\"")},
            {path, "copyValueData", QStringLiteral("C:\\Acme")},
            {corp, "copyPath", QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Acme Corp")},
            {corp, "copyValueData", QString()},
            {corp, "copyAllHits", allHits},
        };
        for (const Case& c : cases) {
            view->setCurrentIndex(c.node);
            QGuiApplication::clipboard()->setText(QStringLiteral("before"));
            std::unique_ptr<QMenu> menu(window.treeMenu());
            auto* action = menu->findChild<QAction*>(QString::fromLatin1(c.action));
            QVERIFY(action);
            QCOMPARE(action->isEnabled(), !c.clipboard.isEmpty());
            if (action->isEnabled()) {
                action->trigger();
            }
            QCOMPARE(QGuiApplication::clipboard()->text(),
                     c.clipboard.isEmpty() ? QStringLiteral("before") : c.clipboard);
        }
        view->setCurrentIndex(path);
        QTest::keySequence(view, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), cases[0].clipboard);
    }

    // Copy value data copies the data itself, as the JSON lines' `value` decodes it.
    void copiedValueDataIsTheDataItself() {
        using namespace registry;
        const struct {
            std::uint32_t type;
            std::string data;
            QString copied;
        } cases[] = {
            {REG_SZ, std::string("C:\\Users\\x\0", 11), QStringLiteral("C:\\Users\\x")},
            {REG_EXPAND_SZ, std::string("%TEMP%\0", 7), QStringLiteral("%TEMP%")},
            {REG_BINARY, std::string("\x80\x51\x01\0\0\0\0\0\0\0\0\0\xff", 13),
             QStringLiteral("805101000000000000000000ff")},
            {REG_DWORD, std::string("\x07\x01\0\0", 4), QStringLiteral("263")},
            {REG_QWORD, std::string("\0\0\0\0\x01\0\0\0", 8), QStringLiteral("4294967296")},
            {REG_DWORD, std::string("\x07\x01", 2), QStringLiteral("0701")}, // too short: bytes
            {REG_MULTI_SZ, std::string("one\0\0three\0\0", 12), QStringLiteral("one\n\nthree")},
            {REG_NONE, std::string(), QString()},
        };
        for (const auto& c : cases) {
            QCOMPARE(ui::valueDataText(c.type, c.data), c.copied);
        }
    }

    // Double-clicking a value shows all of it, read again from the registry: a value
    // changed since the scan shows its new data; binary data comes with a full hex dump.
    void doubleClickingAValueShowsAllOfItReadAgain() {
        auto reg = acmeRegistry();
        auto& widgets = registry::MemoryRegistry::createPath(
            *reg->root(registry::HKEY_CURRENT_USER), "Software\\Widgets");
        registry::MemoryRegistry::setValue(widgets, "acme blob", registry::REG_BINARY,
                                           std::string("acme\0\xff\x01\x02xyz0123456789", 19));
        widgets.lastWriteTime = 133617168000000000ull; // 2024-06-01T12:00:00Z
        TrawlWindow trawl(TrawlSpec{.registry = reg.get()});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(settled(window));
        setString(widgets, "Maker", "acme, changed since");
        auto* view = control<ui::HitTreeView>(window, "TreeView1");
        const auto valueText = [&](const QString& startsWith) {
            auto* model = view->model();
            std::vector<QModelIndex> pending = {QModelIndex()};
            while (!pending.empty()) {
                const QModelIndex parent = pending.back();
                pending.pop_back();
                for (int row = 0; row < model->rowCount(parent); ++row) {
                    const QModelIndex index = model->index(row, 0, parent);
                    if (index.data().toString().startsWith(startsWith)) {
                        view->setCurrentIndex(index);
                        view->scrollTo(index);
                        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                                           view->visualRect(index).center());
                        auto* shown = window.findChild<QDialog*>(QStringLiteral("valueView"));
                        if (!shown) {
                            return QString();
                        }
                        const QString text =
                            shown->findChild<QPlainTextEdit*>(QStringLiteral("valueText"))
                                ->toPlainText();
                        shown->close();
                        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                        return text;
                    }
                    pending.push_back(index);
                }
            }
            return QString();
        };
        const QString maker = valueText(QStringLiteral("Maker="));
        QVERIFY2(maker.contains(QStringLiteral("Name: Maker")), qPrintable(maker));
        QVERIFY(maker.contains(QStringLiteral("Type: REG_SZ (1)")));
        QVERIFY(maker.contains(QStringLiteral("Data: \"acme, changed since\"")));
        QVERIFY(maker.contains(QStringLiteral("Size: 40 bytes"))); // as stored: UTF-16LE
        QVERIFY(maker.contains(QStringLiteral("Bytes (as stored: UTF-16LE):\n"
                                              "00000000  61 00 63 00 6d 00 65 00 2c 00 20 00 "
                                              "63 00 68 00  a.c.m.e.,. .c.h.\n")));
        QVERIFY(maker.contains(QStringLiteral("00000020  6e 00 63 00 65 00 00 00")));
        QVERIFY(maker.contains(QStringLiteral("Key last written: 2024-06-01T12:00:00Z")));
        const QString blob = valueText(QStringLiteral("acme blob="));
        QVERIFY2(blob.contains(QStringLiteral("Type: REG_BINARY (3)")), qPrintable(blob));
        QVERIFY(blob.contains(QStringLiteral("Key last written: 2024-06-01T12:00:00Z")));
        QVERIFY(blob.contains(QStringLiteral(
            "00000000  61 63 6d 65 00 ff 01 02 78 79 7a 30 31 32 33 34  acme....xyz01234")));
        QVERIFY(blob.contains(QStringLiteral("00000010  35 36 37")));
        // A key node has no value to show.
        QVERIFY(valueText(QStringLiteral("AcmeTools")).isEmpty());
    }

    // Show value reads each value again by the entry that made it: keys whose names differ
    // only in a lone surrogate, and two values of one name in one key, each show their own.
    void showValueReadsEachValueAgainByTheEntryThatMadeIt() {
        using registry::testing::RegfBuilder;
        RegfBuilder b;
        const int first = b.addKey(RegfBuilder::Root, RegfBuilder::utf16(u"Run\xD800"));
        const int second = b.addKey(RegfBuilder::Root, RegfBuilder::utf16(u"Run\xDBFF"));
        b.addString(first, "v", "first C:\\benign.exe");
        b.addString(second, "v", "second C:\\malware.exe");
        b.addString(second, "v", "third C:\\malware.exe");
        QTemporaryDir folder;
        const QString hive = folder.filePath(QStringLiteral("suspect.hiv"));
        b.writeTo(ui::toUtf8(hive));
        registry::OpenedRegistry opened;
        std::string error;
        QVERIFY2(openFileSource(hive, opened, &error), error.c_str());
        TrawlWindow trawl(
            TrawlSpec{.registry = opened.registry.get(), .searchText = QStringLiteral("exe")});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(settled(window));
        const engine::HitTree& tree = window.scan()->tree();
        int values = 0;
        for (std::size_t node = 0; node < tree.size(); ++node) {
            if (tree[node].kind != engine::NodeKind::Value) {
                continue;
            }
            ++values;
            const ui::ValueDetails details = ui::readValueAgain(*opened.registry, tree, node);
            QVERIFY2(details.reread, details.problem.c_str());
            QCOMPARE(details.data, tree[node].data);
        }
        QCOMPARE(values, 3);
    }

    // Open in Registry Editor, where it is offered, starts the editor at the key without
    // waiting for it: in the user's own Wine prefix, `wine reg add` sets the editor's
    // remembered key (LastKey) and `wine regedit` follows; the key's path goes to the
    // clipboard. Where none is offered the item is disabled and its tooltip says why.
    void theRegistryEditorStartsDetachedAtTheKey() {
        auto reg = acmeRegistry();
        TrawlWindow trawl(TrawlSpec{.registry = reg.get()});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(settled(window));
        auto* view = control<ui::HitTreeView>(window, "TreeView1");
        auto* model = view->model();
        // HKEY_LOCAL_MACHINE\Software\Acme Corp\Path="C:\Acme"
        const QModelIndex value =
            model->index(0, 0, model->index(0, 0, model->index(0, 0, model->index(2, 0))));
        view->setCurrentIndex(value);
        ui::RegistryEditorAccess refused;
        refused.refusal = QStringLiteral("not for a named source");
        window.setRegistryEditor(refused);
        {
            std::unique_ptr<QMenu> menu(window.treeMenu());
            QAction* open = menu->findChild<QAction*>(QStringLiteral("openRegistryEditor"));
            QVERIFY(!open->isEnabled());
            QCOMPARE(open->toolTip(), refused.refusal);
            QVERIFY(menu->toolTipsVisible());
            QVERIFY(!window.openRegistryEditor());
        }
#ifdef _WIN32
        // The system's editor by its full path, and the key it remembers set.
        const QString regedit = ui::systemRegistryEditorPath();
        QVERIFY2(QDir::isAbsolutePath(regedit) &&
                     regedit.endsWith(QStringLiteral("\\regedit.exe"), Qt::CaseInsensitive) &&
                     QFileInfo::exists(regedit),
                 qPrintable(regedit));
        std::string err;
        QVERIFY2(ui::setUserString(QString::fromLatin1(ui::RegeditSettingsKey),
                                   QStringLiteral("LastKey"),
                                   QStringLiteral("HKEY_CURRENT_USER\\Software"), &err),
                 err.c_str());
        QSettings settings(QStringLiteral("HKEY_CURRENT_USER\\") +
                               QString::fromLatin1(ui::RegeditSettingsKey),
                           QSettings::NativeFormat);
        QCOMPARE(settings.value(QStringLiteral("LastKey")).toString(),
                 QStringLiteral("HKEY_CURRENT_USER\\Software"));
        QSKIP("starting the system's registry editor is left to a user's desktop");
#else
        ui::RegistryEditorAccess own;
        own.winePrefix = QStringLiteral("/prefix/of/test");
        window.setRegistryEditor(own);
        std::unique_ptr<QMenu> menu(window.treeMenu());
        QAction* open = menu->findChild<QAction*>(QStringLiteral("openRegistryEditor"));
        QVERIFY(open->isEnabled());
        QVERIFY(open->toolTip().contains(QStringLiteral("LastKey")));
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("editor.log"));
        {
            QFile editor(folder.filePath(QStringLiteral("wine")));
            QVERIFY(editor.open(QIODevice::WriteOnly));
            editor.write(QStringLiteral("#!/bin/sh\necho \"$WINEPREFIX|$*\" >> '%1'\n"
                                        "[ \"$1\" = regedit ] && sleep 3\nexit 0\n")
                             .arg(log)
                             .toUtf8());
            editor.setPermissions(editor.permissions() | QFileDevice::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", folder.path().toUtf8() + ':' + path);
        QElapsedTimer clock;
        clock.start();
        open->trigger();
        QVERIFY(clock.elapsed() < 2000); // the editor runs on; the window does not wait
        qputenv("PATH", path);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Acme Corp"));
        const QByteArrayList expected = {
            "/prefix/of/test|reg add "
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit "
            "/v LastKey /t REG_SZ /d HKEY_LOCAL_MACHINE\\Software\\Acme Corp /f",
            "/prefix/of/test|regedit"};
        QByteArrayList written;
        QTRY_VERIFY(([&] {
            QFile file(log);
            written = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().split('\n')
                                                     : QByteArrayList();
            return written.size() >= 2;
        }()));
        QCOMPARE(written, expected);
#endif
    }

    // Saved hits are what tolmark-find writes over the same registry, in every format:
    // over a .reg file, and over a hive of hostile names whose keys have last-write
    // times, which the CSV and the JSON lines carry.
    void savedHitsAreWhatTolmarkFindWrites() {
        QTemporaryDir folder;
        const QString source = folder.filePath(QStringLiteral("acme.reg"));
        QVERIFY(writeFile(source, "Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_CURRENT_USER\\Software\\Acme]\r\n"
                                  "\"Maker\"=\"acme \\\"tools\\\"\"\r\n"
                                  "\"Count\"=dword:00000007\r\n"
                                  "\"Blob\"=hex:61,63,6d,65,00,ff\r\n"
                                  "\"List\"=hex(7):61,00,63,00,6d,00,65,00,00,00,00,00\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\Software\\Tools\\acme, inc]\r\n"
                                  "@=\"\"\r\n"));
        const QString hive = writeHostileHive(folder);
        for (const auto& [file, text] :
             {std::pair{source, QStringLiteral("acme")}, std::pair{hive, QStringLiteral("hit")}}) {
            compareSavedWithFind(folder, file, text);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        // A file that cannot be written: a message naming it, and nothing left behind.
        registry::OpenedRegistry opened;
        std::string error;
        QVERIFY2(openFileSource(source, opened, &error), error.c_str());
        TrawlWindow trawl(TrawlSpec{.registry = opened.registry.get()});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(settled(window));
        const QString bad = folder.filePath(QStringLiteral("no such folder/hits.csv"));
        m_feedback.clear();
        QVERIFY(window.saveHitsTo(bad, static_cast<int>(ui::HitFormat::Csv)).contains(bad));
        QCOMPARE(m_feedback.messages.size(), 1);
        QVERIFY(!QFileInfo::exists(bad));
    }

    // PRINT, Copy all hits, Copy path and Save hits as text write the hostile names
    // escaped, as tolmark-find prints them: the same lines everywhere, none forged. A
    // .reg file leaves out what it cannot carry and says so.
    void hostileNamesArePrintedCopiedAndSavedEscaped() {
        QTemporaryDir folder;
        const QString hive = writeHostileHive(folder);
        registry::OpenedRegistry opened;
        std::string error;
        QVERIFY2(openFileSource(hive, opened, &error), error.c_str());
        TrawlWindow trawl(
            TrawlSpec{.registry = opened.registry.get(), .searchText = QStringLiteral("hit")});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(settled(window));
        QVERIFY(isDone(window));
        const engine::HitTree& tree = window.scan()->tree();

        QProcess find;
        find.start(QStringLiteral(TOLMARK_FIND_EXE), {QStringLiteral("hit"), hive});
        QVERIFY(find.waitForFinished(30000));
        QCOMPARE(find.exitCode(), 0);
        const QString printed = QString::fromUtf8(find.readAllStandardOutput());
        const QStringList lines = printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), static_cast<qsizetype>(tree.size()));
        for (const auto& h : tolmark::testing::hostileNames()) {
            const QString escaped = QString::fromUtf8(h.escaped);
            QVERIFY2(printed.contains(QStringLiteral("\\") + escaped + QStringLiteral("\\hit=")),
                     h.what);
            QVERIFY2(printed.contains(QStringLiteral("\\") + escaped + QStringLiteral("=\"hit\"")),
                     h.what);
        }

        QCOMPARE(ui::resultDocument(tree, QStringLiteral("hit"), QDateTime()).lines, lines);
        window.copyAllHits();
        QCOMPARE(QGuiApplication::clipboard()->text(), printed);
        const QString text = folder.filePath(QStringLiteral("hits.txt"));
        QCOMPARE(window.saveHitsTo(text, static_cast<int>(ui::HitFormat::Text)), QString());
        QFile saved(text);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), asTextFile(printed.toUtf8()));
        auto* view = control<ui::HitTreeView>(window, "TreeView1");
        auto* model = static_cast<ui::HitTreeModel*>(view->model());
        for (std::size_t node = 0; node < tree.size(); ++node) {
            view->setCurrentIndex(model->indexOfNode(static_cast<std::int32_t>(node)));
            window.copyPath();
            QCOMPARE(QGuiApplication::clipboard()->text(), lines[static_cast<qsizetype>(node)]);
            // The value's own window: its path and name on one line each, escaped alike.
            if (QDialog* shown = window.showValue()) {
                QCOMPARE(shown->findChild<QLabel*>(QStringLiteral("valuePath"))->text(),
                         lines[static_cast<qsizetype>(node)]);
                const QStringList described =
                    shown->findChild<QPlainTextEdit*>(QStringLiteral("valueText"))
                        ->toPlainText()
                        .split(QLatin1Char('\n'));
                QVERIFY(described.size() > 2);
                QVERIFY2(described[0].startsWith(QStringLiteral("Name: ")) &&
                             described[1].startsWith(QStringLiteral("Type: ")) &&
                             described[3].startsWith(QStringLiteral("Data: ")) &&
                             described[4].startsWith(QStringLiteral("Key last written: ")),
                         qPrintable(described.join(QLatin1Char('|'))));
                shown->close();
            }
        }

        // A string's odd last byte: in the tree and the value's window as \x{NN}, the size
        // and the dump of every byte as stored; Copy value data gives the stored bytes.
        int odd = 0;
        for (std::size_t node = 0; node < tree.size(); ++node) {
            for (const auto& s : tolmark::testing::hostileStrings()) {
                // A value's name is asked of value nodes only.
                if (tree.kind(node) != engine::NodeKind::Value ||
                    !QString::fromUtf8(s.shown).startsWith(ui::fromUtf8(tree.valueName(node)) +
                                                           QLatin1Char('='))) {
                    continue;
                }
                ++odd;
                const QModelIndex index = model->indexOfNode(static_cast<std::int32_t>(node));
                QCOMPARE(index.data().toString(), QString::fromUtf8(s.shown));
                view->setCurrentIndex(index);
                window.copyValueData();
                QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(s.hex));
                QDialog* shown = window.showValue();
                QVERIFY(shown);
                const QString described =
                    shown->findChild<QPlainTextEdit*>(QStringLiteral("valueText"))->toPlainText();
                const QString data = QString::fromUtf8(s.shown).mid(
                    static_cast<qsizetype>(std::string_view(s.name).size()) + 1);
                QVERIFY2(described.contains(QStringLiteral("\nData: ") + data + QLatin1Char('\n')),
                         qPrintable(described));
                QVERIFY2(
                    described.contains(QStringLiteral("\nSize: %1 bytes\n").arg(s.stored.size())),
                    qPrintable(described));
                QVERIFY2(described.endsWith(ui::hexDump(s.stored)), qPrintable(described));
                shown->close();
            }
        }
        QCOMPARE(odd, static_cast<int>(tolmark::testing::hostileStrings().size()));

        m_feedback.clear();
        const QString reg = folder.filePath(QStringLiteral("hits.reg"));
        QCOMPARE(window.saveHitsTo(reg, static_cast<int>(ui::HitFormat::Reg)), QString());
        QCOMPARE(m_feedback.messages.size(), 1);
        const QString told = m_feedback.messages[0].text;
        QVERIFY(told.startsWith(reg));
        int leftOut = 0;
        for (const auto& h : tolmark::testing::hostileNames()) {
            leftOut += !h.regKey + !h.regValue;
            if (!h.regKey) {
                QVERIFY2(told.contains(QStringLiteral("\\") + QString::fromUtf8(h.escaped) +
                                       QStringLiteral(" and the hit below it")),
                         qPrintable(told));
            }
        }
        QCOMPARE(told.count(QStringLiteral("left out of the regedit file")), leftOut);
    }

    // The save dialog starts in the documents folder; a typed known suffix chooses the
    // format whatever the filter, any other name gets the chosen filter's suffix, and a
    // file of the name so made is replaced only after the dialog has asked.
    void saveHitsAsTakesTheTypedSuffixOrAddsTheFilters() {
        QTemporaryDir folder;
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(documents));
        auto reg = acmeRegistry();
        engine::Session session;
        frmTrawl window(*reg, session, QStringLiteral("acme"), acmeOptions(), false, false);
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(settled(window));
        const QString keep = folder.filePath(QStringLiteral("keep.backup.csv"));
        QVERIFY(writeFile(keep, "mine"));
#ifdef Q_OS_WIN
        const char* const TextListStart = "HKEY_CLASSES_ROOT\r\n";
#else
        const char* const TextListStart = "HKEY_CLASSES_ROOT\n";
#endif
        const struct Case {
            int filter;
            const char* typed;
            const char* written; // empty: nothing written
            const char* starts;  // how the file of that format starts
        } cases[] = {
            {0, "typed.reg", "typed.reg", "\xFF\xFEW"},
            {1, "HITS.TXT", "HITS.TXT", TextListStart},
            {0, "table.Csv", "table.Csv", "path,kind,"},
            {1, "hits2", "hits2.csv", "path,kind,"},
            {2, "run 2.1", "run 2.1.jsonl", "{"},
            {3, "export", "export.reg", "\xFF\xFEW"},
            {1, "keep.backup", "", ""}, // keep.backup.csv exists: asked again, then cancelled
        };
        bool first = true;
        for (const Case& c : cases) {
            QStringList shown; // the name field each time the dialog opened
            QString startedIn;
            auto* answer = new QTimer(&window);
            connect(answer, &QTimer::timeout, &window, [&, answer] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog || !dialog->isVisible()) {
                    return;
                }
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                auto* type = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                if (!name || !type) {
                    dialog->reject();
                    return;
                }
                startedIn = startedIn.isEmpty() ? dialog->directory().absolutePath() : startedIn;
                shown.append(name->text());
                if (shown.size() > 1) { // asked again: the user keeps the file
                    answer->stop();
                    dialog->reject();
                    return;
                }
                dialog->setDirectory(folder.path());
                // The filter as a user picks it: from the first, with the arrow keys.
                QCOMPARE(type->currentIndex(), 0);
                for (int i = 0; i < c.filter; ++i) {
                    QTest::keyClick(type, Qt::Key_Down);
                }
                name->clear();
                QTest::keyClicks(name, QString::fromLatin1(c.typed));
                QTest::keyClick(name, Qt::Key_Return);
            });
            answer->start(10);
            window.saveHitsAs();
            answer->stop();
            delete answer;
            if (first) {
                QCOMPARE(QDir(startedIn).canonicalPath(), QDir(documents).canonicalPath());
                first = false;
            }
            if (*c.written == 0) {
                QCOMPARE(shown.size(), 2);
                QCOMPARE(QFileInfo(shown[1]).fileName(), QStringLiteral("keep.backup.csv"));
                QFile file(keep);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), QByteArray("mine"));
                continue;
            }
            QFile file(folder.filePath(QString::fromLatin1(c.written)));
            QVERIFY2(file.open(QIODevice::ReadOnly), c.written);
            QVERIFY2(file.readAll().startsWith(c.starts), c.written);
        }
    }

    // A long PRINT shows its progress over all lines, keeps the window's events going
    // and can be cancelled: nothing is written then, and a later PRINT works.
    void printingALongListShowsProgressAndCanBeCancelled() {
        QTemporaryDir folder;
        auto reg = bulkRegistry(3000);
        engine::SearchOptions options;
        options.roots[static_cast<int>(engine::Root::CurrentUser)] = true;
        TrawlWindow trawl(TrawlSpec{
            .registry = reg.get(), .searchText = QStringLiteral("key"), .options = options});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.setPdfFolder(folder.path(), true);
        window.show();
        QTRY_VERIFY(settled(window));
        QVERIFY(isDone(window));
        int maximum = 0;
        int passes = 0;
        QTimer ticker; // runs only while the job lets events run
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] {
            ++passes;
            if (auto* progress =
                    window.findChild<QProgressDialog*>(QStringLiteral("printProgress"))) {
                maximum = progress->maximum();
                if (passes == 3) {
                    progress->cancel();
                }
            }
        });
        ticker.start();
        m_feedback.clear();
        control<QPushButton>(window, "cmdPrint")->click();
        ticker.stop();
        QVERIFY(passes >= 3);
        QCOMPARE(maximum, 6 + 2 + 2700); // the header (three lines, three breaks), root, Bulk, hits
        QVERIFY(window.lastPdf().isEmpty());
        QVERIFY(m_feedback.messages.isEmpty());
        QVERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());

        control<QPushButton>(window, "cmdPrint")->click(); // not cancelled this time
        QVERIFY(!window.lastPdf().isEmpty());
        QVERIFY(QFileInfo(window.lastPdf()).size() > 0);
    }

    void printingAScanWithoutHitsPrintsTheHeaderOnly() {
        if (!havePdfToText()) {
            QSKIP("pdftotext (poppler-utils) is not installed");
        }
        QTemporaryDir folder;
        TrawlWindow trawl(TrawlSpec{.searchText = QStringLiteral("no such text")});
        frmTrawl& window = trawl.window();
        QVERIFY(window.load());
        window.setPdfFolder(folder.path(), true);
        window.show();
        QTRY_VERIFY(settled(window));
        QVERIFY(isDone(window));
        QVERIFY(shownNodes(window).empty());
        control<QPushButton>(window, "cmdPrint")->click();
        const QStringList lines = pdfLines(window.lastPdf());
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[1], QStringLiteral("Search Argument: \"no such text\""));
    }
};

QTEST_MAIN(ScanWindowTest)
#include "scan_window_test.moc"
