// The hit list's model: every matched key and matched value of the hit tree as a
// row with columns, sorted by any column and narrowed by a filter.
//
// A row is a node index and nothing else; every cell is made from the tree when it
// is shown. Rows live in three lists of 32-bit positions (the hits in the tree's
// order, the sorted order, the rows shown) and a byte per hit saying whether it
// passes the filter: 13 bytes a hit. Sorting builds a short key per row (a number,
// or the first eight letters of a text) and compares texts only where keys tie.
// When the registry was read from several files, each hit's file (HitSources) is
// found as the hit joins and kept as a 32-bit number: 17 bytes a hit then. Hits that
// join a sorted list go where the sort puts them.
//
// Filtering a million rows takes longer than a keystroke may freeze the window, so
// it runs on threads of its own and its result replaces the shown rows when it is
// done; a newer filter makes an older one stop. The threads read the tree, so the
// tree must not grow meanwhile: while the scan walks (setTreeGrowing), a changed
// filter is worked out on the window's thread instead, a few milliseconds at each
// pass of events (sync), and hits that join are filtered at once.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "HitRows.h"
#include "HitSources.h"

namespace tolmark::ui {

class HitListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Key, Name, Kind, Type, Data, Size, LastWrite, Source, ColumnCount };
    enum Role { NodeRole = Qt::UserRole + 1 };

    explicit HitListModel(QObject* parent = nullptr);
    ~HitListModel() override;

    // Shows the hits of `tree` (null: none), in the tree's order. `registry`, the one
    // the tree was walked over, tells the Source column's files (null: none known).
    void setTree(const engine::HitTree* tree, registry::Registry* registry = nullptr);
    // True when the registry was read from several files: the Source column has texts.
    bool showsSources() const { return m_sources && m_sources->several(); }
    // Takes in the hits made since the last call, and goes on with a filter that is
    // worked out while the tree grows.
    void sync();
    // While true, the tree may grow at any event pass: no filter runs on the threads.
    void setTreeGrowing(bool growing);

    // Plain text: rows any of whose cells holds it, case-insensitively; "/pattern": a
    // regular expression (case-insensitive). Empty: every row. The rows change when
    // filterFinished() is emitted, which may be before this returns.
    void setFilter(const QString& filter);
    // True while a filter is being worked out.
    bool filtering() const { return m_running || m_pending || m_step; }
    // Why the filter matches nothing: a regular expression that does not compile.
    const QString& filterError() const { return m_filterError; }
    // Waits for the filter under way (tests and benchmarks).
    void waitForFilter();

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    int totalCount() const { return static_cast<int>(m_hits.size()); }
    int shownCount() const { return static_cast<int>(m_shown.size()); }
    // The node of a shown row; -1 when there is none.
    std::int32_t nodeAt(int row) const;
    // A cell as the list shows it.
    QString cellText(int row, int column) const;
    // The bytes the rows take beyond the tree.
    std::size_t rowBytes() const;
    const engine::HitTree* tree() const { return m_tree; }

    // The columns' titles, by column.
    static QString columnTitle(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    // The shown rows changed (a filter finished, hits joined, a sort).
    void countsChanged();
    void filterFinished();

private:
    struct Filter;
    struct Step;
    void takeHits();
    void stepFilter();
    void startFilter();
    void stopFilter();
    void applyFilter(std::uint64_t generation, std::vector<std::uint32_t> candidates,
                     std::vector<std::uint8_t> matched);
    void rebuildShown();
    // The rows of m_hits from `before` on, which joined, put where the sort puts them.
    void sortIn(std::size_t before);
    // Orders the hits at two positions as the sort by the current column does.
    int compareRows(std::uint32_t a, std::uint32_t b) const;
    std::string_view sourceText(std::uint32_t position) const;

    const engine::HitTree* m_tree = nullptr;
    std::unique_ptr<HitRows> m_rows;
    std::size_t m_seen = 0;             // tree nodes looked at for hits
    std::vector<std::uint32_t> m_hits;  // node indices, in the tree's order
    std::vector<std::uint32_t> m_order; // positions in m_hits, in the sorted order
    std::vector<std::uint8_t> m_keep;   // per position in m_hits: passes the filter
    std::vector<std::uint32_t> m_shown; // positions in m_hits, shown, in the sorted order
    std::unique_ptr<HitSources> m_sources;
    std::vector<std::uint32_t> m_source; // per position in m_hits: its HitSources number
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;

    QString m_filterText;            // the filter the rows show
    QString m_wantedFilter;          // the filter asked for
    std::shared_ptr<Filter> m_match; // the matcher of m_filterText, for joining hits
    QString m_filterError;
    bool m_growing = false;
    bool m_pending = false; // m_wantedFilter waits for the tree to stand still
    bool m_running = false;
    std::unique_ptr<Step> m_step; // the filter being worked out while the tree grows
    std::thread m_worker;
    std::atomic<std::uint64_t> m_generation{0};
};

} // namespace tolmark::ui
