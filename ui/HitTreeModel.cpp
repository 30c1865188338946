#include "HitTreeModel.h"

#include "Pictures.h"
#include "Program.h"
#include "output/RecordMarks.h"

namespace tolmark::ui {

HitTreeModel::HitTreeModel(QObject* parent) : QAbstractItemModel(parent) {
    for (int image = 1; image <= TreeImageCount; ++image) {
        m_icons[static_cast<std::size_t>(image)] = treeIcon(image);
        m_deletedIcons[static_cast<std::size_t>(image)] = deletedTreeIcon(image);
    }
}

void HitTreeModel::setTree(const engine::HitTree* tree) {
    beginResetModel();
    m_tree = tree;
    m_topLevel.clear();
    m_childSlot.clear();
    m_childRuns.clear();
    m_children.clear();
    m_abandoned = 0;
    m_row.clear();
    endResetModel();
}

std::size_t HitTreeModel::sync() {
    const std::size_t first = m_row.size();
    if (!m_tree || m_tree->size() == first) {
        return first;
    }
    const std::size_t end = m_tree->size();
    // Group the new nodes by parent, in the order the parents first appear. A parent
    // precedes its children, so a new parent is inserted before its own children are.
    // Parents made in this batch find their group through a scratch slot; the others
    // are few (the walk only adds below the keys on its current path), so a short list.
    const std::size_t batch = end - first;
    std::vector<std::int32_t> parents;          // per group
    std::vector<std::int32_t> sizes;            // per group
    std::vector<std::int32_t> nodeGroup(batch); // per new node
    std::vector<std::int32_t> newParentGroup(batch, -1);
    std::vector<std::pair<std::int32_t, std::int32_t>> oldParentGroups;
    for (std::size_t i = first; i < end; ++i) {
        const std::int32_t parent = m_tree->parent(i);
        std::int32_t group = -1;
        if (parent >= 0 && static_cast<std::size_t>(parent) >= first) {
            group = newParentGroup[static_cast<std::size_t>(parent) - first];
        } else {
            for (const auto& [known, g] : oldParentGroups) {
                if (known == parent) {
                    group = g;
                    break;
                }
            }
        }
        if (group < 0) {
            group = static_cast<std::int32_t>(parents.size());
            parents.push_back(parent);
            sizes.push_back(0);
            if (parent >= 0 && static_cast<std::size_t>(parent) >= first) {
                newParentGroup[static_cast<std::size_t>(parent) - first] = group;
            } else {
                oldParentGroups.emplace_back(parent, group);
            }
        }
        nodeGroup[i - first] = group;
        ++sizes[static_cast<std::size_t>(group)];
    }
    // The new nodes ordered by group, keeping their order within each.
    std::vector<std::int32_t>& starts = m_scratch.starts;
    starts.assign(parents.size() + 1, 0);
    for (std::size_t g = 0; g < parents.size(); ++g) {
        starts[g + 1] = starts[g] + sizes[g];
    }
    std::vector<std::int32_t>& ordered = m_scratch.ordered;
    ordered.assign(batch, 0);
    {
        std::vector<std::int32_t>& fill = m_scratch.fill;
        fill.assign(starts.begin(), starts.end() - 1);
        for (std::size_t i = first; i < end; ++i) {
            ordered[static_cast<std::size_t>(
                fill[static_cast<std::size_t>(nodeGroup[i - first])]++)] =
                static_cast<std::int32_t>(i);
        }
    }
    m_childSlot.resize(end, -1);
    m_row.resize(end, -1);
    for (std::size_t g = 0; g < parents.size(); ++g) {
        const std::int32_t parent = parents[g];
        if (parent >= 0 && m_childSlot[static_cast<std::size_t>(parent)] < 0) {
            m_childSlot[static_cast<std::size_t>(parent)] =
                static_cast<std::int32_t>(m_childRuns.size());
            m_childRuns.push_back(Run{static_cast<std::uint32_t>(m_children.size()), 0, 0});
        }
        const int firstRow = static_cast<int>(parent < 0 ? m_topLevel.size() : childCount(parent));
        beginInsertRows(parent < 0 ? QModelIndex() : indexOfNode(parent), firstRow,
                        firstRow + sizes[g] - 1);
        for (std::int32_t k = starts[g]; k < starts[g + 1]; ++k) {
            const std::int32_t node = ordered[static_cast<std::size_t>(k)];
            if (parent < 0) {
                m_row[static_cast<std::size_t>(node)] =
                    static_cast<std::int32_t>(m_topLevel.size());
                m_topLevel.push_back(node);
            } else {
                m_row[static_cast<std::size_t>(node)] =
                    static_cast<std::int32_t>(childCount(parent));
                appendChild(parent, node);
            }
        }
        endInsertRows();
    }
    if (m_abandoned > m_children.size() / 2) {
        compactChildren();
    }
    return first;
}

std::size_t HitTreeModel::childCount(std::int32_t parent) const {
    return m_childRuns[static_cast<std::size_t>(m_childSlot[static_cast<std::size_t>(parent)])]
        .size;
}

void HitTreeModel::appendChild(std::int32_t parent, std::int32_t node) {
    Run& run = m_childRuns[static_cast<std::size_t>(m_childSlot[static_cast<std::size_t>(parent)])];
    if (run.size == run.capacity) {
        if (run.offset + run.capacity == m_children.size()) {
            // The last run grows where it is.
            const std::uint32_t more = run.capacity < 2 ? 2 : run.capacity;
            m_children.resize(m_children.size() + more);
            run.capacity += more;
        } else {
            const auto offset = static_cast<std::uint32_t>(m_children.size());
            const std::uint32_t capacity = run.capacity < 2 ? 2 : 2 * run.capacity;
            m_children.resize(m_children.size() + capacity);
            std::copy_n(m_children.begin() + run.offset, run.size, m_children.begin() + offset);
            m_abandoned += run.capacity;
            run.offset = offset;
            run.capacity = capacity;
        }
    }
    m_children[run.offset + run.size++] = node;
}

void HitTreeModel::compactChildren() {
    std::vector<std::int32_t> packed;
    packed.reserve(m_children.size() - m_abandoned);
    for (Run& run : m_childRuns) {
        const auto offset = static_cast<std::uint32_t>(packed.size());
        packed.insert(packed.end(), m_children.begin() + run.offset,
                      m_children.begin() + run.offset + run.size);
        run.offset = offset;
        run.capacity = run.size;
    }
    m_children = std::move(packed);
    m_abandoned = 0;
}

void HitTreeModel::compact() {
    compactChildren();
    m_children.shrink_to_fit();
    m_childRuns.shrink_to_fit();
    m_childSlot.shrink_to_fit();
    m_row.shrink_to_fit();
}

QModelIndex HitTreeModel::indexOfNode(std::int32_t node) const {
    if (node < 0 || static_cast<std::size_t>(node) >= m_row.size()) {
        return {};
    }
    return createIndex(m_row[static_cast<std::size_t>(node)], 0, static_cast<quintptr>(node));
}

std::int32_t HitTreeModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<std::int32_t>(index.internalId()) : -1;
}

std::span<const std::int32_t> HitTreeModel::childrenOf(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return m_topLevel;
    }
    const std::int32_t slot = m_childSlot[parent.internalId()];
    if (slot < 0) {
        return {};
    }
    const Run& run = m_childRuns[static_cast<std::size_t>(slot)];
    return std::span<const std::int32_t>(m_children).subspan(run.offset, run.size);
}

int HitTreeModel::depthOf(std::int32_t node) const {
    int depth = 0;
    for (std::int32_t p = m_tree->parent(static_cast<std::size_t>(node)); p >= 0;
         p = m_tree->parent(static_cast<std::size_t>(p))) {
        ++depth;
    }
    return depth;
}

QModelIndex HitTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0)) {
        return {};
    }
    const auto& siblings = childrenOf(parent);
    if (static_cast<std::size_t>(row) >= siblings.size()) {
        return {};
    }
    return createIndex(row, 0, static_cast<quintptr>(siblings[static_cast<std::size_t>(row)]));
}

QModelIndex HitTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) {
        return {};
    }
    return indexOfNode(m_tree->parent(child.internalId()));
}

int HitTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) {
        return 0;
    }
    return static_cast<int>(childrenOf(parent).size());
}

int HitTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant HitTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const std::size_t node = index.internalId();
    const engine::TreeNode& item = (*m_tree)[node];
    switch (role) {
    case Qt::DisplayRole:
        if (item.deleted()) {
            return fromUtf8(std::string(item.text) + std::string(output::deletedSuffix(item)));
        }
        return fromUtf8(item.text);
    case Qt::DecorationRole:
        if (item.image >= 1 && item.image <= TreeImageCount) {
            return (item.deleted() ? m_deletedIcons
                                   : m_icons)[static_cast<std::size_t>(item.image)];
        }
        return {};
    case NodeKeyRole:
        return fromUtf8(item.key);
    case FullPathRole:
        return fromUtf8(m_tree->fullPath(node));
    case ImageRole:
        return item.image;
    default:
        return {};
    }
}

} // namespace tolmark::ui
