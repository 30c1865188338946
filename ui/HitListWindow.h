// The hit list: a window of its own beside the scan window, showing every matched
// key and matched value as a row (HitListModel), sorted by a header click and
// narrowed by the filter box above the rows. What the user does with a row goes
// through the scan window, as from its tree: the value view, the registry editor,
// and the printers for the rows saved to a file.
//
// The columns' order, widths and the sort are kept in the settings, section
// "hitlist", and brought back when the list opens again.
#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

#include "HitListModel.h"
#include "settings/SettingsStore.h"

class QLabel;
class QLineEdit;
class QMenu;
class QTableView;

namespace tolmark::ui {

class frmTrawl;

inline constexpr std::string_view HitListSection = "hitlist";

class HitListWindow final : public QWidget {
    Q_OBJECT
public:
    // `store` may be null: nothing is remembered then.
    HitListWindow(frmTrawl& scanWindow, const engine::HitTree& tree, const QString& searchText,
                  settings::SettingsStore* store);
    ~HitListWindow() override;

    HitListModel& model() { return *m_model; }
    QTableView& view() { return *lvwHits; }

    // The menu for the current row, actions named by objectName: copyPath,
    // copyValueData, showValue, openRegistryEditor, saveRows. The caller owns it.
    QMenu* rowMenu();
    // The selected rows as tab-separated text, a header line first, columns in the
    // order shown; every field escaped so that a row stays one line.
    QString selectedRowsText() const;
    void copySelectedRows();
    // The shown rows, in the shown order, written to `file` by the printer of `format`
    // (HitFormat); empty on success, else the message shown.
    QString saveRowsTo(const QString& file, int format);
    // The current row's node; -1 when none.
    std::int32_t currentNode() const;
    // Writes the columns' order, widths and the sort to the settings.
    void saveLayout();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restoreLayout();
    void showCount();
    void showRowMenu(const QPoint& position);
    void saveRowsAs();
    std::vector<std::uint32_t> shownNodes() const;

    frmTrawl& m_scanWindow;
    settings::SettingsStore* m_store;
    HitListModel* m_model = nullptr;
    QLineEdit* txtFilter = nullptr;
    QTableView* lvwHits = nullptr;
    QLabel* lblHitCount = nullptr;
    int m_hiddenWidth = 0; // the Source column's, while it is hidden
};

} // namespace tolmark::ui
