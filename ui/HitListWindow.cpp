/*
 * Shows a scan's hits in a table and keeps the way the user arranged it. The constructor builds
 * the widgets, restores the saved layout and connects the signals after that, so restoring does
 * not set off the handlers. The rows belong to the model: header clicks and filter edits go to it,
 * and its signals come back to showCount(). Double clicks, Enter and the row actions of the menu
 * turn the table's current row into a tree node through currentNode() and hand that to the scan
 * window. Copying takes the selected rows, saving takes all shown ones. The destructor still
 * writes the layout, so a given store must outlive the window.
 */
#include "HitListWindow.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <memory>

#include "HitExport.h"
#include "KeyPreview.h"
#include "Program.h"
#include "frmTrawl.h"
#include "output/Escape.h"

namespace tolmark::ui {

namespace {

// The columns' names in the settings, by column.
constexpr std::array<std::string_view, HitListModel::ColumnCount> ColumnIds = {
    "key", "name", "kind", "type", "data", "size", "last_write", "source"};

// Gives -1 for a name it does not know. restoreLayout() takes that as a broken column order or as
// "not sorted".
int columnOfId(std::string_view id) {
    const auto it = std::find(ColumnIds.begin(), ColumnIds.end(), id);
    return it == ColumnIds.end() ? -1 : static_cast<int>(it - ColumnIds.begin());
}

// An empty text gives no parts, but empty fields inside a text are kept: "a,,b" gives three parts
// and "a," gives two, the last one empty. That is why the loop still runs when `from` equals the
// size.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= text.size() && !text.empty()) {
        const std::size_t comma = text.find(',', from);
        parts.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    return parts;
}

} // namespace

// The scan window is the parent, so it destroys this one with itself, while Qt::Window still makes
// it a top-level window.
HitListWindow::HitListWindow(frmTrawl& scanWindow, const engine::HitTree& tree,
                             const QString& searchText, settings::SettingsStore* store)
    : QWidget(&scanWindow, Qt::Window), m_scanWindow(scanWindow), m_store(store) {
    setObjectName(QStringLiteral("frmHitList"));
    setWindowTitle(QStringLiteral("Hit list \u2014 \"") + searchText + QStringLiteral("\""));
    resize(900, 520);

    txtFilter = new QLineEdit(this);
    txtFilter->setObjectName(QStringLiteral("txtFilter"));
    txtFilter->setPlaceholderText(
        QStringLiteral("Filter: text in any column, or /regular expression (Ctrl+F)"));
    txtFilter->setClearButtonEnabled(true);

    m_model = new HitListModel(this);
    lvwHits = new QTableView(this);
    lvwHits->setObjectName(QStringLiteral("lvwHits"));
    lvwHits->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvwHits->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvwHits->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvwHits->setWordWrap(false);
    lvwHits->setTextElideMode(Qt::ElideRight);
    lvwHits->setContextMenuPolicy(Qt::CustomContextMenu);
    lvwHits->verticalHeader()->hide();
    lvwHits->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lvwHits->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* header = lvwHits->horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Section -1 means that no column carries the arrow: the list starts in the model's own order
    // until a sort is restored or a header is clicked.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(true);
    lvwHits->setModel(m_model);
    m_model->setTree(&tree, &scanWindow.registry());
    // By logical column, with one entry needed for each column of the model, or the loop reads
    // past the end. The header has no sections before setModel(), so the widths must come after
    // it.
    const int widths[] = {320, 140, 50, 110, 220, 60, 140, 220};
    for (int column = 0; column < HitListModel::ColumnCount; ++column) {
        header->resizeSection(column, widths[column]);
    }

    lblHitCount = new QLabel(this);
    lblHitCount->setObjectName(QStringLiteral("lblHitCount"));
    // The label can show the filter's error text. Plain text keeps characters such as "<" in it
    // from being taken for markup.
    lblHitCount->setTextFormat(Qt::PlainText);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(txtFilter);
    layout->addWidget(lvwHits, 1);
    layout->addWidget(lblHitCount);

    // This comes before the sort signal is connected, because it sorts the model itself and would
    // otherwise sort twice. It also comes before the Source column is hidden: a hidden section
    // reports a size of 0, so the restored width has to be read into m_hiddenWidth first.
    restoreLayout();
    // A registry of one file (or of none) has nothing to tell apart.
    m_hiddenWidth = header->sectionSize(HitListModel::Source);
    header->setSectionHidden(HitListModel::Source, !m_model->showsSources());
    // The view's own sorting is not switched on, so this handler is what sorts the rows after a
    // header click.
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) {
                setHourglassCursor();
                m_model->sort(column, order);
                setArrowCursor();
            });
    connect(txtFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model->setFilter(text);
        showCount(); // "filtering..." until the rows are there
    });
    connect(m_model, &HitListModel::countsChanged, this, &HitListWindow::showCount);
    connect(m_model, &HitListModel::filterFinished, this, &HitListWindow::showCount);
    connect(lvwHits, &QWidget::customContextMenuRequested, this, &HitListWindow::showRowMenu);
    connect(lvwHits, &QAbstractItemView::doubleClicked, this,
            [this] { m_scanWindow.showValueOf(currentNode()); });
    // The filter sees the table's key presses before the table does, so Ctrl+C copies whole rows
    // here instead of the single cell that Qt's view would copy.
    lvwHits->installEventFilter(this);

    // With the window as its context the shortcut works wherever the focus is in this window, but
    // it needs addAction() below to become active.
    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WindowShortcut);
    connect(find, &QAction::triggered, this, [this] {
        txtFilter->setFocus();
        txtFilter->selectAll();
    });
    addAction(find);
    showCount();
}

// Covers a window destroyed without being closed. The header and the model are child objects that
// QWidget's destructor deletes later, so they can still be read here.
HitListWindow::~HitListWindow() {
    saveLayout();
}

// A filter error takes the place of the progress note. While a filter runs, the text reads like
// "12 of 340 hits (filtering...)".
void HitListWindow::showCount() {
    QString text =
        QStringLiteral("%1 of %2 hits").arg(m_model->shownCount()).arg(m_model->totalCount());
    if (!m_model->filterError().isEmpty()) {
        text += QStringLiteral(" \u2014 ") + m_model->filterError();
    } else if (m_model->filtering()) {
        text += QStringLiteral(" (filtering...)");
    }
    lblHitCount->setText(text);
}

// Without a current row the index is invalid and its row is -1, which goes to nodeAt() as it is.
std::int32_t HitListWindow::currentNode() const {
    return m_model->nodeAt(lvwHits->currentIndex().row());
}

std::vector<std::uint32_t> HitListWindow::shownNodes() const {
    std::vector<std::uint32_t> nodes;
    nodes.reserve(static_cast<std::size_t>(m_model->shownCount()));
    for (int row = 0; row < m_model->shownCount(); ++row) {
        nodes.push_back(static_cast<std::uint32_t>(m_model->nodeAt(row)));
    }
    return nodes;
}

// Whether an action is enabled is settled once, when the menu is built, but its slot asks
// currentNode() again when triggered. A menu kept for later could therefore offer the wrong
// actions; showRowMenu() builds a new one each time.
QMenu* HitListWindow::rowMenu() {
    auto* menu = new QMenu(this);
    menu->setFont(font()); // the list's face, not the application's fallback
    const std::int32_t node = currentNode();
    // The test for a negative node has to come first, since -1 would index far outside the tree.
    const bool isValue = node >= 0 && (*m_model->tree())[static_cast<std::size_t>(node)].kind ==
                                          engine::NodeKind::Value;
    const bool walking = m_scanWindow.walking();
    const auto add = [&](const char* name, const QString& text, auto slot, bool enabled) {
        QAction* action = menu->addAction(text, this, slot);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        return action;
    };
    add(
        "copyPath", QStringLiteral("Copy path"), [this] { m_scanWindow.copyPathOf(currentNode()); },
        node >= 0);
    add(
        "copyValueData", QStringLiteral("Copy value data"),
        [this] { m_scanWindow.copyValueDataOf(currentNode()); }, isValue);
    add(
        "showValue", QStringLiteral("Show value..."),
        [this] { m_scanWindow.showValueOf(currentNode()); }, isValue && !walking);
    QAction* editor = add(
        "openRegistryEditor", QStringLiteral("Open in Registry Editor"),
        [this] { m_scanWindow.openRegistryEditorAt(currentNode()); },
        node >= 0 && m_scanWindow.registryEditor().offered());
    editor->setToolTip(registryEditorToolTip(m_scanWindow.registryEditor()));
    menu->setToolTipsVisible(true);
    menu->addSeparator();
    add(
        "saveRows", QStringLiteral("Save rows as..."), [this] { saveRowsAs(); },
        m_model->shownCount() > 0 && !walking);
    return menu;
}

void HitListWindow::showRowMenu(const QPoint& position) {
    if (m_scanWindow.walking()) {
        return; // the menu's own event loop would hold the walk with its clock running
    }
    const QModelIndex index = lvwHits->indexAt(position);
    // A click on an unselected row makes it current, so the actions apply to the row under the
    // mouse. A click inside the selection leaves the selection as it is.
    if (index.isValid() && !lvwHits->selectionModel()->isRowSelected(index.row(), {})) {
        lvwHits->setCurrentIndex(index);
    }
    // The menu has this window as its parent, so without this owner one menu would pile up for
    // each right click until the window goes.
    std::unique_ptr<QMenu> menu(rowMenu());
    menu->exec(lvwHits->viewport()->mapToGlobal(position));
}

QString HitListWindow::selectedRowsText() const {
    const QHeaderView* header = lvwHits->horizontalHeader();
    std::vector<int> columns;
    // Walks the columns from left to right as shown and notes their logical numbers, which the
    // model's calls expect. Hidden columns are left out of the header line and the rows alike.
    for (int visual = 0; visual < HitListModel::ColumnCount; ++visual) {
        const int column = header->logicalIndex(visual);
        if (!header->isSectionHidden(column)) {
            columns.push_back(column);
        }
    }
    const auto line = [&](const auto& cell) {
        std::string text;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) {
                text += '\t';
            }
            output::appendEscapedControls(text, toUtf8(cell(columns[i])));
        }
        text += '\n';
        return text;
    };
    std::string text = line([](int column) { return HitListModel::columnTitle(column); });
    // Ranges rather than selectedRows(): after Ctrl+A a million rows are one range.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : lvwHits->selectionModel()->selection()) {
        ranges.emplace_back(range.top(), range.bottom());
    }
    std::sort(ranges.begin(), ranges.end());
    // Ranges may overlap, and `next` is the first row not yet written. With 2-5 and 4-8, the first
    // writes rows 2 to 5 and sets it to 6, so the second writes 6 to 8. The maximum keeps it from
    // falling back after a range that lies inside an earlier one.
    int next = 0;
    for (const auto& [top, bottom] : ranges) {
        for (int row = std::max(top, next); row <= bottom; ++row) {
            text += line([&](int column) { return m_model->cellText(row, column); });
        }
        next = std::max(next, bottom + 1);
    }
    return fromUtf8(text);
}

void HitListWindow::copySelectedRows() {
    QGuiApplication::clipboard()->setText(selectedRowsText());
}

void HitListWindow::saveRowsAs() {
    // Without a choice nothing is written and no message appears.
    if (const std::optional<HitSaveChoice> choice =
            askWhereToSave(this, QStringLiteral("Save rows as"))) {
        saveRowsTo(choice->file, static_cast<int>(choice->format));
    }
}

// `format` is cast to HitFormat unchecked, so it must hold one of that type's values.
QString HitListWindow::saveRowsTo(const QString& file, int format) {
    setHourglassCursor();
    QStringList warnings;
    const QString problem = saveHitNodes(*m_model->tree(), shownNodes(), file,
                                         static_cast<HitFormat>(format), &warnings);
    setArrowCursor();
    tellSaveOutcome(this, file, problem, warnings);
    return problem;
}

bool HitListWindow::eventFilter(QObject* watched, QEvent* event) {
    // Returning true ends the event here; other keys go on to the table, which needs them for
    // moving and selecting.
    if (watched == lvwHits && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            copySelectedRows();
            return true;
        }
        if (isEnterKey(key)) {
            m_scanWindow.showValueOf(currentNode());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HitListWindow::closeEvent(QCloseEvent* event) {
    saveLayout();
    QWidget::closeEvent(event);
}

void HitListWindow::saveLayout() {
    if (!m_store) {
        return;
    }
    const QHeaderView* header = lvwHits->horizontalHeader();
    std::string columns;
    std::string widths;
    // `i` counts two different things: a position on screen for the names, a logical column for
    // the widths. When "size" has been dragged to the front, the names begin with "size" while the
    // widths still begin with that of "key". restoreLayout() reads both the same way.
    for (int i = 0; i < HitListModel::ColumnCount; ++i) {
        if (i > 0) {
            columns += ',';
            widths += ',';
        }
        columns += ColumnIds[static_cast<std::size_t>(header->logicalIndex(i))];
        // A hidden column keeps the width it had, for a list where it shows.
        widths +=
            std::to_string(header->isSectionHidden(i) ? m_hiddenWidth : header->sectionSize(i));
    }
    // An unsorted list is saved with an empty name, which columnOfId() later turns into -1, so it
    // comes back unsorted.
    const int sorted = m_model->sortColumn();
    const auto save = [&](std::string_view key, std::string_view value) {
        m_store->save(settings::Application, HitListSection, key, value);
    };
    save("columns", columns);
    save("widths", widths);
    save("sort", sorted >= 0 ? ColumnIds[static_cast<std::size_t>(sorted)] : std::string_view());
    save("order", m_model->sortOrder() == Qt::DescendingOrder ? "descending" : "ascending");
}

void HitListWindow::restoreLayout() {
    if (!m_store) {
        return;
    }
    const auto get = [&](std::string_view key) {
        return m_store->get(settings::Application, HitListSection, key, "");
    };
    QHeaderView* header = lvwHits->horizontalHeader();
    // The order only when it names every column once; anything else keeps the default.
    std::vector<std::string> order = splitList(get("columns"));
    // Seven names without "source" are accepted, and the column is put at the end. Any other short
    // list fails the count below.
    if (order.size() + 1 == HitListModel::ColumnCount &&
        std::find(order.begin(), order.end(), ColumnIds[HitListModel::Source]) == order.end()) {
        order.emplace_back(ColumnIds[HitListModel::Source]); // saved before the list had it
    }
    std::vector<int> columns;
    for (const std::string& id : order) {
        const int column = columnOfId(id);
        // An unknown or repeated name empties the list, which then fails the size test below, so
        // no column is moved at all.
        if (column < 0 || std::find(columns.begin(), columns.end(), column) != columns.end()) {
            columns.clear();
            break;
        }
        columns.push_back(column);
    }
    if (columns.size() == HitListModel::ColumnCount) {
        // Places are filled from the left, so each move takes a section from its place or further
        // right and leaves the ones already placed alone. From key, name, kind to kind, key, name,
        // the first step moves kind from 2 to 0 and the others are then in place.
        for (int visual = 0; visual < HitListModel::ColumnCount; ++visual) {
            header->moveSection(header->visualIndex(columns[static_cast<std::size_t>(visual)]),
                                visual);
        }
    }
    const std::vector<std::string> widths = splitList(get("widths"));
    // A missing or unreadable width leaves the column at the constructor's default. Others are
    // held to 20 to 4000 pixels, so a stored 5 becomes 20 and the column can still be grasped.
    for (std::size_t i = 0; i < widths.size() && i < HitListModel::ColumnCount; ++i) {
        bool ok = false;
        const int width = QString::fromStdString(widths[i]).toInt(&ok);
        if (ok) {
            header->resizeSection(static_cast<int>(i), std::clamp(width, 20, 4000));
        }
    }
    const int sorted = columnOfId(get("sort"));
    if (sorted >= 0) {
        const Qt::SortOrder direction =
            get("order") == "descending" ? Qt::DescendingOrder : Qt::AscendingOrder;
        // The arrow and the rows are set separately, because the handler that joins them is not
        // connected yet.
        header->setSortIndicator(sorted, direction);
        m_model->sort(sorted, direction);
    }
}

} // namespace tolmark::ui
