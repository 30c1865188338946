// The main window: the search text with its history, the roots to scan, where
// to look, the options and the mode. BEGIN SCAN checks the input, records the
// text and runs the scan window modally while this window is hidden.
//
// The controls are the source of the scan's options; the settings layer works
// on a plain copy of them (settings::MainOptions).
#pragma once

#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "RegistryEditor.h"
#include "engine/Scan.h"
#include "registry/Registry.h"
#include "registry/Sources.h"
#include "settings/Options.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

namespace tolmark::ui {

class KeyPreview;
class ValueCheckBox;
class frmTrawl;
class splash;

class frmMain final : public QWidget {
    Q_OBJECT
public:
    frmMain(registry::Registry& registry, settings::SettingsStore& store, engine::Session& session,
            QWidget* parent = nullptr);
    ~frmMain() override;

    // Loading: shows the splash, restores the settings, checks the platform and starts
    // the splash timer. False when the platform is not supported (the program ends).
    bool load(int platformId);

    // BEGIN SCAN.
    void cmdScan_Click();
    void cmdAll_Click();
    void cmdClear_Click();

    settings::MainOptions options() const;
    void setOptions(const settings::MainOptions& options);
    // What the scan reads from the controls.
    engine::SearchOptions searchOptions() const;
    // The text of the last BEGIN SCAN, as typed.
    const QString& searchText() const { return m_searchText; }

    // Called with every scan window after it has loaded and before it is shown; tests
    // use it to set the window's pacing or print folder.
    void setScanWindowHook(std::function<void(frmTrawl&)> hook) {
        m_scanWindowHook = std::move(hook);
    }
    // The splash while it is up.
    splash* splashWindow() const { return m_splash.get(); }

    // Which registry is searched, for the user: the window's tooltip names it, and its
    // warnings (or the fact that it is only the bundled sample) are shown once the
    // window is up.
    void setRegistryInfo(const registry::OpenedRegistry& opened);
    // Opens files or folders dropped on the window (hives, .reg files, Wine prefixes,
    // Windows folders), by the command line's rules, and searches them from now on.
    // False, with a message naming the problem, when they could not be opened.
    bool openDropped(const QStringList& paths);
    registry::Registry& searchedRegistry() const { return *m_registry; }
    // The registry editor the scan window may start (Open in Registry Editor).
    void setRegistryEditor(const RegistryEditorAccess& editor) { m_editor = editor; }
    const RegistryEditorAccess& registryEditor() const { return m_editor; }
    // The registry answers deleted records too (--deleted), so scans mark them.
    void setDeletedRecords(bool on) { m_deletedRecords = on; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void showHistory(const settings::SearchHistory& history);
    // The focus into the search field, its text selected.
    void focusSearchBox();
    void selectSearchText();
    void tickTimer1();
    // The six root boxes in the order All and Clear visit them.
    std::array<ValueCheckBox*, 6> rootBoxesInButtonOrder() const;

    void showRegistryNotice();

    registry::Registry* m_registry;
    std::unique_ptr<registry::OpenedRegistry> m_dropped; // the registry opened by a drop
    QString m_registryNotice;  // to show once the window is up; empty: nothing to say
    QString m_registryDetails; // its long part, behind Show Details...
    RegistryEditorAccess m_editor;
    bool m_deletedRecords = false;
    settings::SettingsStore& m_store;
    engine::Session& m_session;
    QString m_searchText;
    std::unique_ptr<splash> m_splash;
    std::function<void(frmTrawl&)> m_scanWindowHook;
    KeyPreview* m_keyPreview = nullptr;

    QGroupBox* Frame1 = nullptr;
    ValueCheckBox* chkHkey_classes_root = nullptr;
    ValueCheckBox* chkHkey_current_user = nullptr;
    ValueCheckBox* chkHkey_local_machine = nullptr;
    ValueCheckBox* chkHkey_users = nullptr;
    ValueCheckBox* chkHkey_current_config = nullptr;
    ValueCheckBox* chkHkey_dyn_data = nullptr;
    QPushButton* cmdClear = nullptr;
    QPushButton* cmdAll = nullptr;
    QGroupBox* Frame3 = nullptr;
    QRadioButton* optFind_first = nullptr;
    QRadioButton* optFind_all = nullptr;
    QGroupBox* Frame2 = nullptr;
    ValueCheckBox* chkKey_names = nullptr;
    ValueCheckBox* chkValue_names = nullptr;
    ValueCheckBox* chkValue_data = nullptr;
    QGroupBox* Frame4 = nullptr;
    ValueCheckBox* chkFind_whole_word_only = nullptr;
    ValueCheckBox* chkMatch_case = nullptr;
    ValueCheckBox* chkMinimize = nullptr;
    QPushButton* cmdScan = nullptr;
    QPushButton* cmdExit = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cboSearch_for = nullptr;
    QTimer* Timer1 = nullptr;
};

} // namespace tolmark::ui
