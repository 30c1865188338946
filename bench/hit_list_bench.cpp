// The hit list at a million hits: the time to open it (model taken in, table shown
// and painted), to sort by each column, to filter (how long the window's thread is
// held by a keystroke, and how long until the rows are there), and the bytes a row
// costs beyond the tree. Goals: open and sort within 1 s, a keystroke's hold far
// under 100 ms, at most 40 bytes a row. The scan window's tree model taking in the
// same tree is measured in the same run as the baseline. Then the list opens again
// over a registry of two .reg files holding the same keys, mounted as the program
// mounts them, so that every hit's file is found: the open and the row's bytes with
// the Source column, and the sort by it.
//
//   hit_list_bench [HITS]   (default 1000000; environment QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/FormatValue.h"
#include "engine/HitTree.h"
#include "registry/MemoryRegistry.h"
#include "registry/MountRegistry.h"
#include "registry/Registry.h"
#include "ui/HitListModel.h"
#include "ui/HitTreeModel.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace tolmark;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::size_t heapInUse() {
#if defined(__GLIBC__)
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

// HKEY_CURRENT_USER\Software\Bulk\KeyN (each a key hit) with nine matched values of
// mixed types, last writes spread over a year; more of them each time it is called.
class TreeMaker {
public:
    explicit TreeMaker(engine::HitTree& tree) : m_tree(tree) {
        const auto root = tree.add(next(), "HKEY_CURRENT_USER", engine::ImageRoot, -1, true);
        const auto software = tree.add(next(), "Software", engine::ImagePathKey, root, true);
        m_bulk = tree.add(next(), "Bulk", engine::ImagePathKey, software, true);
    }
    void add(int hits);

private:
    std::string next() { return std::to_string(++m_counter) + "K"; }
    engine::HitTree& m_tree;
    int m_counter = 0;
    int m_keys = 0;
    std::int32_t m_bulk = -1;
    std::mt19937_64 m_random{7};
};

void TreeMaker::add(int hits) {
    engine::HitTree& tree = m_tree;
    std::mt19937_64& random = m_random;
    const auto bulk = m_bulk;
    const auto next = [&] { return this->next(); };
    const std::uint64_t start = 133485408000000000ULL;
    int made = 0;
    for (int k = m_keys; made < hits; ++k, ++m_keys) {
        const auto key =
            tree.add(next(), "Key" + std::to_string((k * 7919) % 1000003), engine::ImageKeyHit,
                     bulk, true, start + random() % (365ULL * 864000000000ULL));
        ++made;
        for (int v = 0; v < 9 && made < hits; ++v, ++made) {
            const std::string name = "Value" + std::to_string(random() % 100000);
            std::string data;
            std::uint32_t type = registry::REG_SZ;
            if (v % 3 == 0) {
                type = registry::REG_DWORD;
                const auto n = static_cast<std::uint32_t>(random());
                data.assign(reinterpret_cast<const char*>(&n), 4);
            } else if (v % 3 == 1) {
                type = registry::REG_BINARY;
                data = "acme" + std::to_string(random() % 1000);
            } else {
                data = "acme data " + std::to_string(random() % 1000000);
                data.push_back('\0');
            }
            std::string text;
            const int image = engine::formatValueData(type, data, text);
            tree.addValue(next(), name + "=" + text, image, key, type, name, data);
        }
    }
}

// The keys and values of the tree in a registry of two files, the first half of the
// keys from the first, the rest from the second; each key's values as the tree has them.
void buildRegistry(const engine::HitTree& tree, registry::MemoryRegistry& memory) {
    using registry::MemoryRegistry;
    MemoryRegistry::Key& bulk =
        MemoryRegistry::createPath(*memory.root(registry::HKEY_CURRENT_USER), "Software\\Bulk");
    std::size_t keys = 0;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        keys += tree.kind(i) == engine::NodeKind::Key && tree.image(i) == engine::ImageKeyHit;
    }
    std::size_t made = 0;
    memory.beginSource("first.reg");
    MemoryRegistry::Key* key = nullptr;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree.kind(i) == engine::NodeKind::Key && tree.image(i) == engine::ImageKeyHit) {
            if (made++ == keys / 2) {
                memory.beginSource("second.reg");
            }
            key = &MemoryRegistry::createSubkey(bulk, tree.text(i));
        } else if (tree.kind(i) == engine::NodeKind::Value && key) {
            const engine::TreeNode node = tree[i];
            MemoryRegistry::addValue(*key, tree.valueName(i), node.valueType, node.data);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int hits = argc > 1 ? std::atoi(argv[1]) : 1000000;
    engine::HitTree tree;
    TreeMaker maker(tree);
    maker.add(hits);
    std::printf("hits: %d (tree nodes %zu)\n", hits, tree.size());

    Clock::time_point t = Clock::now();
    {
        ui::HitTreeModel treeModel;
        treeModel.setTree(&tree);
        treeModel.sync();
    }
    const double baseline = msSince(t);
    std::printf("baseline, the tree model taking the tree in: %.1f ms\n", baseline);

    const std::size_t heapBefore = heapInUse();
    t = Clock::now();
    ui::HitListModel model;
    model.setTree(&tree);
    QTableView view;
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.setModel(&model);
    view.resize(900, 500);
    view.show();
    QApplication::processEvents();
    view.grab();
    const double open = msSince(t);
    std::printf("open: %.1f ms (%.2f x baseline)\n", open, open / baseline);
    std::printf("rows: %zu bytes a row by their lists, %.1f bytes a row of heap with the table\n",
                model.rowBytes() / static_cast<std::size_t>(model.totalCount()),
                static_cast<double>(heapInUse() - heapBefore) / model.totalCount());

    for (int column = 0; column < ui::HitListModel::ColumnCount; ++column) {
        t = Clock::now();
        model.sort(column, Qt::AscendingOrder);
        const double ascending = msSince(t);
        t = Clock::now();
        model.sort(column, Qt::DescendingOrder);
        std::printf("sort by %-10s %7.1f ms, again descending %7.1f ms\n",
                    qPrintable(ui::HitListModel::columnTitle(column)), ascending, msSince(t));
    }
    model.sort(ui::HitListModel::Key, Qt::AscendingOrder);

    {
        auto memory = std::make_unique<registry::MemoryRegistry>();
        buildRegistry(tree, *memory);
        registry::MountRegistry mounts;
        registry::MemoryRegistry& files = mounts.adopt(std::move(memory));
        mounts.mount("HKEY_CURRENT_USER", {&files, registry::HKEY_CURRENT_USER, {}});
        const std::size_t before = heapInUse();
        t = Clock::now();
        ui::HitListModel sourced;
        sourced.setTree(&tree, &mounts);
        QTableView table;
        table.verticalHeader()->hide();
        table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table.setModel(&sourced);
        table.resize(900, 500);
        table.show();
        QApplication::processEvents();
        table.grab();
        const double opened = msSince(t);
        std::printf("open with the files of two sources: %.1f ms (%.2f x baseline); %zu bytes a "
                    "row by their lists, %.1f bytes a row of heap with the table\n",
                    opened, opened / baseline,
                    sourced.rowBytes() / static_cast<std::size_t>(sourced.totalCount()),
                    static_cast<double>(heapInUse() - before) / sourced.totalCount());
        t = Clock::now();
        sourced.sort(ui::HitListModel::Source, Qt::AscendingOrder);
        std::printf("sort by Source %.1f ms; filter \"second.reg\"", msSince(t));
        t = Clock::now();
        sourced.setFilter(QStringLiteral("second.reg"));
        sourced.waitForFilter();
        std::printf(" rows after %.1f ms: %d of %d\n", msSince(t), sourced.shownCount(),
                    sourced.totalCount());
    }

    const char* filters[] = {"a",        "ac",          "acm",       "acme",  "acme data 12",
                             "value123", "REG_BINARY",  "2024-03-0", "Key12", "/value1234\\d$",
                             "",         "no such text"};
    for (const char* filter : filters) {
        t = Clock::now();
        model.setFilter(QString::fromUtf8(filter));
        const double held = msSince(t);
        model.waitForFilter();
        QApplication::processEvents();
        std::printf("filter %-15s held the window %5.1f ms, rows after %7.1f ms: %d of %d\n",
                    filter, held, msSince(t), model.shownCount(), model.totalCount());
    }

    // While a scan goes on: hits joining the list sorted by name, a thousand at each pass
    // of events, and a filter typed meanwhile, worked out a slice at each pass.
    model.sort(ui::HitListModel::Name, Qt::AscendingOrder);
    model.setTreeGrowing(true);
    constexpr int Passes = 20;
    double longest = 0;
    t = Clock::now();
    for (int pass = 0; pass < Passes; ++pass) {
        maker.add(1000);
        const Clock::time_point one = Clock::now();
        model.sync();
        longest = std::max(longest, msSince(one));
    }
    std::printf("1000 hits joining the sorted list: %.1f ms a pass, the longest %.1f ms\n",
                msSince(t) / Passes, longest);
    t = Clock::now();
    model.setFilter(QStringLiteral("acme data 12"));
    const double held = msSince(t);
    int passes = 1;
    for (; model.filtering(); ++passes) {
        maker.add(1000);
        model.sync();
    }
    std::printf("filter typed while the tree grows: held the window %.1f ms, rows after %.1f ms "
                "and %d passes: %d of %d\n",
                held, msSince(t), passes, model.shownCount(), model.totalCount());
    model.setTreeGrowing(false);
    return 0;
}
