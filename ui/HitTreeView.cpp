#include "HitTreeView.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolTip>
#include <algorithm>

#include "HitTreeModel.h"
#include "Program.h"

namespace tolmark::ui {

namespace {

constexpr int IconGap = 24; // the icon and the gaps around it

} // namespace

HitTreeView::HitTreeView(QWidget* parent) : QAbstractItemView(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setIconSize(QSize(16, 16));
    setTextElideMode(Qt::ElideNone);
    setMouseTracking(true);
    const QFontMetrics metrics(font());
    m_rowHeight = std::max(metrics.height() + 2, 18);
    // Estimated widths: measuring each text exactly (a value's data can run to
    // thousands of characters) would cost more than the scan itself.
    m_charWidth = metrics.averageCharWidth() * 6 / 5 + 1;
}

void HitTreeView::setModel(QAbstractItemModel* model) {
    m_model = qobject_cast<HitTreeModel*>(model);
    QAbstractItemView::setModel(model);
}

int HitTreeView::visibleRowCount() const {
    return m_collapsed.empty() ? static_cast<int>(m_shown) : static_cast<int>(m_visible.size());
}

std::int32_t HitTreeView::nodeAtRow(int row) const {
    if (row < 0 || row >= visibleRowCount()) {
        return -1;
    }
    return m_collapsed.empty() ? row : m_visible[static_cast<std::size_t>(row)];
}

int HitTreeView::rowOfNode(std::int32_t node) const {
    if (node < 0 || static_cast<std::size_t>(node) >= m_shown) {
        return -1;
    }
    if (m_collapsed.empty()) {
        return node;
    }
    // Visible nodes keep the order of making, so the list is sorted.
    const auto it = std::lower_bound(m_visible.begin(), m_visible.end(), node);
    return it != m_visible.end() && *it == node ? static_cast<int>(it - m_visible.begin()) : -1;
}

bool HitTreeView::hiddenByCollapse(std::int32_t node) const {
    const engine::HitTree& tree = *m_model->tree();
    for (std::int32_t p = tree.parent(static_cast<std::size_t>(node)); p >= 0;
         p = tree.parent(static_cast<std::size_t>(p))) {
        if (m_collapsed.count(p) != 0) {
            return true;
        }
    }
    return false;
}

void HitTreeView::rebuildVisible() {
    m_visible.clear();
    if (m_collapsed.empty() || !m_model || !m_model->tree()) {
        m_visible.shrink_to_fit();
        return;
    }
    const engine::HitTree& tree = *m_model->tree();
    // A parent comes before its children, so one pass decides every node.
    std::vector<std::uint8_t> hidden(m_shown, 0);
    for (std::size_t i = 0; i < m_shown; ++i) {
        const std::int32_t parent = tree.parent(i);
        if (parent >= 0 &&
            (hidden[static_cast<std::size_t>(parent)] != 0 || m_collapsed.count(parent) != 0)) {
            hidden[i] = 1;
        } else {
            m_visible.push_back(static_cast<std::int32_t>(i));
        }
    }
}

bool HitTreeView::isExpanded(const QModelIndex& index) const {
    const std::int32_t node = m_model ? m_model->nodeOf(index) : -1;
    if (node < 0) {
        return false;
    }
    return (*m_model->tree())[static_cast<std::size_t>(node)].expanded &&
           m_collapsed.count(node) == 0;
}

void HitTreeView::setExpanded(const QModelIndex& index, bool expanded) {
    const std::int32_t node = m_model ? m_model->nodeOf(index) : -1;
    if (node < 0 || isExpanded(index) == expanded) {
        return;
    }
    const QModelIndex current = currentIndex();
    if (expanded) {
        m_collapsed.erase(node);
    } else {
        m_collapsed.insert(node);
    }
    rebuildVisible();
    // The current node does not disappear under a collapse: it moves to the collapsed one.
    if (current.isValid() && rowOfNode(m_model->nodeOf(current)) < 0) {
        setCurrentIndex(index);
    }
    updateGeometries();
    viewport()->update();
}

int HitTreeView::rowWidth(std::int32_t node) const {
    const std::size_t length = m_model->tree()->text(static_cast<std::size_t>(node)).size();
    return m_indentation * (m_model->depthOf(node) + 1) + IconGap +
           m_charWidth * static_cast<int>(std::min<std::size_t>(length, 1 << 16));
}

void HitTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (!m_model || !m_model->tree()) {
        return;
    }
    // The model announces a batch as one insertion per parent; the first takes in all.
    const std::size_t count = m_model->shownCount();
    if (count <= m_shown) {
        return;
    }
    const engine::HitTree& tree = *m_model->tree();
    for (std::size_t i = m_shown; i < count; ++i) {
        const auto node = static_cast<std::int32_t>(i);
        if (!m_collapsed.empty()) {
            if (!hiddenByCollapse(node)) {
                m_visible.push_back(node);
            }
        }
        // The depth from the chain of the last node's ancestors: the walk adds below
        // the path it is on, so the parent is almost always near the chain's end.
        const std::int32_t up = tree.parent(i);
        while (!m_chain.empty() && m_chain.back() != up) {
            m_chain.pop_back();
        }
        if (m_chain.empty() && up >= 0) {
            // A parent off the chain (a tree not made by a walk): its ancestors from scratch.
            for (std::int32_t p = up; p >= 0; p = tree.parent(static_cast<std::size_t>(p))) {
                m_chain.insert(m_chain.begin(), p);
            }
        }
        const int depth = static_cast<int>(m_chain.size());
        m_chain.push_back(node);
        const int width =
            m_indentation * (depth + 1) + IconGap +
            m_charWidth * static_cast<int>(std::min<std::size_t>(tree.text(i).size(), 1 << 16));
        m_widest = std::max(m_widest, width);
    }
    m_shown = count;
    updateGeometries();
    viewport()->update();
}

void HitTreeView::reset() {
    QAbstractItemView::reset();
    m_shown = 0;
    m_widest = 0;
    m_chain.clear();
    m_collapsed.clear();
    m_visible.clear();
    updateGeometries();
    viewport()->update();
}

void HitTreeView::doItemsLayout() {
    QAbstractItemView::doItemsLayout();
    updateGeometries();
    viewport()->update();
}

void HitTreeView::updateGeometries() {
    const int rows = visibleRowCount();
    const int page = std::max(1, viewport()->height() / m_rowHeight);
    verticalScrollBar()->setRange(0, std::max(0, rows - page));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, std::max(0, m_widest - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(m_charWidth * 2);
    QAbstractItemView::updateGeometries();
}

void HitTreeView::scrollContentsBy(int, int) {
    viewport()->update();
}

int HitTreeView::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int HitTreeView::verticalOffset() const {
    return verticalScrollBar()->value() * m_rowHeight;
}

QRect HitTreeView::visualRect(const QModelIndex& index) const {
    const std::int32_t node = m_model ? m_model->nodeOf(index) : -1;
    const int row = rowOfNode(node);
    if (row < 0) {
        return {};
    }
    const int x = m_indentation * (m_model->depthOf(node) + 1) - horizontalOffset();
    const int y = (row - verticalScrollBar()->value()) * m_rowHeight;
    return {x, y,
            std::max(rowWidth(node) - m_indentation * (m_model->depthOf(node) + 1),
                     viewport()->width() - x),
            m_rowHeight};
}

QRect HitTreeView::expanderRect(int row, std::int32_t node) const {
    const int x = m_indentation * m_model->depthOf(node) - horizontalOffset();
    return {x, (row - verticalScrollBar()->value()) * m_rowHeight, m_indentation, m_rowHeight};
}

void HitTreeView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const int row = rowOfNode(m_model ? m_model->nodeOf(index) : -1);
    if (row < 0) {
        return;
    }
    const int top = verticalScrollBar()->value();
    const int page = std::max(1, viewport()->height() / m_rowHeight);
    int wanted = top;
    switch (hint) {
    case PositionAtTop:
        wanted = row;
        break;
    case PositionAtBottom:
        wanted = row - page + 1;
        break;
    case PositionAtCenter:
        wanted = row - page / 2;
        break;
    case EnsureVisible:
        if (row < top) {
            wanted = row;
        } else if (row >= top + page) {
            wanted = row - page + 1;
        }
        break;
    }
    // The range may lag behind rows appended since the last geometry update.
    if (wanted > verticalScrollBar()->maximum()) {
        updateGeometries();
    }
    verticalScrollBar()->setValue(wanted);
}

QModelIndex HitTreeView::indexAt(const QPoint& point) const {
    if (!m_model || point.y() < 0) {
        return {};
    }
    const int row = verticalScrollBar()->value() + point.y() / m_rowHeight;
    return m_model->indexOfNode(nodeAtRow(row));
}

QModelIndex HitTreeView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    if (!m_model || visibleRowCount() == 0) {
        return {};
    }
    const QModelIndex current = currentIndex();
    const std::int32_t node = m_model->nodeOf(current);
    const int row = std::max(0, rowOfNode(node));
    const int page = std::max(1, viewport()->height() / m_rowHeight);
    const int last = visibleRowCount() - 1;
    int target = row;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        target = row - 1;
        break;
    case MoveDown:
    case MoveNext:
        target = row + 1;
        break;
    case MovePageUp:
        target = row - page;
        break;
    case MovePageDown:
        target = row + page;
        break;
    case MoveHome:
        target = 0;
        break;
    case MoveEnd:
        target = last;
        break;
    case MoveLeft:
        if (node >= 0 && m_model->hasChildNodes(node) && isExpanded(current)) {
            collapse(current);
            return current;
        }
        return node >= 0 ? current.parent().isValid() ? current.parent() : current : current;
    case MoveRight:
        if (node >= 0 && m_model->hasChildNodes(node)) {
            if (!isExpanded(current)) {
                expand(current);
                return current;
            }
            target = row + 1;
        }
        break;
    }
    if (!current.isValid()) {
        target = 0;
    }
    return m_model->indexOfNode(nodeAtRow(std::clamp(target, 0, last)));
}

bool HitTreeView::isIndexHidden(const QModelIndex& index) const {
    return rowOfNode(m_model ? m_model->nodeOf(index) : -1) < 0;
}

void HitTreeView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    const QModelIndex index = indexAt(rect.topLeft());
    if (index.isValid()) {
        selectionModel()->select(index, flags);
    }
}

QRegion HitTreeView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QModelIndex& index : selection.indexes()) {
        const QRect rect = visualRect(index);
        if (rect.isValid()) {
            region += QRect(0, rect.y(), viewport()->width(), rect.height());
        }
    }
    return region;
}

void HitTreeView::paintEvent(QPaintEvent*) {
    if (!m_model || !m_model->tree()) {
        return;
    }
    QPainter painter(viewport());
    const int first = verticalScrollBar()->value();
    const int rows = viewport()->height() / m_rowHeight + 1;
    const QModelIndex current = currentIndex();
    for (int r = first; r < first + rows; ++r) {
        const std::int32_t node = nodeAtRow(r);
        if (node < 0) {
            break;
        }
        const QModelIndex index = m_model->indexOfNode(node);
        if (m_model->hasChildNodes(node)) {
            QStyleOption branch;
            branch.initFrom(this);
            branch.rect = expanderRect(r, node);
            branch.state = QStyle::State_Item | QStyle::State_Children;
            if (isExpanded(index)) {
                branch.state |= QStyle::State_Open;
            }
            style()->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, &painter, this);
        }
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        option.textElideMode = Qt::ElideNone;
        if (selectionModel()->isSelected(index)) {
            option.state |= QStyle::State_Selected;
        }
        if (index == current && hasFocus()) {
            option.state |= QStyle::State_HasFocus;
        }
        itemDelegate()->paint(&painter, option, index);
    }
}

void HitTreeView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    const std::int32_t node = m_model ? m_model->nodeOf(index) : -1;
    if (node >= 0 && m_model->hasChildNodes(node) &&
        expanderRect(rowOfNode(node), node).contains(event->position().toPoint())) {
        setExpanded(index, !isExpanded(index));
        return;
    }
    QAbstractItemView::mousePressEvent(event);
}

void HitTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    QAbstractItemView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    const std::int32_t node = m_model ? m_model->nodeOf(index) : -1;
    if (node < 0) {
        return;
    }
    if (m_model->hasChildNodes(node)) {
        setExpanded(index, !isExpanded(index));
    } else {
        emit nodeActivated(node);
    }
}

void HitTreeView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        emit copyRequested();
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

bool HitTreeView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && m_model) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const std::int32_t node = m_model->nodeOf(index);
        // Only rows wider than the view need their full path shown.
        if (node >= 0 && rowWidth(node) - horizontalOffset() > viewport()->width()) {
            QToolTip::showText(help->globalPos(),
                               plainToolTip(index.data(HitTreeModel::FullPathRole).toString()),
                               viewport(), visualRect(index));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QAbstractItemView::viewportEvent(event);
}

} // namespace tolmark::ui
