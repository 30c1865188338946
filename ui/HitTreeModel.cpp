#include "HitTreeModel.h"

#include "Pictures.h"
#include "Program.h"

namespace tolmark::ui {

HitTreeModel::HitTreeModel(QObject* parent) : QAbstractItemModel(parent) {
    for (int image = 1; image <= TreeImageCount; ++image) {
        m_icons[static_cast<std::size_t>(image)] = treeIcon(image);
    }
}

void HitTreeModel::setTree(const engine::HitTree* tree) {
    beginResetModel();
    m_tree = tree;
    m_topLevel.clear();
    m_childSlot.clear();
    m_childLists.clear();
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
                static_cast<std::int32_t>(m_childLists.size());
            m_childLists.emplace_back();
        }
        auto& siblings = parent < 0 ? m_topLevel
                                    : m_childLists[static_cast<std::size_t>(
                                          m_childSlot[static_cast<std::size_t>(parent)])];
        const int firstRow = static_cast<int>(siblings.size());
        beginInsertRows(parent < 0 ? QModelIndex() : indexOfNode(parent), firstRow,
                        firstRow + sizes[g] - 1);
        for (std::int32_t k = starts[g]; k < starts[g + 1]; ++k) {
            const std::int32_t node = ordered[static_cast<std::size_t>(k)];
            m_row[static_cast<std::size_t>(node)] = static_cast<std::int32_t>(siblings.size());
            siblings.push_back(node);
        }
        endInsertRows();
    }
    return first;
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

const std::vector<std::int32_t>& HitTreeModel::childrenOf(const QModelIndex& parent) const {
    static const std::vector<std::int32_t> none;
    if (!parent.isValid()) {
        return m_topLevel;
    }
    const std::int32_t slot = m_childSlot[parent.internalId()];
    return slot < 0 ? none : m_childLists[static_cast<std::size_t>(slot)];
}

int HitTreeModel::depthOf(std::int32_t node) const {
    int depth = 0;
    for (std::int32_t p = (*m_tree)[static_cast<std::size_t>(node)].parent; p >= 0;
         p = (*m_tree)[static_cast<std::size_t>(p)].parent) {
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
    return indexOfNode((*m_tree)[child.internalId()].parent);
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
        return fromUtf8(item.text);
    case Qt::DecorationRole:
        if (item.image >= 1 && item.image <= TreeImageCount) {
            return m_icons[static_cast<std::size_t>(item.image)];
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
