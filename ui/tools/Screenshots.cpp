// Renders the README's pictures: the splash, the main window, a scan in
// progress and a finished scan, searched in the bundled sample registry.
// Settings live in a temporary folder, so the user's own are never touched.
//
//   tolmark-screenshots OUTPUT_FOLDER   (any Qt platform; offscreen works)
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "registry/Platform.h"
#include "registry/RegFile.h"
#include "settings/Options.h"
#include "support/ForwardingRegistry.h"
#include "ui/HitListModel.h"
#include "ui/HitListWindow.h"
#include "ui/HitTreeModel.h"
#include "ui/HitTreeView.h"
#include "ui/Program.h"
#include "ui/QtSettingsStore.h"
#include "ui/Splash.h"
#include "ui/frmMain.h"
#include "ui/frmTrawl.h"

namespace {

using namespace tolmark;

// The sample registry is small; a little delay per subkey makes the scan last long
// enough for the live displays and the elapsed time to be caught mid-walk.
class UnhurriedRegistry final : public tolmark::testing::ForwardingRegistry {
public:
    using ForwardingRegistry::ForwardingRegistry;
    registry::Status enumKey(registry::Handle key, std::uint32_t index, std::string& name,
                             std::uint32_t maxLength) override {
        QThread::usleep(150);
        return m_inner.enumKey(key, index, name, maxLength);
    }
};

bool save(QWidget& widget, const QDir& folder, const char* name) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "tolmark-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The hit tree's context menu over a value node, and that value's own window.
bool saveResultsPictures(ui::frmTrawl& trawl, const QDir& folder) {
    auto* view = trawl.findChild<ui::HitTreeView*>(QStringLiteral("TreeView1"));
    QModelIndex value;
    for (int row = 0; row < view->visibleRowCount() && !value.isValid(); ++row) {
        const QModelIndex index =
            view->indexAt(QPoint(4, row * view->visualRect(view->model()->index(0, 0)).height()));
        if (index.data(ui::HitTreeModel::ImageRole).toInt() == engine::ImageTextValue) {
            value = index;
        }
    }
    if (!value.isValid()) {
        std::fprintf(stderr, "tolmark-screenshots: no value node to show\n");
        return false;
    }
    view->setCurrentIndex(value);
    view->scrollTo(value, QAbstractItemView::PositionAtCenter);

    // A menu is a window of its own: drawn onto the scan window where it would open.
    std::unique_ptr<QMenu> menu(trawl.treeMenu());
    menu->adjustSize();
    QPixmap picture = trawl.grab();
    const QRect row = view->visualRect(value);
    const QPoint at = view->viewport()->mapTo(&trawl, row.topLeft() + QPoint(60, row.height()));
    {
        QPainter painter(&picture);
        painter.drawPixmap(at, menu->grab());
    }
    const QString menuPath = folder.filePath(QStringLiteral("context-menu.png"));
    bool ok = picture.save(menuPath);
    std::printf("%s\n", qPrintable(menuPath));

    QDialog* shown = trawl.showValue();
    if (!shown) {
        std::fprintf(stderr, "tolmark-screenshots: the value view did not open\n");
        return false;
    }
    ok = save(*shown, folder, "value-view.png") && ok;
    shown->close();

    // The hit list, sorted by Type and narrowed by a filter.
    ui::HitListWindow* list = trawl.openHitList();
    if (!list) {
        std::fprintf(stderr, "tolmark-screenshots: the hit list did not open\n");
        return false;
    }
    list->resize(1180, 330);
    list->view().horizontalHeader()->setSortIndicator(ui::HitListModel::Type, Qt::AscendingOrder);
    list->findChild<QLineEdit*>(QStringLiteral("txtFilter"))->setText(QStringLiteral("software"));
    list->model().waitForFilter();
    QCoreApplication::processEvents();
    ok = save(*list, folder, "hit-list.png") && ok;
    list->close();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolmark-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "tolmark-screenshots: cannot create %s\n", argv[1]);
        return 1;
    }
    ui::setBeepHook([] {});

    registry::MemoryRegistry sample;
    registry::RegLoadReport report;
    if (std::string error; !registry::loadSampleRegistry(sample, report, &error)) {
        std::fprintf(stderr, "tolmark-screenshots: %s\n", error.c_str());
        return 1;
    }
    UnhurriedRegistry reg(sample);

    const QTemporaryDir settingsFolder;
    ui::QtSettingsStore store(settingsFolder.path());
    for (const char* text : {"Wallpaper", "Acme", "explorer.exe", "Notepad"}) {
        settings::pushSearchHistory(store, text);
    }
    store.save(settings::Application, settings::Section, "chkFind_whole_word_only", "0");
    engine::Session session;
    ui::frmMain window(reg, store, session);
    if (!window.load(registry::platformId())) {
        return 1;
    }
    bool ok = window.splashWindow() && save(*window.splashWindow(), folder, "splash.png");
    window.show();
    window.findChild<QComboBox*>(QStringLiteral("cboSearch_for"))
        ->setEditText(QStringLiteral("explorer"));
    ok = save(window, folder, "main-window.png") && ok;

    engine::SearchOptions options;
    for (const engine::Root root : {engine::Root::ClassesRoot, engine::Root::Users,
                                    engine::Root::LocalMachine, engine::Root::CurrentUser}) {
        options.roots[static_cast<int>(root)] = true;
    }
    ui::frmTrawl trawl(reg, session, QStringLiteral("explorer"), options, false, false);
    if (!trawl.load()) {
        return 1;
    }
    // Caught during one of the walk's event passes, past the middle of the walk.
    bool caught = false;
    QTimer catcher;
    catcher.setInterval(5);
    QObject::connect(&catcher, &QTimer::timeout, [&] {
        const engine::Scan* scan = trawl.scan();
        if (!caught && trawl.walking() && scan &&
            scan->progressValue() * 10 >= scan->subKeyTotal() * 6) {
            caught = true;
            ok = save(trawl, folder, "scan-in-progress.png") && ok;
        }
    });
    catcher.start();
    trawl.show();
    while (trawl.awaitingActivation() || trawl.walking()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    catcher.stop();
    if (!caught) {
        std::fprintf(stderr, "tolmark-screenshots: the scan ended before it could be caught\n");
        ok = false;
    }
    ok = save(trawl, folder, "scan-finished.png") && ok;
    ok = saveResultsPictures(trawl, folder) && ok;
    trawl.close();
    return ok ? 0 : 1;
}
