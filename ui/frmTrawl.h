// The scan window: runs one search on the window's own thread and shows it
// live: the path being scanned, six counters, the elapsed time, the progress
// over the roots' top-level keys and the hit tree.
//
// The engine calls pump() after every subkey and value. The pump only counts
// calls, looks at a clock every few hundred of them and lets the event loop run
// about every 16 ms (up to 30 ms when a pass itself was slow, so passes take about a
// fifth of the time at most); the displays are refreshed from the scan's state at
// those moments, so a scan of a million items is not slowed down by its own window.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <array>
#include <memory>
#include <string>

#include "RegistryEditor.h"
#include "engine/Scan.h"
#include "registry/Registry.h"
#include "settings/SettingsStore.h"

class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tolmark::ui {

class HitListWindow;
class HitTreeModel;
class HitTreeView;
class KeyPreview;

class frmTrawl final : public QDialog {
    Q_OBJECT
public:
    // `autoStop` and `minimize` are the main window's Auto-Stop mode and Minimize box.
    frmTrawl(registry::Registry& registry, engine::Session& session, const QString& searchText,
             const engine::SearchOptions& options, bool autoStop, bool minimize,
             QWidget* parent = nullptr, engine::Clock& clock = engine::steadyClock());
    ~frmTrawl() override;

    // Loading: the scan set-up and the initial states. False when a root could not be
    // loaded (its message was shown); the window must then not be shown.
    bool load();

    // PAUSE / "Find Next": pauses the walk, or resumes it and runs the driver.
    void togglePause();

    // The scan while the window holds it (null once it was discarded).
    const engine::Scan* scan() const { return m_scan.get(); }
    // True until the first activation has started the driver.
    bool awaitingActivation() const { return m_firstActivation; }
    // True while the driver is inside the walk.
    bool walking() const { return m_scan && m_scan->walking(); }
    int iconFrame() const { return m_iconFrame; }

    // How often the pump reads its clock (every `callsPerClockRead` calls) and lets
    // events run (at most every `msBetweenEventPasses`); tests make both 1 and 0.
    void setPumpPacing(int callsPerClockRead, int msBetweenEventPasses);
    // PRINT writes a PDF into `folder` instead of using the printer.
    void setPdfFolder(const QString& folder, bool forcePdf);
    // Wall time spent in the driver so far (walk, event passes, completion display).
    double driverMs() const { return m_driverMs; }
    // The PDF the last PRINT wrote, if any.
    const QString& lastPdf() const { return m_lastPdf; }

    // Getting results out of the hit tree (its context menu and Ctrl+C).
    // The menu for the current node, with its actions named by objectName:
    // copyPath, copyValueData, copyAllHits, saveHits. The caller owns it.
    QMenu* treeMenu();
    // The current node's full path to the clipboard (Ctrl+C).
    void copyPath();
    // The current value node's data itself (valueDataText).
    void copyValueData();
    // Every node's full path, one a line.
    void copyAllHits();
    // Asks for a file and a format, then writes the hits there.
    void saveHitsAs();
    // The whole of the current value node, read again from the registry, in a window
    // of its own (double-click, or the menu's "Show value"); null when there is none.
    QDialog* showValue();
    // The registry answers deleted records too (--deleted): the tree marks them.
    void setDeletedRecords(bool on) { m_scan->setRecordStates(on); }
    // The registry editor that may be started for the searched registry; by default none.
    void setRegistryEditor(const RegistryEditorAccess& editor) { m_editor = editor; }
    // Starts the registry editor, detached (the window never waits for it), at the
    // current key (a value's key): the user's request sets the editor's remembered
    // key. The path is on the clipboard too. False when no editor is offered or it
    // could not be started (said in a message).
    bool openRegistryEditor();
    // Writes the hits to `file`; empty on success, else the message shown.
    QString saveHitsTo(const QString& file, int format);

    // The same for a given node (from the hit list); -1 does nothing.
    void copyPathOf(std::int32_t node);
    void copyValueDataOf(std::int32_t node);
    QDialog* showValueOf(std::int32_t node);
    bool openRegistryEditorAt(std::int32_t node);
    const RegistryEditorAccess& registryEditor() const { return m_editor; }
    // The registry the scan walks.
    registry::Registry& registry() const { return m_registry; }

    // Where the hit list keeps its columns (null: nowhere).
    void setSettingsStore(settings::SettingsStore* store) { m_store = store; }
    // The hit list ("Hit list...", Ctrl+L), paused or done: opened, or brought to the
    // front when it is open. Null while the walk runs or once the scan is gone.
    HitListWindow* openHitList();
    // The hit list while it is open; null otherwise.
    HitListWindow* hitList() const;

public slots:
    // Closing: refused while the walk runs (the walk is asked to stop and the window
    // closes as soon as the driver has returned); otherwise the scan is discarded.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class EngineLink;

    void buildControls();
    void showSearchText();
    void queueFirstActivation();
    void firstActivation();
    void runDriver();
    void pump();
    void refreshLive();
    void showCompletion();
    void tickTimer1();
    void showElapsed();
    void print();
    void discardScan();
    void showTreeMenu(const QPoint& position);
    // The current node of the tree; -1 when none.
    std::int32_t currentNode() const;

    registry::Registry& m_registry; // what the scan walks; read again for a value's view
    std::unique_ptr<EngineLink> m_link;
    std::unique_ptr<engine::Scan> m_scan;
    QString m_searchText;
    bool m_autoStopOption;
    bool m_minimizeOption;

    bool m_firstActivation = false;
    bool m_activationQueued = false;
    bool m_closeRequested = false;
    bool m_done = false;
    int m_iconFrame = 0;

    int m_callsPerClockRead = 256;
    int m_msBetweenEventPasses = 16;
    qint64 m_passInterval = 16; // the wait before the next event pass
    int m_pumpCalls = 0;
    qint64 m_lastEventPass = 0;
    QElapsedTimer m_pumpClock;

    // What the displays show now, to skip unchanged updates.
    std::string m_shownScanning;
    std::array<std::int32_t, 6> m_shownCounters{};

    double m_driverMs = 0;

    QString m_pdfFolder;
    bool m_forcePdf = false;
    QString m_lastPdf;
    RegistryEditorAccess m_editor;
    settings::SettingsStore* m_store = nullptr;
    QPointer<HitListWindow> m_hitList;
    bool m_printing = false; // a PRINT job is under way (its progress lets events run)

    HitTreeModel* m_model = nullptr;
    KeyPreview* m_keyPreview = nullptr;

    QLabel* Label6 = nullptr;
    QLabel* lblSearching_for = nullptr;
    QCheckBox* chkAuto_stop = nullptr;
    QCheckBox* chkMinimize = nullptr;
    QLabel* lblScanning = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lblET = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* lblSKeyName = nullptr;
    QLabel* lblHKeyName = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* lblSValueName = nullptr;
    QLabel* lblHValueName = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* lblSValueData = nullptr;
    QLabel* lblHValueData = nullptr;
    QPushButton* cmdCancel = nullptr;
    QPushButton* cmdPrint = nullptr;
    QPushButton* cmdExit = nullptr;
    HitTreeView* TreeView1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QTimer* Timer1 = nullptr;
};

} // namespace tolmark::ui
