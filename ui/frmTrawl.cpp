#include "frmTrawl.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <memory>

#include "HitExport.h"
#include "HitListWindow.h"
#include "HitTreeModel.h"
#include "HitTreeView.h"
#include "KeyPreview.h"
#include "Look.h"
#include "Pictures.h"
#include "Printing.h"
#include "Program.h"
#include "ValueView.h"
#include "output/Escape.h"

namespace tolmark::ui {

namespace {

const QString PauseCaption = QStringLiteral("PAUSE");
// The longest wait between two event passes of the walk, in milliseconds.
constexpr qint64 MaxPassWait = 30;
const QString FindNextCaption = QStringLiteral("Find Next");

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QFont& font,
                  Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->setAlignment(alignment);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* counterLabel(QWidget* parent, const char* name, int x, int y) {
    QLabel* label =
        makeLabel(parent, name, QString(), sansFont(9.75, true), Qt::AlignRight | Qt::AlignVCenter);
    makeLiveDisplay(label);
    placeTwips(label, x, y, 1572, 312);
    return label;
}

QLabel* rowCaption(QWidget* parent, const char* name, const QString& text, int y) {
    QLabel* label =
        makeLabel(parent, name, text, sansFont(9.75, true), Qt::AlignRight | Qt::AlignVCenter);
    makeBlueCaption(label);
    placeTwips(label, 180, y, 1752, 312);
    return label;
}

bool fitsLabel(const QString& text, const QLabel& label) {
    const QRect room = label.contentsRect();
    const QRect needed = label.fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                          Qt::TextWordWrap, text);
    return needed.width() <= room.width() && needed.height() <= room.height();
}

// The path as it fits the word-wrapped label: whole when it does, else the root, an
// ellipsis and as much of the deepest end as there is room for.
QString fittedPath(const QString& path, const QLabel& label) {
    if (fitsLabel(path, label)) {
        return path;
    }
    const qsizetype rootEnd = path.indexOf(QStringLiteral(" \\"));
    const QString head =
        (rootEnd < 0 ? QString() : path.left(rootEnd)) + QStringLiteral(" \\\u2026");
    qsizetype low = 0; // characters of the end that fit
    qsizetype high = path.size() - std::max<qsizetype>(rootEnd, 0);
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fitsLabel(head + path.right(mid), label)) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return head + path.right(low);
}

} // namespace

// What the engine sees of the window.
class frmTrawl::EngineLink final : public engine::ScanWindow {
public:
    explicit EngineLink(frmTrawl& window) : m_window(window) {}
    void pump() override { m_window.pump(); }
    void togglePause() override { m_window.togglePause(); }
    bool autoStop() override { return m_window.chkAuto_stop->isChecked(); }
    bool isMinimized() override { return m_window.QWidget::isMinimized(); }
    void restoreAndForeground() override {
        m_window.showNormal();
        m_window.raise();
        m_window.activateWindow();
    }
    void showCompletion() override { m_window.showCompletion(); }
    void showMessage(const std::string& text) override {
        showMessageBox(&m_window, fromUtf8(text), programTitle());
    }

private:
    frmTrawl& m_window;
};

frmTrawl::frmTrawl(registry::Registry& registry, engine::Session& session,
                   const QString& searchText, const engine::SearchOptions& options, bool autoStop,
                   bool minimize, QWidget* parent, engine::Clock& clock)
    : QDialog(parent, fixedFormFlags()), m_registry(registry),
      m_link(std::make_unique<EngineLink>(*this)), m_searchText(searchText),
      m_autoStopOption(autoStop), m_minimizeOption(minimize) {
    // Every key node gets its last-write time, for the formats that save it.
    engine::SearchExtras extras;
    extras.keyTimes = true;
    m_scan = std::make_unique<engine::Scan>(registry, *m_link, session, toUtf8(searchText), options,
                                            std::move(extras), clock);
    buildControls();
    m_keyPreview = new KeyPreview(this, [this](QKeyEvent* event) {
        if (isEnterKey(event)) {
            if (cmdCancel->isEnabled()) {
                cmdCancel->click();
            }
            return true;
        }
        return event->key() == Qt::Key_Escape; // the window closes only through its buttons
    });
    m_pumpClock.start();
}

frmTrawl::~frmTrawl() {
    discardScan();
}

void frmTrawl::buildControls() {
    setObjectName(QStringLiteral("frmTrawl"));
    setWindowTitle(QStringLiteral("Rozazido zed Eziraviz ..."));
    setFont(defaultFont());
    setFixedSize(twips(7815), twips(6135));
    setStyleSheet(compactBoxesStyle());
    setSizeGripEnabled(false);

    Label6 = makeLabel(this, "Label6", QStringLiteral("Searching for..."), sansFont(12, true),
                       Qt::AlignLeft | Qt::AlignVCenter);
    makeBlueCaption(Label6);
    placeTwips(Label6, 180, 60, 1872, 372);

    lblSearching_for = makeLabel(this, "lblSearching_for", QStringLiteral("xxxXXX"),
                                 sansFont(12, true, true), Qt::AlignLeft | Qt::AlignVCenter);
    makeLiveDisplay(lblSearching_for);
    placeTwips(lblSearching_for, 2100, 60, 1140, 348);

    chkAuto_stop = new QCheckBox(QStringLiteral("Auto-Stop Mode"), this);
    chkAuto_stop->setObjectName(QStringLiteral("chkAuto_stop"));
    placeTwips(chkAuto_stop, 6240, 0, 1452, 252);
    chkAuto_stop->setCursor(Qt::ArrowCursor);
    chkMinimize = new QCheckBox(QStringLiteral("Run Minimized"), this);
    chkMinimize->setObjectName(QStringLiteral("chkMinimize"));
    placeTwips(chkMinimize, 6240, 240, 1512, 252);

    lblScanning = makeLabel(this, "lblScanning", QStringLiteral("xxxXX"), serifFont(18, true),
                            Qt::AlignLeft | Qt::AlignVCenter);
    makeLiveDisplay(lblScanning);
    lblScanning->setWordWrap(true);
    placeTwips(lblScanning, 180, 540, 7512, 432);

    Label7 =
        makeLabel(this, "Label7", QStringLiteral("Scanned"), sansFont(12, true), Qt::AlignCenter);
    makeBlueCaption(Label7);
    placeTwips(Label7, 1980, 1020, 1572, 312);
    Label2 = makeLabel(this, "Label2", QStringLiteral("Hits"), sansFont(12, true), Qt::AlignCenter);
    makeBlueCaption(Label2);
    placeTwips(Label2, 3660, 1020, 1572, 312);
    Label1 = makeLabel(this, "Label1", QStringLiteral("E.T. =>"), sansFont(9.75, true),
                       Qt::AlignRight | Qt::AlignVCenter);
    makeBlueCaption(Label1);
    placeTwips(Label1, 5400, 1020, 852, 252);
    lblET = makeLabel(this, "lblET", QStringLiteral("xxxXXX"), sansFont(8.25, true),
                      Qt::AlignRight | Qt::AlignVCenter);
    makeLiveDisplay(lblET);
    placeTwips(lblET, 6300, 1020, 1392, 240);

    Label3 = rowCaption(this, "Label3", QStringLiteral("Key Names =>"), 1320);
    lblSKeyName = counterLabel(this, "lblSKeyName", 1980, 1320);
    lblHKeyName = counterLabel(this, "lblHKeyName", 3660, 1320);
    Label4 = rowCaption(this, "Label4", QStringLiteral("Value Names =>"), 1620);
    lblSValueName = counterLabel(this, "lblSValueName", 1980, 1620);
    lblHValueName = counterLabel(this, "lblHValueName", 3660, 1620);
    Label5 = rowCaption(this, "Label5", QStringLiteral("Value Data =>"), 1920);
    lblSValueData = counterLabel(this, "lblSValueData", 1980, 1920);
    lblHValueData = counterLabel(this, "lblHValueData", 3660, 1920);

    cmdCancel = new QPushButton(PauseCaption, this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setFont(timesFont(18, true));
    cmdCancel->setProperty("otherCaptions", QStringList{FindNextCaption});
    cmdCancel->setAutoDefault(false);
    cmdCancel->setCursor(Qt::ArrowCursor);
    placeTwips(cmdCancel, 5400, 1296, 2292, 516);
    connect(cmdCancel, &QPushButton::clicked, this, &frmTrawl::togglePause);

    cmdPrint = new QPushButton(QStringLiteral("PRINT"), this);
    cmdPrint->setObjectName(QStringLiteral("cmdPrint"));
    cmdPrint->setFont(fixedsysFont(9));
    cmdPrint->setAutoDefault(false);
    cmdPrint->setEnabled(false);
    placeTwips(cmdPrint, 5400, 1860, 1155, 375);
    connect(cmdPrint, &QPushButton::clicked, this, &frmTrawl::print);

    cmdExit = new QPushButton(QStringLiteral("EXIT"), this);
    cmdExit->setObjectName(QStringLiteral("cmdExit"));
    cmdExit->setFont(fixedsysFont(9));
    cmdExit->setAutoDefault(false);
    placeTwips(cmdExit, 6660, 1860, 1035, 375);
    connect(cmdExit, &QPushButton::clicked, this, &QDialog::close);

    m_model = new HitTreeModel(this);
    m_model->setTree(&m_scan->tree());
    TreeView1 = new HitTreeView(this);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setModel(m_model);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TreeView1, &QWidget::customContextMenuRequested, this, &frmTrawl::showTreeMenu);
    connect(TreeView1, &HitTreeView::copyRequested, this, &frmTrawl::copyPath);
    connect(TreeView1, &HitTreeView::nodeActivated, this, [this] { showValue(); });
    placeTwips(TreeView1, 60, 2280, 7692, 3492);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    placeTwips(ProgressBar1, 0, 5820, 7812, 312);
    ProgressBar1->move(0, height() - ProgressBar1->height()); // docked to the bottom edge

    auto* hitList = new QAction(this);
    hitList->setObjectName(QStringLiteral("openHitList"));
    hitList->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    hitList->setShortcutContext(Qt::WindowShortcut);
    connect(hitList, &QAction::triggered, this, &frmTrawl::openHitList);
    addAction(hitList);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, &frmTrawl::tickTimer1);
    fitCaptions(this);
}

bool frmTrawl::load() {
    showSearchText();
    if (!m_scan->setUp()) {
        discardScan();
        return false;
    }
    cmdExit->setEnabled(false);
    ProgressBar1->setRange(0, std::max(1, m_scan->subKeyTotal()));
    m_firstActivation = true;
    chkAuto_stop->setChecked(m_autoStopOption);
    chkMinimize->setChecked(m_minimizeOption);
    // The keyboard starts on PAUSE: Space pauses and resumes, as Enter does anywhere.
    cmdCancel->setFocus();
    if (!isMinimized() && !isMaximized()) {
        centreOnScreen(this);
    }
    return true;
}

void frmTrawl::showSearchText() {
    // The label sizes itself to the text, but stops short of the check boxes beside it;
    // a longer text loses its middle there and is whole in the tooltip.
    const QString quoted = QStringLiteral("  \"") + m_searchText + QStringLiteral("\" ");
    const int room = chkAuto_stop->x() - twips(60) - lblSearching_for->x();
    const QFontMetrics metrics(lblSearching_for->font());
    const int frame = 2 * lblSearching_for->frameWidth() + 2 * lblSearching_for->margin() + 4;
    QString shown = quoted;
    if (metrics.horizontalAdvance(quoted) + frame > room) {
        const int textRoom = room - frame - metrics.horizontalAdvance(QStringLiteral("  \"\" "));
        shown = QStringLiteral("  \"") +
                metrics.elidedText(m_searchText, Qt::ElideMiddle, textRoom) + QStringLiteral("\" ");
        lblSearching_for->setToolTip(plainToolTip(m_searchText));
    }
    lblSearching_for->setText(shown);
    lblSearching_for->adjustSize();
    if (lblSearching_for->width() > room) {
        lblSearching_for->resize(room, lblSearching_for->height());
    }
}

void frmTrawl::setPumpPacing(int callsPerClockRead, int msBetweenEventPasses) {
    m_callsPerClockRead = std::max(1, callsPerClockRead);
    m_msBetweenEventPasses = std::max(0, msBetweenEventPasses);
    m_passInterval = m_msBetweenEventPasses;
}

void frmTrawl::setPdfFolder(const QString& folder, bool forcePdf) {
    m_pdfFolder = folder;
    m_forcePdf = forcePdf;
}

void frmTrawl::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_firstActivation || event->spontaneous()) {
        return;
    }
    // The first activation runs the driver from the event loop once the window is really
    // on the screen: a window manager ignores a request to minimize a window it has not
    // mapped yet, which a start right after show() would race against.
    QWindow* window = windowHandle();
    if (!window || window->isExposed()) {
        queueFirstActivation();
        return;
    }
    window->installEventFilter(this);
    // A platform that never exposes the window still gets its scan.
    QTimer::singleShot(2000, this, &frmTrawl::queueFirstActivation);
}

bool frmTrawl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle() &&
        windowHandle()->isExposed()) {
        queueFirstActivation();
    }
    return QDialog::eventFilter(watched, event);
}

void frmTrawl::queueFirstActivation() {
    if (m_firstActivation && !m_activationQueued) {
        m_activationQueued = true;
        QTimer::singleShot(0, this, &frmTrawl::firstActivation);
    }
}

void frmTrawl::firstActivation() {
    if (!m_firstActivation || !m_scan) {
        return;
    }
    m_firstActivation = false;
    // From the top: a path of more lines than fit keeps its root and its deepest key.
    lblScanning->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont font = lblScanning->font();
    font.setPointSizeF(8);
    lblScanning->setFont(font);
    Timer1->start(100);
    if (chkMinimize->isChecked()) {
        showMinimized();
    }
    runDriver();
}

void frmTrawl::togglePause() {
    // Once the window is closing, the walk's pause request must stand; while a PRINT
    // job runs, the scan waits for it.
    if (!m_scan || m_closeRequested || m_printing) {
        return;
    }
    if (cmdCancel->text() != PauseCaption) {
        cmdCancel->setText(PauseCaption);
        m_scan->setPauseRequested(false);
        cmdExit->setEnabled(false);
        cmdPrint->setEnabled(false);
        if (chkMinimize->isChecked()) {
            showMinimized();
        }
        runDriver();
    } else {
        cmdCancel->setText(FindNextCaption);
        m_scan->setPauseRequested(true);
        cmdExit->setEnabled(true);
        cmdPrint->setEnabled(true);
        setArrowCursor();
    }
}

void frmTrawl::runDriver() {
    QElapsedTimer timer;
    timer.start();
    // The window was just painted by the event loop that called us; the first pass
    // comes one interval into the walk.
    m_lastEventPass = m_pumpClock.elapsed();
    if (m_hitList) {
        m_hitList->model().setTreeGrowing(true);
    }
    // Refused (a "Find Next" during the pump of a walk still returning): that walk
    // simply goes on, since its pause request was withdrawn.
    m_scan->scanMajorKeys();
    if (m_scan->walking()) {
        return;
    }
    refreshLive();
    if (m_hitList) {
        m_hitList->model().setTreeGrowing(false);
    }
    // The driver counted the walk up to its return; E.T. shows it at once rather than
    // at a tick that may never come (a walk shorter than one, or the completion).
    showElapsed();
    m_driverMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (m_closeRequested) {
        done(QDialog::Rejected);
    }
}

void frmTrawl::pump() {
    if (++m_pumpCalls < m_callsPerClockRead) {
        return;
    }
    m_pumpCalls = 0;
    const qint64 now = m_pumpClock.elapsed();
    if (now - m_lastEventPass < m_passInterval) {
        return;
    }
    refreshLive();
    QCoreApplication::processEvents();
    const qint64 after = m_pumpClock.elapsed();
    // A pass that takes in many new nodes can take several milliseconds; the next one
    // waits up to four times as long, so the window costs the walk about a fifth of its
    // time at most. The wait stays short enough for PAUSE to answer and the window to
    // repaint promptly: longer waits would make the next batch, and so the next pass,
    // longer still. Time spent in handlers (a message box, a print job) is not counted.
    const qint64 passed = std::min<qint64>(after - now, MaxPassWait);
    m_passInterval =
        m_msBetweenEventPasses == 0
            ? 0
            : std::clamp<qint64>(4 * passed, m_msBetweenEventPasses,
                                 std::max<qint64>(m_msBetweenEventPasses, MaxPassWait));
    m_lastEventPass = after;
}

void frmTrawl::refreshLive() {
    if (!m_scan) {
        return;
    }
    const engine::Scan& scan = *m_scan;
    if (!m_done && scan.scanningText() != m_shownScanning) {
        m_shownScanning = scan.scanningText();
        const QString path = fromUtf8(m_shownScanning);
        lblScanning->setText(fittedPath(path, *lblScanning));
        lblScanning->setToolTip(plainToolTip(path));
    }
    const engine::ScanCounters& c = scan.counters();
    const std::array<std::int32_t, 6> values = {c.keysScanned,       c.keyNameHits,
                                                c.valueNamesScanned, c.valueNameHits,
                                                c.valueDataScanned,  c.valueDataHits};
    const std::array<QLabel*, 6> labels = {lblSKeyName,   lblHKeyName,   lblSValueName,
                                           lblHValueName, lblSValueData, lblHValueData};
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] != m_shownCounters[i]) {
            m_shownCounters[i] = values[i];
            labels[i]->setText(values[i] == 0 ? QString() : QString::number(values[i]));
        }
    }
    const int maximum = std::max(1, scan.subKeyTotal());
    if (ProgressBar1->maximum() != maximum) {
        ProgressBar1->setRange(0, maximum);
    }
    // Keys added since the scan started can push the count past the maximum.
    const int progress = std::clamp(scan.progressValue(), 0, maximum);
    if (ProgressBar1->value() != progress) {
        ProgressBar1->setValue(progress);
    }

    if (m_hitList) {
        m_hitList->model().sync();
    }
    const std::size_t first = m_model->sync();
    const std::size_t count = m_model->shownCount();
    if (first < count) {
        const engine::HitTree& tree = scan.tree();
        const QModelIndex newest = m_model->indexOfNode(tree.selected());
        TreeView1->selectionModel()->setCurrentIndex(newest, QItemSelectionModel::ClearAndSelect);
        TreeView1->scrollTo(newest);
    }
}

void frmTrawl::showCompletion() {
    refreshLive();
    m_model->compact(); // the tree is whole: no more room for nodes to come
    m_done = true;
    Timer1->stop();
    cmdCancel->setEnabled(false);
    cmdExit->setEnabled(true);
    cmdPrint->setEnabled(true);
    TreeView1->setFocus(); // from the disabled PAUSE to the results
    lblScanning->setAlignment(Qt::AlignCenter);
    QFont font = lblScanning->font();
    font.setPointSizeF(18);
    lblScanning->setFont(font);
    lblScanning->setText(QStringLiteral("***** DONE! *****"));
    lblScanning->setToolTip(QString());
    repaint();
    for (int i = 0; i < 5; ++i) {
        beep();
    }
    setArrowCursor();
    raise();
    activateWindow();
    if (isMinimized()) {
        showNormal();
    }
}

void frmTrawl::tickTimer1() {
    if (isMinimized()) {
        m_iconFrame = m_iconFrame == AnimationFrameCount ? 1 : m_iconFrame + 1;
        setWindowIcon(animationIcon(m_iconFrame));
    }
    if (!m_scan || !m_scan->clockRunning() || m_scan->lastTick() == 0) {
        return;
    }
    m_scan->tickClock();
    showElapsed();
}

void frmTrawl::showElapsed() {
    lblET->setText(QString::fromStdString(engine::formatElapsed(m_scan->elapsedMs())));
}

void frmTrawl::print() {
    if (!m_scan || m_printing) {
        return;
    }
    setHourglassCursor();
    const PrintDocument document =
        resultDocument(m_scan->tree(), m_searchText, QDateTime::currentDateTime());
    // A long list takes a while: a progress display that can cancel it, and the window
    // stays responsive (the display's updates let events run).
    QProgressDialog progress(QStringLiteral("Printing %1 lines...").arg(document.lines.size()),
                             QStringLiteral("Cancel"), 0, 1, this);
    progress.setObjectName(QStringLiteral("printProgress"));
    progress.setWindowTitle(programTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    m_printing = true;
    const PrintResult result = printResults(document, m_pdfFolder, m_forcePdf,
                                            [&progress](qsizetype done, qsizetype total) {
                                                if (progress.maximum() != total) {
                                                    progress.setMaximum(static_cast<int>(total));
                                                }
                                                progress.setValue(static_cast<int>(done));
                                                // The display lets events run only once it is up,
                                                // after its delay.
                                                if (!progress.isVisible()) {
                                                    QCoreApplication::processEvents();
                                                }
                                                return !progress.wasCanceled();
                                            });
    m_printing = false;
    progress.close();
    setArrowCursor();
    if (result.outcome == PrintOutcome::SavedAsPdf) {
        m_lastPdf = result.file;
        showMessageBox(this,
                       QStringLiteral("No printer is installed. The list was saved as\n") +
                           QDir::toNativeSeparators(result.file),
                       programTitle(), QMessageBox::Information);
    }
}

std::int32_t frmTrawl::currentNode() const {
    return m_scan ? m_model->nodeOf(TreeView1->currentIndex()) : -1;
}

QMenu* frmTrawl::treeMenu() {
    auto* menu = new QMenu(this);
    // A popup takes the application's font, which under Wine's own fonts falls back to a
    // serif face: it takes the face chosen for the tree it belongs to.
    menu->setFont(TreeView1->font());
    const std::int32_t node = currentNode();
    const bool isValue =
        node >= 0 && m_scan->tree()[static_cast<std::size_t>(node)].kind == engine::NodeKind::Value;
    const bool anyHits = m_scan && m_scan->tree().size() > 0;
    const auto add = [&](const char* name, const QString& text, auto slot, bool enabled) {
        QAction* action = menu->addAction(text, this, slot);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        return action;
    };
    add("hitList", QStringLiteral("Hit list..."), &frmTrawl::openHitList, !walking())
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    add("showValue", QStringLiteral("Show value..."), &frmTrawl::showValue, isValue && !walking());
    add("copyPath", QStringLiteral("Copy path"), &frmTrawl::copyPath, node >= 0)
        ->setShortcut(QKeySequence::Copy);
    add("copyValueData", QStringLiteral("Copy value data"), &frmTrawl::copyValueData, isValue);
    add("copyAllHits", QStringLiteral("Copy all hits"), &frmTrawl::copyAllHits, anyHits);
    QAction* editor = add("openRegistryEditor", QStringLiteral("Open in Registry Editor"),
                          &frmTrawl::openRegistryEditor, node >= 0 && m_editor.offered());
    editor->setToolTip(registryEditorToolTip(m_editor));
    menu->setToolTipsVisible(true);
    menu->addSeparator();
    add("saveHits", QStringLiteral("Save hits as..."), &frmTrawl::saveHitsAs, anyHits);
    return menu;
}

void frmTrawl::showTreeMenu(const QPoint& position) {
    // Not while the walk runs: the menu's own event loop would hold the walk with the
    // clock running. Paused or done, the tree stands still.
    if (!m_scan || walking()) {
        return;
    }
    const QModelIndex index = TreeView1->indexAt(position);
    if (index.isValid()) {
        TreeView1->setCurrentIndex(index);
    }
    std::unique_ptr<QMenu> menu(treeMenu());
    menu->exec(TreeView1->viewport()->mapToGlobal(position));
}

QDialog* frmTrawl::showValue() {
    return showValueOf(currentNode());
}

QDialog* frmTrawl::showValueOf(std::int32_t node) {
    // Not while the walk runs: reading the registry again belongs between walks.
    if (node < 0 || walking() ||
        m_scan->tree()[static_cast<std::size_t>(node)].kind != engine::NodeKind::Value) {
        return nullptr;
    }
    const auto index = static_cast<std::size_t>(node);
    // Escaped as Copy path writes it: a name cannot start a line of its own there.
    auto* view = new ValueView(fromUtf8(output::escapeControls(m_scan->tree().fullPath(index))),
                               readValueAgain(m_registry, m_scan->tree(), index), this);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->open();
    return view;
}

bool frmTrawl::openRegistryEditor() {
    return openRegistryEditorAt(currentNode());
}

bool frmTrawl::openRegistryEditorAt(std::int32_t node) {
    if (!m_scan || node < 0 || !m_editor.offered()) {
        return false;
    }
    const engine::HitTree& tree = m_scan->tree();
    if (tree[static_cast<std::size_t>(node)].kind == engine::NodeKind::Value) {
        node = tree[static_cast<std::size_t>(node)].parent; // the value's key
    }
    const QString path = fromUtf8(tree.fullPath(static_cast<std::size_t>(node)));
    QGuiApplication::clipboard()->setText(path);
    const QString problem = startRegistryEditor(m_editor, path);
    if (!problem.isEmpty()) {
        showMessageBox(this, problem, programTitle(), QMessageBox::Warning);
        return false;
    }
    return true;
}

void frmTrawl::copyPath() {
    copyPathOf(currentNode());
}

void frmTrawl::copyPathOf(std::int32_t node) {
    if (m_scan && node >= 0) {
        QGuiApplication::clipboard()->setText(fromUtf8(
            output::escapeControls(m_scan->tree().fullPath(static_cast<std::size_t>(node)))));
    }
}

void frmTrawl::copyValueData() {
    copyValueDataOf(currentNode());
}

void frmTrawl::copyValueDataOf(std::int32_t node) {
    if (m_scan && node >= 0 &&
        m_scan->tree()[static_cast<std::size_t>(node)].kind == engine::NodeKind::Value) {
        const engine::TreeNode& value = m_scan->tree()[static_cast<std::size_t>(node)];
        QGuiApplication::clipboard()->setText(valueDataText(value.valueType, value.data));
    }
}

void frmTrawl::copyAllHits() {
    if (m_scan) {
        QGuiApplication::clipboard()->setMimeData(hitsForClipboard(m_scan->tree()));
    }
}

void frmTrawl::saveHitsAs() {
    if (!m_scan || walking()) {
        return;
    }
    if (const std::optional<HitSaveChoice> choice =
            askWhereToSave(this, QStringLiteral("Save hits as"))) {
        saveHitsTo(choice->file, static_cast<int>(choice->format));
    }
}

QString frmTrawl::saveHitsTo(const QString& file, int format) {
    if (!m_scan) {
        return {};
    }
    setHourglassCursor();
    QStringList warnings;
    const QString problem =
        saveHits(m_scan->tree(), file, static_cast<HitFormat>(format), &warnings);
    setArrowCursor();
    tellSaveOutcome(this, file, problem, warnings);
    return problem;
}

HitListWindow* frmTrawl::openHitList() {
    if (!m_scan || walking()) {
        return nullptr;
    }
    if (!m_hitList) {
        m_hitList = new HitListWindow(*this, m_scan->tree(), m_searchText, m_store);
        m_hitList->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_hitList->show();
    m_hitList->raise();
    m_hitList->activateWindow();
    return m_hitList;
}

HitListWindow* frmTrawl::hitList() const {
    return m_hitList;
}

void frmTrawl::done(int result) {
    if (m_printing) {
        return; // the job's progress display holds the window until it ends or is cancelled
    }
    if (walking()) {
        m_closeRequested = true;
        m_scan->setPauseRequested(true);
        return;
    }
    discardScan();
    QDialog::done(result);
}

void frmTrawl::discardScan() {
    if (!m_scan) {
        return;
    }
    if (Timer1) {
        Timer1->stop();
    }
    // The hit list shows the tree, which goes with the scan.
    delete m_hitList;
    // Discarding the scan closes the keys still open on its stacks.
    if (m_model) {
        m_model->setTree(nullptr);
    }
    m_scan.reset();
}

} // namespace tolmark::ui
