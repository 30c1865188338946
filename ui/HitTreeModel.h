// The scan window's tree model: a view of the engine's hit tree, which it
// never copies. The engine only appends nodes; sync() announces the nodes made
// since the last call, one insertion per parent that gained children, so a
// live scan costs the view one relayout per refresh rather than one per hit.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/HitTree.h"

namespace tolmark::ui {

class HitTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { NodeKeyRole = Qt::UserRole + 1, FullPathRole, ImageRole };

    explicit HitTreeModel(QObject* parent = nullptr);

    // Shows `tree` (null: nothing). Nodes already in it appear at the next sync().
    void setTree(const engine::HitTree* tree);
    // Announces the nodes added since the last call; returns the first new node's index.
    std::size_t sync();
    // Gives back the room kept for more nodes (at the end of a scan).
    void compact();
    // Nodes announced so far.
    std::size_t shownCount() const { return m_row.size(); }

    // Depth of a node: 0 for a root.
    int depthOf(std::int32_t node) const;
    // True when the node has announced children.
    bool hasChildNodes(std::int32_t node) const {
        return m_childSlot[static_cast<std::size_t>(node)] >= 0;
    }
    const engine::HitTree* tree() const { return m_tree; }

    QModelIndex indexOfNode(std::int32_t node) const;
    std::int32_t nodeOf(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::span<const std::int32_t> childrenOf(const QModelIndex& parent) const;
    // Appends `node` to the children of `parent` (a node with a slot).
    void appendChild(std::int32_t parent, std::int32_t node);
    std::size_t childCount(std::int32_t parent) const;
    // Lays the children's runs end to end again, without the room runs left behind.
    void compactChildren();

    const engine::HitTree* m_tree = nullptr;
    std::vector<std::int32_t> m_topLevel;
    // Most nodes are leaves (values), so only parents get a list of children: a node's
    // slot indexes m_childRuns, -1 while it has none. Every parent's children lie in one
    // run of m_children, 12 bytes a parent instead of a vector and its allocation; a run
    // that fills moves to the end with twice the room.
    struct Run {
        std::uint32_t offset, size, capacity;
    };
    std::vector<std::int32_t> m_childSlot; // per node
    std::vector<Run> m_childRuns;          // per parent
    std::vector<std::int32_t> m_children;
    std::size_t m_abandoned = 0;     // room in m_children that runs have moved out of
    std::vector<std::int32_t> m_row; // per node: row under its parent
    std::array<QIcon, 7> m_icons;
    std::array<QIcon, 7> m_deletedIcons; // of records recovered from freed space
    struct Scratch {
        std::vector<std::int32_t> parents, sizes, nodeGroup, newParentGroup, starts, ordered, fill;
        std::vector<std::pair<std::int32_t, std::int32_t>> oldParentGroups;
    } m_scratch; // sync()'s working lists                        // by image number
};

} // namespace tolmark::ui
