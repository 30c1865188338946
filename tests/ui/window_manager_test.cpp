// The scan window under a real window manager (openbox on Xvfb, started by
// with-window-manager.sh): what only a real one shows. Minimizing goes through
// the window manager, which ignores requests for windows it has not mapped, and
// the keyboard focus follows its activation of the window.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "UiFixture.h"
#include "registry/Platform.h"
#include "registry/Sources.h"
#include "support/ForwardingRegistry.h"
#include "support/MemorySettingsStore.h"
#include "ui/HitListModel.h"
#include "ui/HitListWindow.h"
#include "ui/QtSettingsStore.h"
#include "ui/frmMain.h"
#include "ui/frmTrawl.h"

using namespace tolmark;
using namespace tolmark::test;
using ui::frmTrawl;

namespace {

// A walk of a few seconds: every subkey costs a millisecond.
class SlowRegistry final : public tolmark::testing::ForwardingRegistry {
public:
    using ForwardingRegistry::ForwardingRegistry;
    registry::Status enumKey(registry::Handle k, std::uint32_t i, std::string& name,
                             std::uint32_t max) override {
        // The sleep comes before every enumeration call and msleep() waits at least the given
        // time, so a slower machine only lengthens the walk. The tests depend on it still running
        // after half a second.
        QThread::msleep(1);
        return m_inner.enumKey(k, i, name, max);
    }
};

// The ICCCM state the window manager gives the window: "Normal", "Iconic", or empty.
QString wmState(const QWidget& window) {
    // Asks the X server through a separate process, so the answer is the state the window manager
    // has set and not the one the widget assumes. If xprop cannot start or prints no state, the
    // pattern does not match and the result is empty.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                          QStringLiteral("WM_STATE")});
    xprop.waitForFinished(5000);
    const QString out = QString::fromLocal8Bit(xprop.readAllStandardOutput());
    const QRegularExpression state(QStringLiteral("window state: (\\w+)"));
    const QRegularExpressionMatch match = state.match(out);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Runs xdotool with `arguments`: real input through the X server, as a user gives it.
bool xdotool(const QStringList& arguments) {
    // The arguments go to the program as a list without a shell, so they need no quoting. A tool
    // that fails to start, hangs for ten seconds, crashes or exits with an error gives false.
    // Success means only that the input was sent; callers poll afterwards so that the event loop
    // can deliver it.
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// The other search options keep their defaults, so callers change only what their test is about.
engine::SearchOptions currentUserOnly() {
    engine::SearchOptions options;
    options.roots[static_cast<int>(engine::Root::CurrentUser)] = true;
    return options;
}

// The records of RFC 4180 text (no line breaks inside fields, as tolmark-find writes).
QList<QStringList> csvRecords(const QString& text) {
    QList<QStringList> records;
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        QStringList fields;
        QString field;
        bool quoted = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line[i];
            if (quoted) {
                // Inside quotes a doubled quote stands for one, and the extra step skips its
                // second half; a single quote ends the quoted part. For example, "a ""b""" reads
                // as a "b": two pairs give the inner quotes and the last one closes the field.
                if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == c) {
                    field += c;
                    ++i;
                } else if (c == QLatin1Char('"')) {
                    quoted = false;
                } else {
                    field += c;
                }
            } else if (c == QLatin1Char('"')) {
                quoted = true;
            } else if (c == QLatin1Char(',')) {
                fields.append(field);
                field.clear();
            } else {
                field += c;
            }
        }
        // No comma follows the last field, so it is added after the loop. A line a,,b therefore
        // gives three fields with an empty one in the middle.
        fields.append(field);
        records.append(fields);
    }
    return records;
}

} // namespace

// The scan windows are driven from timers, because a test function cannot act while a scan is
// being run. What the timers see is kept in locals and checked afterwards in the test function
// itself.
class WindowManagerTest : public QObject {
    Q_OBJECT
    UserFeedback m_feedback;

private slots:
    void initTestCase() {
        // Skipping in initTestCase() skips the whole class, so on another platform plugin none of
        // the tests below run.
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            QSKIP("needs the xcb platform with a window manager (run by with-window-manager.sh)");
        }
        m_feedback.install();
    }

    // Half a second into the walk the scan window is iconic, at every start from the
    // main window; PAUSE then brings it back.
    void runMinimizedIconifiesAtTheStartOfEveryScan() {
        auto inner = bulkRegistry(4000);
        SlowRegistry reg(*inner);
        settings::MemorySettingsStore store;
        // Set before the main window is made, so the option comes from the settings and the test
        // never touches the check box.
        store.put("chkMinimize", "1");
        engine::Session session;
        ui::frmMain main(reg, store, session);
        QVERIFY(main.load(registry::PlatformWin32NT));
        QTRY_VERIFY_WITH_TIMEOUT(main.isVisible(), 10000);
        QStringList states;
        QStringList problems;
        // The hook gets each new scan window, so every start has its own pair of timers. They are
        // tied to the window as context or parent and cannot fire after it is destroyed.
        main.setScanWindowHook([&](frmTrawl& trawl) {
            // Runs in one of the walk's event passes.
            QTimer::singleShot(500, &trawl, [&] {
                // Noted in a list rather than checked with QVERIFY, which on failure would return
                // from this lambda only and let the test go on.
                if (!trawl.walking()) {
                    problems.append(QStringLiteral("the scan was not walking after 0.5 s"));
                }
                // The state is read before the click, since the pause that the click causes brings
                // the window back to normal.
                states.append(wmState(trawl));
                trawl.findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click();
            });
            // Polls every 20 ms and does nothing until the walk has started and stopped again. It
            // then waits for the window manager to report the restored window. The count of waits
            // is a property of the timer, which reads as 0 while unset; once it passes 100, about
            // two seconds or more, the problem is noted and the window closed anyway, so a failure
            // cannot leave the test stuck.
            auto* closer = new QTimer(&trawl);
            QObject::connect(closer, &QTimer::timeout, &trawl, [&trawl, &problems, closer] {
                if (trawl.awaitingActivation() || trawl.walking()) {
                    return;
                }
                // Paused: the driver restored the window.
                if (wmState(trawl) == QStringLiteral("Normal")) {
                    closer->stop();
                    trawl.close();
                } else if (closer->property("waited").toInt() > 100) {
                    problems.append(QStringLiteral("not restored at the pause"));
                    closer->stop();
                    trawl.close();
                }
                closer->setProperty("waited", closer->property("waited").toInt() + 1);
            });
            closer->start(20);
        });
        auto* text = main.findChild<QComboBox*>(QStringLiteral("cboSearch_for"));
        // Each click has to carry its scan through to the closing of the window, because the
        // states are compared right after the loop. One state is added per start, so a start
        // without a scan window makes the list too short and fails as well.
        for (int start = 1; start <= 6; ++start) {
            text->setEditText(QStringLiteral("acme"));
            main.findChild<QPushButton*>(QStringLiteral("cmdScan"))->click();
        }
        QCOMPARE(states, QStringList(6, QStringLiteral("Iconic")));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
        main.close();
    }

    // A first start: the user clicks into "Search for" with the mouse, types and presses
    // Enter. The search is for the typed text alone, and the history holds it so.
    void aClickIntoTheFreshSearchFieldThenTypedTextIsSearchedAsTyped() {
        // Only this test needs the tool, so only this test is skipped without it.
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            QSKIP("xdotool is not installed (scripts/install-deps.sh installs it)");
        }
        // The value's name is the very text typed below, so a search for anything more than the
        // typed text would not find it.
        registry::MemoryRegistry reg;
        setString(registry::MemoryRegistry::createPath(*reg.root(registry::HKEY_CURRENT_USER),
                                                       "Control Panel\\Desktop"),
                  "Wallpaper", "C:\\Windows\\img0.jpg");
        const QTemporaryDir folder; // empty settings
        ui::QtSettingsStore store(folder.path());
        engine::Session session;
        ui::frmMain main(reg, store, session);
        std::vector<ShownNode> nodes;
        // Once the walk has ended, the nodes are copied out before the window closes, so the
        // checks need no scan window.
        main.setScanWindowHook([&nodes](frmTrawl& trawl) {
            auto* closer = new QTimer(&trawl);
            QObject::connect(closer, &QTimer::timeout, &trawl, [&trawl, &nodes, closer] {
                if (!trawl.awaitingActivation() && !trawl.walking()) {
                    closer->stop();
                    nodes = shownNodes(trawl);
                    trawl.close();
                }
            });
            closer->start(20);
        });
        QVERIFY(main.load(registry::PlatformWin32NT));
        QTRY_VERIFY_WITH_TIMEOUT(main.isVisible(), 10000);
        // Keyboard input goes to the active window, so the click and the typing must wait for the
        // window manager to activate this one.
        QVERIFY(QTest::qWaitForWindowActive(&main));
        auto* box = main.findChild<QComboBox*>(QStringLiteral("cboSearch_for"));
        QCOMPARE(box->count(), 0); // no blank rows in the list
        QLineEdit* field = box->lineEdit();
        // xdotool moves the pointer in screen coordinates, hence the mapping to global. With
        // --sync it waits until the pointer has moved, so the click does not land at the old
        // place.
        const QPoint middle = field->mapToGlobal(field->rect().center());
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                         QString::number(middle.x()), QString::number(middle.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                         QStringLiteral("Wallpaper")}));
        // The whole word must have arrived before Return is sent, or the search would start with
        // part of it.
        QTRY_COMPARE(field->text(), QStringLiteral("Wallpaper"));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        // The nodes are filled just before the scan window closes, so both conditions together
        // mean that the scan is over and the main window is back.
        QTRY_VERIFY_WITH_TIMEOUT(main.isVisible() && !nodes.empty(), 10000);
        QCOMPARE(main.searchText(), QStringLiteral("Wallpaper"));
        QCOMPARE(nodes.back().path,
                 QStringLiteral("HKEY_CURRENT_USER\\Control Panel\\Desktop\\Wallpaper="
                                "\"C:\\Windows\\img0.jpg\""));
        QCOMPARE(store.get(settings::Application, settings::Section, "sf1", ""), "Wallpaper");
        // An unused history entry is stored as a single blank. The fallback given here is empty,
        // so the blank really comes from the file, and yet the list below has only one row.
        QCOMPARE(store.get(settings::Application, settings::Section, "sf2", ""), " ");
        QCOMPARE(box->count(), 1);
        main.close();
    }

    // The window manager activates the scan window with the keyboard on PAUSE, so
    // Space pauses the walk rather than toggling a check box.
    void spacePausesTheWalkOfANewScanWindow() {
        auto inner = bulkRegistry(4000);
        SlowRegistry reg(*inner);
        engine::Session session;
        frmTrawl window(reg, session, QStringLiteral("acme"), currentUserOnly(), false, false);
        QVERIFY(window.load());
        QString focused;
        bool active = false;
        // Armed before show(), the timer fires when the wait below runs the event loop. If no
        // widget has the focus, no key is sent; the walk then runs on and the checks after the
        // wait fail.
        QTimer::singleShot(500, &window, [&] {
            active = window.isActiveWindow();
            QWidget* widget = QApplication::focusWidget();
            focused = widget ? widget->objectName() : QString();
            if (widget) {
                QTest::keyClick(widget, Qt::Key_Space);
            }
        });
        window.show();
        // Both flags are needed, since a window still waiting for its activation is not walking
        // either.
        QTRY_VERIFY_WITH_TIMEOUT(!window.awaitingActivation() && !window.walking(), 20000);
        QVERIFY(active);
        QCOMPARE(focused, QStringLiteral("cmdCancel"));
        QCOMPARE(window.findChild<QPushButton*>(QStringLiteral("cmdCancel"))->text(),
                 QStringLiteral("Find Next"));
        // An unfinished scan shows that Space paused the walk, as the wait above would also end
        // with a walk that ran to its end.
        QVERIFY(window.scan() && !window.scan()->finished());
        window.close();
    }

    // The hit list as a user meets it: Ctrl+L in the finished scan window opens it in
    // front; a click on "Last write" sorts; Ctrl+F and typing filter; Ctrl+A and Ctrl+C
    // copy the rows, which are the records tolmark-find writes for the same hits.
    void hitListFromTheKeyboardAgreesWithTolmarkFind() {
        QTemporaryDir folder;
        const QString source = folder.filePath(QStringLiteral("acme.reg"));
        // Two hits are DWORDs, "acme count" and "acme level". The default value is a DWORD too but
        // has no match in name or data, so counting it would give three. The comma in the second
        // key's name forces quoting in the CSV path of a record that is compared.
        QVERIFY(writeFile(source, "Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_CURRENT_USER\\Software\\Acme]\r\n"
                                  "\"Maker\"=\"acme \\\"tools\\\"\"\r\n"
                                  "\"acme count\"=dword:00000007\r\n"
                                  "@=dword:00000001\r\n"
                                  "\"Blob\"=hex:61,63,6d,65,00,ff\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\Software\\Tools\\acme, inc]\r\n"
                                  "\"acme level\"=dword:00000010\r\n"
                                  "\"acme note\"=\"text\"\r\n"));
        registry::OpenedRegistry opened;
        std::string error;
        QVERIFY2(openFileSource(source, opened, &error), error.c_str());
        engine::Session session;
        engine::SearchOptions options = currentUserOnly();
        options.roots[static_cast<int>(engine::Root::LocalMachine)] = true;
        // Key names are left out to match the options given to tolmark-find below; otherwise the
        // keys with "acme" in their names would be hits on one side only.
        options.keyNames = false;
        frmTrawl window(*opened.registry, session, QStringLiteral("acme"), options, false, false);
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(
            !window.awaitingActivation() && !window.walking() && window.scan()->finished(), 20000);
        // Without an active window there is no focus widget to send Ctrl+L to.
        QTRY_VERIFY(window.isActiveWindow());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY(window.hitList() && window.hitList()->isActiveWindow());
        ui::HitListWindow& list = *window.hitList();

        QHeaderView* header = list.view().horizontalHeader();
        const int lastWrite = ui::HitListModel::LastWrite;
        // The middle of the section is used because a press near its edge would start resizing the
        // column. The header's viewport is what receives the mouse.
        const QPoint middle(header->sectionViewportPosition(lastWrite) +
                                header->sectionSize(lastWrite) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
        QCOMPARE(list.model().sortColumn(), lastWrite);
        QCOMPARE(list.model().sortOrder(), Qt::AscendingOrder);

        QTest::keyClick(&list.view(), Qt::Key_F, Qt::ControlModifier);
        auto* filter = list.findChild<QLineEdit*>(QStringLiteral("txtFilter"));
        QTRY_COMPARE(QApplication::focusWidget(), filter);
        // The mixed case shows that the filter ignores case. Waiting for the filter keeps the
        // label from being read before the rows have settled.
        QTest::keyClicks(filter, QStringLiteral("DWord"));
        list.model().waitForFilter();
        QCOMPARE(list.findChild<QLabel*>(QStringLiteral("lblHitCount"))->text(),
                 QStringLiteral("2 of 4 hits"));

        // Takes the focus back from the filter field, so that select all and copy are about the
        // rows and not about the typed text.
        list.view().setFocus();
        QTest::keyClick(&list.view(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&list.view(), Qt::Key_C, Qt::ControlModifier);
        QStringList lines =
            QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        // The first copied line holds the column titles. Cells are looked up by title further
        // down, so the order of the columns does not matter.
        const QStringList titles = lines.takeFirst().split(QLatin1Char('\t'));

        QProcess find;
        // Runs over the same file with the same two roots, with names and data searched but not
        // keys, so both sides have to find the same hits.
        find.start(QStringLiteral(TOLMARK_FIND_EXE),
                   {QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--hkcu"),
                    QStringLiteral("--hklm"), QStringLiteral("--value-names"),
                    QStringLiteral("--value-data"), QStringLiteral("acme"), source});
        QVERIFY(find.waitForFinished(30000));
        QCOMPARE(find.exitCode(), 0);
        QList<QStringList> records = csvRecords(QString::fromUtf8(find.readAllStandardOutput()));
        const QStringList columns = records.takeFirst();
        QStringList expected;
        for (const QStringList& record : records) {
            // A column that is missing gives index -1, for which value() returns an empty string,
            // so a renamed column shows up as a difference and not as a crash.
            const auto field = [&](const char* name) {
                return record.value(columns.indexOf(QString::fromLatin1(name)));
            };
            // Repeats the typed filter on the tool's records, keeping only the values of a DWORD
            // type.
            if (field("kind") != QStringLiteral("value") ||
                !field("type").contains(QStringLiteral("DWORD"))) {
                continue;
            }
            // The CSV leaves the name of a default value empty where the hit list shows {default},
            // so the two are brought to one form.
            const QString name =
                field("name").isEmpty() ? QStringLiteral("{default}") : field("name");
            expected.append(QStringList({field("path"), name, field("kind"), field("type"),
                                         field("size"), field("last_write")})
                                .join(QLatin1Char('|')));
        }
        QStringList copied;
        for (const QString& line : lines) {
            const QStringList cells = line.split(QLatin1Char('\t'));
            const auto cell = [&](const char* title) {
                return cells.value(titles.indexOf(QString::fromLatin1(title)));
            };
            // The titles follow the order of the fields joined above, with Key standing against
            // path, so equal hits give equal strings.
            copied.append(QStringList({cell("Key"), cell("Name"), cell("Kind"), cell("Type"),
                                       cell("Size"), cell("Last write")})
                              .join(QLatin1Char('|')));
        }
        // Checked first, so that two empty lists cannot pass as agreement. The comparison after it
        // covers the order as well: .reg text holds no write times, so sorting by them must leave
        // the hits in the order they were found.
        QCOMPARE(expected.size(), 2);
        QCOMPARE(copied, expected);
        window.close();
    }
};

// Supplies main() with a QApplication, as the tests use widgets, and runs this one class.
QTEST_MAIN(WindowManagerTest)
#include "window_manager_test.moc"
