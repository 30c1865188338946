// The main window and start-up driven by object name: layout, BEGIN SCAN's
// checks, All and Clear, the history, settings round trips through the real
// QSettings store (in a temporary folder), the platform check and the splash.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <functional>

#include "UiFixture.h"
#include "registry/Platform.h"
#include "registry/RegfBuilder.h"
#include "support/FaultRegistry.h"
#include "ui/QtSettingsStore.h"
#include "ui/Splash.h"
#include "ui/ValueCheckBox.h"
#include "ui/frmMain.h"
#include "ui/frmTrawl.h"

using namespace tolmark;
using namespace tolmark::test;
using ui::frmMain;
using ui::frmTrawl;
using ui::ValueCheckBox;

namespace {

const char* const RootBoxes[] = {"chkHkey_classes_root",   "chkHkey_current_user",
                                 "chkHkey_local_machine",  "chkHkey_users",
                                 "chkHkey_current_config", "chkHkey_dyn_data"};

template <typename T> T* control(const QWidget& window, const char* name) {
    auto* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found) {
        qFatal("no control %s", name);
    }
    return found;
}

int value(const QWidget& window, const char* name) {
    return control<ValueCheckBox>(window, name)->value();
}

QComboBox* searchBox(const QWidget& window) {
    return control<QComboBox>(window, "cboSearch_for");
}

QStringList items(const QComboBox* box) {
    QStringList list;
    for (int i = 0; i < box->count(); ++i) {
        list.append(box->itemText(i));
    }
    return list;
}

// A main window over a settings folder of its own, loaded as at start-up.
struct MainFixture {
    QTemporaryDir folder;
    std::unique_ptr<registry::MemoryRegistry> reg = acmeRegistry();
    registry::Registry* used = reg.get();
    std::unique_ptr<ui::QtSettingsStore> store;
    engine::Session session;
    std::unique_ptr<frmMain> window;
    int scanWindows = 0;
    std::function<void(frmTrawl&)> onScanWindow;

    explicit MainFixture(int platform = registry::PlatformWin32NT, bool showNow = true) {
        open(platform, showNow);
    }
    bool open(int platform, bool showNow) {
        store = std::make_unique<ui::QtSettingsStore>(folder.path());
        window = std::make_unique<frmMain>(*used, *store, session);
        window->setScanWindowHook([this](frmTrawl& trawl) {
            ++scanWindows;
            closeWhenSettled(trawl);
            if (onScanWindow) {
                onScanWindow(trawl);
            }
        });
        const bool loaded = window->load(platform);
        if (loaded && showNow) {
            window->show();
        }
        return loaded;
    }
    // Closes the main window (saving its options) and opens a new one on the same store.
    void restart(int platform = registry::PlatformWin32NT) {
        window->close();
        window.reset();
        store.reset();
        open(platform, true);
    }
    QString stored(const char* key) const {
        QSettings file(folder.path() + QStringLiteral("/tolmark/tolmark.ini"),
                       QSettings::IniFormat);
        return file.value(QStringLiteral("main/") + QString::fromLatin1(key)).toString();
    }
    void search(const QString& text) {
        searchBox(*window)->setEditText(text);
        control<QPushButton>(*window, "cmdScan")->click();
    }
    static void closeWhenSettled(frmTrawl& trawl) {
        auto* timer = new QTimer(&trawl);
        timer->setInterval(1);
        QObject::connect(timer, &QTimer::timeout, &trawl, [&trawl, timer] {
            if (!trawl.awaitingActivation() && !trawl.walking()) {
                timer->stop();
                trawl.close();
            }
        });
        timer->start();
    }
};

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
    UserFeedback m_feedback;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        m_feedback.install();
    }
    void init() { m_feedback.clear(); }

    void controlsCarryTheirDesignedCaptionsPlacesAndFonts() {
        MainFixture f;
        const frmMain& w = *f.window;
        QCOMPARE(w.windowTitle(), QStringLiteral("Vivorova Zorozav 1.0a"));
        QCOMPARE(w.size(), QSize(534, 234));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        struct Case {
            const char* name;
            const char* caption;
            QRect geometry;
        };
        const Case cases[] = {
            {"Frame1", "Section: ", {8, 8, 197, 173}},
            {"chkHkey_classes_root", "HKEY_CLASSES_ROOT", {24, 20, 169, 17}},
            {"chkHkey_dyn_data", "HKEY_DYN_DATA", {24, 120, 169, 17}},
            {"cmdClear", "Clear", {12, 144, 73, 21}},
            {"cmdAll", "All", {112, 144, 73, 21}},
            {"Frame3", "Mode: ", {212, 8, 133, 73}},
            {"optFind_first", "Auto-Stop", {20, 24, 89, 17}},
            {"optFind_all", "Continuous", {20, 44, 89, 17}},
            {"Frame2", "Search:", {212, 88, 133, 93}},
            {"chkValue_data", "Value Data", {20, 64, 93, 17}},
            {"Frame4", "Options: ", {352, 8, 165, 81}},
            {"chkMinimize", "Minimize While Zariraza", {20, 52, 133, 17}},
            {"cmdScan", "BEGIN SCAN", {360, 100, 157, 33}},
            {"cmdExit", "EXIT", {360, 144, 157, 33}},
            {"Label1", "Search for =>", {8, 192, 109, 17}},
        };
        for (const Case& c : cases) {
            QWidget* widget = control<QWidget>(w, c.name);
            QString caption;
            if (auto* box = qobject_cast<QGroupBox*>(widget)) {
                caption = box->title();
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                caption = button->text();
            } else {
                caption = qobject_cast<QLabel*>(widget)->text();
            }
            QCOMPARE(caption, QString::fromLatin1(c.caption));
            QCOMPARE(widget->geometry(), c.geometry);
        }
        QCOMPARE(searchBox(w)->geometry(), QRect(128, 192, 385, 23));
        QVERIFY(searchBox(w)->isEditable());
        for (const char* name : RootBoxes) {
            QVERIFY(control<ValueCheckBox>(w, name)->isTristate());
        }
        // Frames and buttons use the fixed-pitch face; the boxes inside keep the sans default.
        QVERIFY(QFontInfo(control<QWidget>(w, "Frame1")->font()).fixedPitch());
        QVERIFY(QFontInfo(control<QWidget>(w, "cmdScan")->font()).fixedPitch());
        QVERIFY(!QFontInfo(control<QWidget>(w, "chkHkey_users")->font()).fixedPitch());
    }

    void startUpShowsTheSplashForThreeSecondsThenTheMainWindow() {
        QElapsedTimer clock;
        clock.start();
        MainFixture f(registry::PlatformWin32NT, false);
        ui::splash* splash = f.window->splashWindow();
        QVERIFY(splash);
        QVERIFY(splash->isVisible());
        QCOMPARE(splash->objectName(), QStringLiteral("splash"));
        QCOMPARE(splash->size(), QSize(476, 338));
        QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(control<QLabel>(*splash, "lblVersion")->text(), QStringLiteral("1.0a"));
        QCOMPARE(control<QLabel>(*splash, "Label1")->text(), QStringLiteral("Ziror edi Vazizozo"));
        QCOMPARE(control<QLabel>(*splash, "Label1")->palette().color(QPalette::WindowText),
                 QColor(Qt::yellow));
        QCOMPARE(splash->palette().color(QPalette::Window), QColor(Qt::blue));
        QVERIFY(!f.window->isVisible());
        QCOMPARE(control<QTimer>(*f.window, "Timer1")->interval(), 3000);

        QTRY_VERIFY_WITH_TIMEOUT(f.window->isVisible(), 6000);
        QVERIFY(clock.elapsed() >= 2900);
        QVERIFY(f.window->splashWindow() == nullptr);
        QVERIFY(!control<QTimer>(*f.window, "Timer1")->isActive());
        QTRY_VERIFY(searchBox(*f.window)->hasFocus());
    }

    void firstStartShowsTheDesignedDefaultsAndAnEmptyHistory() {
        MainFixture f;
        const frmMain& w = *f.window;
        // The ten slots are stored as single spaces, and shown as an empty field with no
        // rows in the list.
        QCOMPARE(items(searchBox(w)), QStringList());
        QCOMPARE(searchBox(w)->currentText(), QString());
        for (int i = 1; i <= 10; ++i) {
            QCOMPARE(f.stored(settings::historyKey(i).c_str()), QStringLiteral(" "));
        }
        settings::MainOptions designed;
        designed.hkey_current_config = settings::Grayed; // the NT family
        designed.hkey_dyn_data = settings::Grayed;
        QCOMPARE(w.options(), designed);
        QVERIFY(control<QRadioButton>(w, "optFind_all")->isChecked());
        QVERIFY(!control<QWidget>(w, "chkHkey_current_config")->isEnabled());
        QVERIFY(!control<QWidget>(w, "chkHkey_dyn_data")->isEnabled());
        QVERIFY(control<QWidget>(w, "chkHkey_users")->isEnabled());
        // Every key was written with its default.
        QCOMPARE(f.stored("sf10"), QStringLiteral(" "));
        QCOMPARE(f.stored("optFind_all"), QStringLiteral("True"));
        QCOMPARE(f.stored("hkey_dyn_data"), QStringLiteral("1"));
        QCOMPARE(f.store->fileFor("tolmark"),
                 f.folder.path() + QStringLiteral("/tolmark/tolmark.ini"));
    }

    void optionsSurviveARestartAndGrayedRootsAreSavedAsTwo() {
        MainFixture f;
        control<QAbstractButton>(*f.window, "chkMatch_case")->click();
        control<QAbstractButton>(*f.window, "chkValue_names")->click();
        control<QAbstractButton>(*f.window, "chkHkey_users")->click();
        control<QAbstractButton>(*f.window, "chkMinimize")->click();
        control<QAbstractButton>(*f.window, "optFind_first")->click();
        const settings::MainOptions chosen = f.window->options();
        QCOMPARE(chosen.chkMatch_case, 1);
        QCOMPARE(chosen.chkValue_names, 0);
        QCOMPARE(chosen.hkey_users, 0);
        QVERIFY(chosen.optFind_first && !chosen.optFind_all);

        f.restart();
        const struct {
            const char* key;
            const char* text;
        } expected[] = {{"chkMatch_case", "1"},       {"chkValue_names", "0"},
                        {"hkey_users", "0"},          {"chkMinimize", "1"},
                        {"optFind_first", "True"},    {"optFind_all", "False"},
                        {"hkey_current_config", "2"}, {"hkey_dyn_data", "2"}};
        for (const auto& e : expected) {
            QCOMPARE(f.stored(e.key), QString::fromLatin1(e.text));
        }
        QCOMPARE(f.window->options(), chosen);
        QVERIFY(control<QRadioButton>(*f.window, "optFind_first")->isChecked());
    }

    void theNtFamilyGraysTwoRootsWhateverIsStored() {
        MainFixture f;
        {
            QSettings file(f.store->fileFor("tolmark"), QSettings::IniFormat);
            file.setValue(QStringLiteral("main/hkey_current_config"), QStringLiteral("1"));
            file.setValue(QStringLiteral("main/hkey_dyn_data"), QStringLiteral("0"));
            file.setValue(QStringLiteral("main/hkey_users"), QStringLiteral("0"));
        }
        f.window.reset();
        f.store.reset();
        f.open(registry::PlatformWin32NT, true);
        QCOMPARE(value(*f.window, "chkHkey_current_config"), 2);
        QCOMPARE(value(*f.window, "chkHkey_dyn_data"), 2);
        QVERIFY(!control<QWidget>(*f.window, "chkHkey_dyn_data")->isEnabled());
        QCOMPARE(value(*f.window, "chkHkey_users"), 0); // the other roots follow the store
    }

    void theWindows95FamilyShowsAStoredTwoGrayedButEnabled() {
        MainFixture f;
        {
            QSettings file(f.store->fileFor("tolmark"), QSettings::IniFormat);
            file.setValue(QStringLiteral("main/hkey_dyn_data"), QStringLiteral("2"));
            file.setValue(QStringLiteral("main/hkey_current_config"), QStringLiteral("0"));
        }
        f.window.reset();
        f.store.reset();
        f.open(registry::PlatformWin32Windows, true);
        QCOMPARE(value(*f.window, "chkHkey_dyn_data"), 2);
        QVERIFY(control<QWidget>(*f.window, "chkHkey_dyn_data")->isEnabled());
        QCOMPARE(value(*f.window, "chkHkey_current_config"), 0);
        QVERIFY(!f.window->searchOptions().roots[static_cast<int>(engine::Root::DynData)]);
        // A click on the grayed box checks it.
        control<QAbstractButton>(*f.window, "chkHkey_dyn_data")->click();
        QCOMPARE(value(*f.window, "chkHkey_dyn_data"), 1);
    }

    void anotherPlatformEndsTheProgramBeforeTheWindowIsShown() {
        for (const int platform : {0, 3}) {
            m_feedback.clear();
            MainFixture f(platform, false);
            QVERIFY(!f.window->isVisible());
            QVERIFY(f.window->splashWindow() == nullptr);
            QCOMPARE(m_feedback.messages.size(), 1);
            QCOMPARE(m_feedback.messages[0].text,
                     QStringLiteral(
                         "This program is intended only for use with 32-bit Windows versions."));
            QCOMPARE(m_feedback.messages[0].title, QStringLiteral("Vivorova Zorozav"));
            QVERIFY(!f.open(platform, false));
        }
    }

    void allAndClearLeaveGrayedBoxesGrayed() {
        MainFixture f;
        control<QPushButton>(*f.window, "cmdClear")->click();
        for (const char* name : RootBoxes) {
            const bool grayed =
                QByteArray(name).contains("config") || QByteArray(name).contains("dyn");
            QCOMPARE(value(*f.window, name), grayed ? 2 : 0);
        }
        control<QPushButton>(*f.window, "cmdAll")->click();
        for (const char* name : RootBoxes) {
            const bool grayed =
                QByteArray(name).contains("config") || QByteArray(name).contains("dyn");
            QCOMPARE(value(*f.window, name), grayed ? 2 : 1);
        }
    }

    void beginScanRefusesWithoutARootOrWithoutText() {
        struct Case {
            bool clearRoots;
            QString text;
            QString message;
            QString title;
        };
        const Case cases[] = {
            // Only the two grayed boxes are left, and grayed does not select.
            {true, QStringLiteral("acme"),
             QStringLiteral("Please select one or more registry sections to scan"),
             QStringLiteral("Scan which sections ?")},
            {false, QStringLiteral("   "), QStringLiteral("Please enter text to search for."),
             QStringLiteral("Search for what ?")},
            {false, QString(), QStringLiteral("Please enter text to search for."),
             QStringLiteral("Search for what ?")},
        };
        for (const Case& c : cases) {
            m_feedback.clear();
            MainFixture f;
            f.window->activateWindow();
            if (c.clearRoots) {
                control<QPushButton>(*f.window, "cmdClear")->click();
            }
            control<QPushButton>(*f.window, "cmdAll")->setFocus();
            f.search(c.text);
            QCOMPARE(f.scanWindows, 0);
            QCOMPARE(m_feedback.beeps, 1);
            QCOMPARE(m_feedback.messages.size(), 1);
            QCOMPARE(m_feedback.messages[0].text, c.message);
            QCOMPARE(m_feedback.messages[0].title, c.title);
            QCOMPARE(m_feedback.messages[0].icon, QMessageBox::Question);
            QTRY_VERIFY(searchBox(*f.window)->hasFocus());
            QCOMPARE(f.stored("sf1"), QStringLiteral(" ")); // nothing recorded
        }
    }

    void enterInTheSearchFieldRunsTheScanModallyWhileTheMainWindowHides() {
        MainFixture f;
        bool mainHidden = false;
        QStringList roots;
        f.onScanWindow = [&](frmTrawl& trawl) {
            mainHidden = !f.window->isVisible();
            for (const engine::MajorKey& major : trawl.scan()->majorKeys()) {
                roots.append(QString::fromStdString(major.name));
            }
        };
        QLineEdit* edit = searchBox(*f.window)->lineEdit();
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("  acme "));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(f.scanWindows, 1);
        QVERIFY(mainHidden);
        // Grayed roots are not scanned; the others in scanning order.
        QCOMPARE(roots,
                 (QStringList{QString(), QStringLiteral("HKEY_CLASSES_ROOT"),
                              QStringLiteral("HKEY_USERS"), QStringLiteral("HKEY_LOCAL_MACHINE"),
                              QStringLiteral("HKEY_CURRENT_USER")}));
        QVERIFY(f.window->isVisible());
        QCOMPARE(f.window->searchText(), QStringLiteral("  acme ")); // searched with its spaces
        QCOMPARE(items(searchBox(*f.window)).first(), QStringLiteral("  acme "));
        QCOMPARE(f.stored("sf1"), QStringLiteral("  acme "));
        QVERIFY(m_feedback.messages.isEmpty());
    }

    // Every way the search field gets its text or the focus leaves that text selected, so
    // what the user types replaces it (the history's blank slots included).
    void typedTextReplacesTheFieldsTextFromAFreshStart() {
        MainFixture f; // empty settings: ten one-space history items
        struct Case {
            const char* how;
            std::function<void(MainFixture&)> arrive;
        };
        const Case cases[] = {
            {"the first start", [](MainFixture& g) { g.window->activateWindow(); }},
            {"start-up activation",
             [](MainFixture& g) {
                 g.restart();
                 g.window->activateWindow();
             }},
            {"the refusal of an empty text",
             [](MainFixture& g) {
                 searchBox(*g.window)->setEditText(QStringLiteral("  "));
                 control<QPushButton>(*g.window, "cmdScan")->click();
             }},
            {"choosing a history item with the keyboard",
             [](MainFixture& g) {
                 searchBox(*g.window)->setFocus();
                 QTest::keyClick(searchBox(*g.window), Qt::Key_Down);
             }},
            {"choosing a history item from the list",
             [](MainFixture& g) {
                 QComboBox* box = searchBox(*g.window);
                 box->setFocus();
                 box->setCurrentIndex(2);
                 emit box->activated(2);
             }},
            {"Tab into the field",
             [](MainFixture& g) {
                 QWidget* exit = control<QWidget>(*g.window, "cmdExit");
                 exit->setFocus();
                 QTest::keyClick(exit, Qt::Key_Tab);
             }},
            {"the main window coming back after a scan",
             [](MainFixture& g) {
                 g.search(QStringLiteral("deep blue 1")); // known: the history keeps its order
             }},
        };
        int typed = 0;
        for (const Case& c : cases) {
            f.window->activateWindow();
            c.arrive(f);
            QTRY_VERIFY2(searchBox(*f.window)->hasFocus(), c.how);
            const QString text = QStringLiteral("deep blue %1").arg(++typed);
            QTest::keyClicks(QApplication::focusWidget(), text);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QVERIFY2(f.window->searchText() == text,
                     qPrintable(QString::fromLatin1(c.how) + QStringLiteral(": ") +
                                f.window->searchText()));
            QCOMPARE(searchBox(*f.window)->itemText(0), text);
        }
        // A prefix of a history item is searched as typed, not completed to the item.
        f.window->activateWindow();
        QTRY_VERIFY(searchBox(*f.window)->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("deep"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(f.window->searchText(), QStringLiteral("deep"));
    }

    // Tab visits the selected mode only; the arrow keys move between the two modes.
    void tabReachesOnlyTheSelectedModeButton() {
        MainFixture f;
        f.window->activateWindow();
        QTRY_VERIFY(searchBox(*f.window)->hasFocus());
        const auto tabCycle = [&] {
            QStringList visited;
            for (int i = 0; i < 40; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                const QString name = QApplication::focusWidget()->objectName();
                if (name == QStringLiteral("cboSearch_for")) {
                    break;
                }
                visited.append(name);
            }
            return visited;
        };
        QStringList visited = tabCycle();
        QVERIFY2(visited.contains(QStringLiteral("optFind_all")), qPrintable(visited.join(',')));
        QVERIFY2(!visited.contains(QStringLiteral("optFind_first")), qPrintable(visited.join(',')));

        auto* all = control<QRadioButton>(*f.window, "optFind_all");
        all->setFocus();
        QTest::keyClick(all, Qt::Key_Up);
        QVERIFY(control<QRadioButton>(*f.window, "optFind_first")->isChecked());
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("optFind_first"));
        searchBox(*f.window)->setFocus();
        visited = tabCycle();
        QVERIFY2(visited.contains(QStringLiteral("optFind_first")), qPrintable(visited.join(',')));
        QVERIFY2(!visited.contains(QStringLiteral("optFind_all")), qPrintable(visited.join(',')));
    }

    // Files dropped on the window become the registry searched, by the command line's
    // rules; the window says what it searches and what went wrong on the way.
    void droppedFilesAreSearchedAndTheirWarningsShown() {
        MainFixture f;
        QTemporaryDir folder;
        const QString reg = folder.filePath(QStringLiteral("dropped.reg"));
        QVERIFY(writeFile(reg, "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Dropped acme]\r\n"
                               "\"Name\"=\"x\"\r\n"
                               "this line is not a value\r\n"));
        const QString notAHive = folder.filePath(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(notAHive, "just some words\n"));
        const auto drop = [&](const QString& path) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(path)});
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            QCoreApplication::sendEvent(f.window.get(), &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                               Qt::NoModifier);
            QCoreApplication::sendEvent(f.window.get(), &dropped);
        };

        // Not a registry: said, and the registry searched stays as it was.
        registry::Registry* before = &f.window->searchedRegistry();
        drop(notAHive);
        QCOMPARE(m_feedback.messages.size(), 1);
        QVERIFY2(m_feedback.messages[0].text.contains(QStringLiteral("notes.txt")),
                 qPrintable(m_feedback.messages[0].text));
        QCOMPARE(&f.window->searchedRegistry(), before);

        m_feedback.clear();
        drop(reg);
        QCOMPARE(m_feedback.messages.size(), 1);
        const QString notice = m_feedback.messages[0].text;
        QVERIFY2(notice.contains(QStringLiteral("dropped.reg")) &&
                     notice.contains(QStringLiteral("1 warning about the sources")),
                 qPrintable(notice));
        const QString details = m_feedback.messages[0].details;
        QVERIFY2(details.startsWith(QStringLiteral("Searching ")) &&
                     details.contains(QStringLiteral("\nWarnings:\n")),
                 qPrintable(details));
        QVERIFY(f.window->toolTip().contains(QStringLiteral("dropped.reg")));
        QVERIFY(&f.window->searchedRegistry() != before);

        // The dropped file's key is there to be searched.
        registry::Handle key = registry::NullHandle;
        QCOMPARE(f.window->searchedRegistry().openKey(registry::HKEY_CURRENT_USER,
                                                      "Software\\Dropped acme", registry::KEY_READ,
                                                      key),
                 registry::ERROR_SUCCESS);
        f.window->searchedRegistry().closeKey(key);
        QString scanWindowTip;
        f.onScanWindow = [&](frmTrawl& trawl) { scanWindowTip = trawl.toolTip(); };
        f.search(QStringLiteral("acme"));
        QCOMPARE(f.scanWindows, 1);
        QVERIFY(scanWindowTip.contains(QStringLiteral("dropped.reg")));

        // A folder of loose hive files: each hive goes where it would go dropped alone.
        QTemporaryDir loose;
        registry::testing::RegfBuilder hive;
        hive.ensurePath("Loose acme");
        hive.writeTo(
            std::filesystem::path(loose.filePath(QStringLiteral("copied.hiv")).toStdString()));
        m_feedback.clear();
        drop(loose.path());
        QVERIFY(m_feedback.messages.isEmpty());
        QVERIFY(f.window->toolTip().contains(QStringLiteral("copied.hiv")));
        QCOMPARE(f.window->searchedRegistry().openKey(registry::HKEY_LOCAL_MACHINE,
                                                      "copied.hiv\\Loose acme", registry::KEY_READ,
                                                      key),
                 registry::ERROR_SUCCESS);
        f.window->searchedRegistry().closeKey(key);
    }

    // Open in Registry Editor is offered only for the user's own registry, chosen when no
    // source is named; a prefix named or dropped is the searched registry of someone
    // else, whose editor would run what that registry lists.
    void theRegistryEditorIsOfferedOnlyForTheRegistryChosenByDefault() {
        QTemporaryDir folder;
        {
            QFile file(folder.filePath(QStringLiteral("system.reg")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                       "[Software\\\\Acme] 1\n");
        }
        const std::vector<registry::Source> prefix = {{ui::toUtf8(folder.path()), std::nullopt}};
        registry::OpenedRegistry named;
        registry::OpenedRegistry byDefault;
        byDefault.chosenByDefault = true;
        registry::OpenedRegistry sample;
        sample.chosenByDefault = true;
        sample.untimedSources = {"the sample registry"};
        const ui::RegistryEditorAccess ofNamed = ui::registryEditorAccess(named, {});
        QVERIFY(!ofNamed.offered());
        QVERIFY2(ofNamed.refusal.contains(QStringLiteral("named as a source")),
                 qPrintable(ofNamed.refusal));
        QVERIFY(!ui::registryEditorAccess(sample, {}).offered());
        QVERIFY(ui::registryEditorAccess(sample, {}).refusal.contains(QStringLiteral("sample")));
        if (registry::SearchesLiveRegistryByDefault) {
            QVERIFY(ui::registryEditorAccess(byDefault, {}).live);
        } else {
            const ui::RegistryEditorAccess own = ui::registryEditorAccess(byDefault, prefix);
            QCOMPARE(own.winePrefix, QDir(folder.path()).absolutePath());
            QVERIFY(!own.live);
        }

        // A dropped prefix is searched, and no editor is offered for it.
        MainFixture f;
        ui::RegistryEditorAccess own;
        own.winePrefix = folder.path();
        f.window->setRegistryEditor(own);
        QVERIFY(f.window->openDropped({folder.path()}));
        QVERIFY(!f.window->registryEditor().offered());
        QVERIFY(f.window->registryEditor().refusal.contains(QStringLiteral("named as a source")));
    }

    // Many warnings (69 for 35 hives) leave the message box short: a summary, and the
    // warnings in a scrolling box under Show Details..., whole and selectable.
    void manyWarningsKeepTheMessageWithinTheScreen() {
        MainFixture f;
        registry::OpenedRegistry opened;
        std::string description;
        for (int i = 0; i < 35; ++i) {
            description += (i ? "; " : "") + std::string("/mnt/evidence/case-1234/hives/") +
                           "NTUSER-" + std::to_string(i) + ".DAT";
            opened.notices.push_back(
                {registry::Notice::Kind::Note,
                 {},
                 "12 log entries applied from NTUSER-" + std::to_string(i) + ".DAT.LOG1"});
        }
        opened.description = description;
        for (int i = 0; i < 69; ++i) {
            opened.notices.push_back({registry::Notice::Kind::Warning,
                                      {},
                                      "/mnt/evidence/case-1234/hives/NTUSER-" +
                                          std::to_string(i % 35) +
                                          ".DAT: the hive is dirty and its logs were applied in "
                                          "memory; warning number " +
                                          std::to_string(i)});
        }
        ui::setMessageHook(nullptr);
        QRect box;
        QRect expanded;
        QString shownDetails;
        QTimer::singleShot(0, this, [&] {
            auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!message) {
                return;
            }
            box = message->frameGeometry();
            for (QAbstractButton* button : message->buttons()) {
                if (message->buttonRole(button) == QMessageBox::ActionRole) {
                    button->click(); // Show Details...
                }
            }
            QCoreApplication::processEvents();
            expanded = message->frameGeometry();
            if (auto* text = message->findChild<QTextEdit*>()) {
                shownDetails = text->toPlainText();
                QVERIFY(text->isReadOnly());
                QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
            }
            message->close();
        });
        f.window->setRegistryInfo(opened);
        m_feedback.install();
        const QRect screen = f.window->screen()->availableGeometry();
        QVERIFY2(!box.isEmpty() && box.height() <= screen.height(),
                 qPrintable(QStringLiteral("%1 of %2").arg(box.height()).arg(screen.height())));
        QVERIFY2(expanded.height() <= screen.height() && expanded.width() <= screen.width(),
                 qPrintable(QStringLiteral("%1x%2").arg(expanded.width()).arg(expanded.height())));
        QVERIFY(shownDetails.contains(QString::fromStdString(description)));
        QVERIFY(shownDetails.contains(QStringLiteral("warning number 0\n")));
        QVERIFY(shownDetails.endsWith(QStringLiteral("warning number 68")));
    }

    // The bundled sample, chosen because there was no source, is said to be one.
    void theSampleChosenByDefaultIsSaid() {
        MainFixture f;
        registry::OpenedRegistry sample;
        sample.description = "the sample registry";
        sample.chosenByDefault = true;
        sample.untimedSources = {"the sample registry"};
        sample.notices = {{registry::Notice::Kind::Note,
                           {},
                           "no source named and no Wine prefix found: searching the bundled "
                           "sample"}};
        f.window->setRegistryInfo(sample);
        QCOMPARE(m_feedback.messages.size(), 1);
        // Each of the notes is a sentence of its own.
        QCOMPARE(m_feedback.messages[0].text,
                 QStringLiteral("Searching the sample registry.\nNo source named and no Wine "
                                "prefix found: searching the bundled sample."));
        QCOMPARE(f.window->toolTip(),
                 ui::plainToolTip(QStringLiteral("Searching the sample registry")));
        // A registry named on the command line, without warnings: nothing to say.
        m_feedback.clear();
        registry::OpenedRegistry named;
        named.description = "acme.reg";
        f.window->setRegistryInfo(named);
        QVERIFY(m_feedback.messages.isEmpty());
    }

    void theHistoryKeepsItsOrderForKnownTextsAndDropsTheEleventhOldest() {
        MainFixture f;
        f.search(QStringLiteral("Alpha"));
        f.search(QStringLiteral("beta"));
        f.search(QStringLiteral("Alpha")); // already there: order unchanged, that item selected
        QCOMPARE(items(searchBox(*f.window)),
                 (QStringList{QStringLiteral("beta"), QStringLiteral("Alpha")}));
        QCOMPARE(searchBox(*f.window)->currentIndex(), 1);
        QCOMPARE(f.stored("sf3"), QStringLiteral(" "));
        f.search(QStringLiteral("alpha")); // another case is another text
        QCOMPARE(items(searchBox(*f.window)),
                 (QStringList{QStringLiteral("alpha"), QStringLiteral("beta"),
                              QStringLiteral("Alpha")}));
        QCOMPARE(searchBox(*f.window)->currentIndex(), 0);
        QCOMPARE(f.scanWindows, 4);

        for (int i = 1; i <= 11; ++i) {
            f.search(QStringLiteral("text %1").arg(i));
        }
        QStringList expected;
        for (int i = 11; i >= 2; --i) {
            expected.append(QStringLiteral("text %1").arg(i));
        }
        QCOMPARE(items(searchBox(*f.window)), expected);
        f.store->sync();
        QCOMPARE(f.stored("sf1"), QStringLiteral("text 11"));
        QCOMPARE(f.stored("sf10"), QStringLiteral("text 2"));

        f.restart();
        QCOMPARE(items(searchBox(*f.window)), expected);
        QCOMPARE(searchBox(*f.window)->currentText(), QStringLiteral("text 11"));
    }

    void aRootThatCannotBeLoadedBringsTheMainWindowBackWithoutAScan() {
        auto inner = acmeRegistry();
        registry::FaultRegistry faulty(*inner);
        faulty.inject(registry::Call::QueryInfoKey, "HKEY_CLASSES_ROOT",
                      registry::ERROR_INVALID_HANDLE);
        MainFixture f;
        f.used = &faulty;
        f.window.reset();
        f.open(registry::PlatformWin32NT, true);
        f.search(QStringLiteral("acme"));
        QCOMPARE(f.scanWindows, 0);
        QCOMPARE(m_feedback.messages.size(), 1);
        QCOMPARE(m_feedback.messages[0].text,
                 QStringLiteral("RegQueryInfoKey(LoadMajorKey) failed. Code=6"));
        QVERIFY(f.window->isVisible());
    }

    void closingTheScanWindowMidWalkBringsTheMainWindowBack() {
        MainFixture f;
        auto bulk = bulkRegistry(400);
        f.used = bulk.get();
        f.window.reset();
        f.open(registry::PlatformWin32NT, true);
        bool closedWhileWalking = false;
        f.onScanWindow = [&](frmTrawl& trawl) {
            trawl.setPumpPacing(1, 0);
            duringTheWalk(trawl, [&] {
                closedWhileWalking = trawl.walking();
                trawl.close();
            });
        };
        f.search(QStringLiteral("acme"));
        QCOMPARE(f.scanWindows, 1);
        QVERIFY(closedWhileWalking);
        QVERIFY(f.window->isVisible());
        QCOMPARE(bulk->openHandleCount(), 0u);
    }

    void mistakesOnTheCommandLineReachTheTerminalEscaped() {
        // Told before any window opens: an argument that would clear the terminal.
        QProcess tolmark;
        tolmark.start(QStringLiteral(TOLMARK_EXE),
                      {QStringLiteral("--mount"), QStringLiteral("\x1B[2J")});
        QVERIFY(tolmark.waitForFinished(20000));
        QCOMPARE(tolmark.exitCode(), 2);
        const QByteArray err = tolmark.readAllStandardError();
        QVERIFY2(err.contains("\\x1B[2J"), err.constData());
        QVERIFY2(!err.contains('\x1B'), err.constData());
    }

    // The source words go through the parser tolmark-find uses, with its messages.
    void sourceWordsAreReadAsTheCommandLineSearchReadsThem() {
        const struct {
            QStringList args;
            const char* said;
        } cases[] = {
            {{"--sample", "a.reg"}, "tolmark: --sample cannot be combined with other sources\n"},
            {{"--mount", "nokey"}, "tolmark: --mount needs KEY=FILE, got 'nokey'\n"},
            {{"a.reg", "--user"}, "tolmark: option --user needs a value\n"},
            {{"-", "--mount=HKCU=-"}, "tolmark: standard input (-) can be named only once\n"},
            {{"-x"}, "tolmark: unknown option '-x'\n"},
        };
        for (const auto& c : cases) {
            QProcess tolmark;
            tolmark.start(QStringLiteral(TOLMARK_EXE), c.args);
            QVERIFY(tolmark.waitForFinished(20000));
            QCOMPARE(tolmark.exitCode(), 2);
            const QByteArray err = tolmark.readAllStandardError();
            QVERIFY2(err.startsWith(c.said), err.constData());
        }
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
