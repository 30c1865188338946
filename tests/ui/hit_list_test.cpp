// The hit list: its rows (hits only), the order of every column both ways, the
// filter (plain, regular expression, narrowing, hits joining), and the window's
// remembered columns and sort.
#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QtTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <numeric>

#include "UiFixture.h"
#include "engine/FormatValue.h"
#include "output/Escape.h"
#include "registry/RegfBuilder.h"
#include "registry/Sources.h"
#include "support/MemorySettingsStore.h"
#include "ui/HitExport.h"
#include "ui/HitListModel.h"
#include "ui/HitListWindow.h"
#include "ui/frmTrawl.h"

using namespace tolmark;
using namespace tolmark::test;
using ui::HitListModel;

namespace {

// FILETIMEs a day apart from 2024-01-01.
constexpr std::uint64_t Day = 864000000000ULL;
// Midnight UTC, counted as 13348540800 seconds since the start of 1601 times ten million ticks of
// 100 nanoseconds. Day is 86400 seconds in the same ticks, so Jan2024 + 3 * Day is midnight UTC at
// the start of 4 January.
constexpr std::uint64_t Jan2024 = 133485408000000000ULL;

// A hit tree as the walk makes it, its subkeys deliberately not in name order.
struct TreeBuilder {
    // The models are given a pointer to this tree, so the builder has to outlive them. Tests go on
    // adding nodes here after a model has the pointer, and the model takes them in at its next
    // sync.
    engine::HitTree tree;
    // Keys and values draw on the same counter, so an id such as "3K" is given once in a tree.
    // Node indexes follow the same order from zero: the first node has id "1K" and index 0.
    int counter = 0;
    // A negative parent makes a root, whatever hit says. Below a root, hit decides between a
    // matched key, which becomes a row, and a key that is only on the way to one. The returned
    // index is what later calls pass as parent.
    std::int32_t key(const char* name, std::int32_t parent, bool hit, std::uint64_t time) {
        return tree.add(std::to_string(++counter) + "K", name,
                        parent < 0 ? engine::ImageRoot
                        : hit      ? engine::ImageKeyHit
                                   : engine::ImagePathKey,
                        parent, true, time);
    }
    // Every value added here counts as a hit, even under a key that is not one. The data goes in
    // twice: formatted into the label, and raw with its type, from which sizes can be worked out.
    std::int32_t value(std::int32_t parent, const char* name, std::uint32_t type,
                       std::string data) {
        std::string text;
        const int image = engine::formatValueData(type, data, text);
        const std::string shown = *name ? name : "{default}";
        return tree.addValue(std::to_string(++counter) + "K", shown + "=" + text, image, parent,
                             type, name, data);
    }
};

// Lowest byte first, as a REG_DWORD is stored: 10 becomes 0A 00 00 00. The braces build the string
// from four separate characters, so the zero bytes are kept and the length stays 4.
std::string dword(std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// Tests address these nodes by number, so the order of the calls is part of the contract: Software
// is 1, zed 2, Acme 5, Sub 8, and z the last at 13. A new node belongs at the end, or those
// numbers shift. The builder lives on the heap so that its tree keeps one address.
std::unique_ptr<TreeBuilder> sampleTree() {
    auto b = std::make_unique<TreeBuilder>();
    const auto hkcu = b->key("HKEY_CURRENT_USER", -1, false, 0);
    const auto software = b->key("Software", hkcu, false, Jan2024);
    const auto zed = b->key("zed", software, false, Jan2024 + 3 * Day);
    b->value(zed, "Count", registry::REG_DWORD, dword(10));
    // The explicit length 9 keeps the closing NUL, which a plain literal would lose on its way
    // into a std::string. Stored as UTF-16 these nine characters take 18 bytes, the size the tests
    // expect.
    b->value(zed, "beta", registry::REG_SZ, std::string("acme two\0", 9));
    const auto acme = b->key("Acme", software, true, Jan2024 + Day);
    b->value(acme, "", registry::REG_SZ, std::string("Acme\0", 5));
    // Nine bytes with no zero among them, so the literal converts whole. The size 9 is there to be
    // sorted against 10: as text, "10" would come first.
    b->value(acme, "Alpha", registry::REG_BINARY, "\x01\x02\x03\x04\x05\x06\x07\x08\x09");
    // Time 0 stands for a last write that is not known. Sub and the value under it thus give the
    // list blank time cells.
    const auto sub = b->key("Sub", acme, true, 0);
    // This name differs from Alpha only by case, so the two compare equal in the Name column and
    // show whether a sort keeps the order they had.
    b->value(sub, "ALPHA", registry::REG_DWORD, dword(9));
    b->key("acme b", software, true, Jan2024 + 2 * Day);
    const auto hklm = b->key("HKEY_LOCAL_MACHINE", -1, false, 0);
    b->value(b->key("Acme", hklm, false, Jan2024 - Day), "z", registry::REG_SZ,
             std::string("a\0", 2));
    return b;
}

// Node indexes identify rows exactly, which names can't: two keys here are called Acme. Comparing
// these lists therefore also shows where equal cells ended up.
std::vector<std::int32_t> rowNodes(const HitListModel& model) {
    std::vector<std::int32_t> nodes;
    for (int row = 0; row < model.shownCount(); ++row) {
        nodes.push_back(model.nodeAt(row));
    }
    return nodes;
}

QStringList column(const HitListModel& model, int c) {
    QStringList cells;
    for (int row = 0; row < model.shownCount(); ++row) {
        cells.append(model.cellText(row, c));
    }
    return cells;
}

// The order a person expects of a column: paths level by level, texts without regard
// to case, sizes and times as numbers; blanks first.
int compareCells(int c, const QString& a, const QString& b) {
    switch (c) {
    case HitListModel::Key: {
        // Comparing level by level puts Software\Acme\Sub before Software\acme b, because Acme is
        // shorter than acme b at the second level. Comparing the whole strings would turn them
        // round, since a space sorts before a backslash.
        const QStringList pa = a.split(QLatin1Char('\\'));
        const QStringList pb = b.split(QLatin1Char('\\'));
        for (qsizetype i = 0; i < std::min(pa.size(), pb.size()); ++i) {
            if (const int d = pa[i].compare(pb[i], Qt::CaseInsensitive); d != 0) {
                return d;
            }
        }
        // All shared levels are equal here, so the shorter path comes first and a key precedes the
        // keys below it.
        return static_cast<int>(pa.size() - pb.size());
    }
    case HitListModel::Size:
        if (a.isEmpty() || b.isEmpty()) {
            // A blank counts as 0 and a filled cell as 1. Blank against "4" gives 0 - 1 = -1, so
            // the blank goes first, and two blanks give 0.
            return static_cast<int>(!a.isEmpty()) - static_cast<int>(!b.isEmpty());
        }
        return a.toLongLong() < b.toLongLong() ? -1 : a.toLongLong() > b.toLongLong();
    default:
        // This serves the times too: they are written year first with fixed widths, so the order
        // of the texts is the order of the times.
        return a.compare(b, Qt::CaseInsensitive);
    }
}

} // namespace

class HitListTest : public QObject {
    Q_OBJECT
    UserFeedback m_feedback;

private slots:
    void initTestCase() { m_feedback.install(); }

    // Rows are the matched keys and values, in the tree's order, never a root or a key
    // that is only on the way; every cell as the columns promise.
    void rowsAreTheHitsWithTheirColumns() {
        auto b = sampleTree();
        HitListModel model;
        // Qt's tester watches the model's signals and checks its answers from here on. It is
        // attached before setTree so that the arrival of the rows is watched as well.
        QAbstractItemModelTester tester(&model);
        model.setTree(&b->tree);
        // The sample has 14 nodes. Two roots, Software, zed and the Acme under HKEY_LOCAL_MACHINE
        // are not hits, which leaves 9 rows.
        QCOMPARE(model.totalCount(), 9);
        QCOMPARE(column(model, HitListModel::Name),
                 QStringList({"Count", "beta", "Acme", "{default}", "Alpha", "Sub", "ALPHA",
                              "acme b", "z"}));
        QCOMPARE(column(model, HitListModel::Kind),
                 QStringList(
                     {"value", "value", "key", "value", "value", "key", "value", "key", "value"}));
        // A row number in the list, not a node index: the two values of zed come first, so the key
        // Acme is row 2 although its node index is 5.
        const int acme = 2;
        QCOMPARE(model.cellText(acme, HitListModel::Key),
                 QStringLiteral("HKEY_CURRENT_USER\\Software\\Acme"));
        // A key has neither a type nor data of its own, so these cells are blank instead of
        // showing a zero. The sort relies on telling such blanks from numbers.
        QCOMPARE(model.cellText(acme, HitListModel::Type), QString());
        QCOMPARE(model.cellText(acme, HitListModel::Size), QString());
        const int count = 0;
        // A value's Key cell is the path of the key that holds it; the value's own name is left to
        // the Name column.
        QCOMPARE(model.cellText(count, HitListModel::Key),
                 QStringLiteral("HKEY_CURRENT_USER\\Software\\zed"));
        QCOMPARE(model.cellText(count, HitListModel::Type), QStringLiteral("REG_DWORD"));
        QCOMPARE(model.cellText(count, HitListModel::Data), QStringLiteral("&HA (10)"));
        QCOMPARE(model.cellText(count, HitListModel::Size), QStringLiteral("4"));
        QCOMPARE(model.cellText(1, HitListModel::Size), QStringLiteral("18")); // UTF-16 with NUL
        QCOMPARE(model.cellText(count, HitListModel::LastWrite),
                 ui::localTimeText(Jan2024 + 3 * Day));
        // The time is midnight UTC on 4 January, which is still the evening of the 3rd in zones
        // west of Greenwich. Both days are therefore accepted.
        QVERIFY(model.cellText(count, HitListModel::LastWrite)
                    .contains(QRegularExpression(QStringLiteral("^2024-01-0[34] \\d\\d:00:00$"))));
        QCOMPARE(model.cellText(5, HitListModel::LastWrite), QString()); // not known
    }

    // Every column sorts as its contents do, ascending then (clicked again) descending,
    // and equal cells keep the order they had.
    void everyColumnSortsBothWaysStably() {
        auto b = sampleTree();
        for (int c = 0; c < HitListModel::ColumnCount; ++c) {
            HitListModel model;
            model.setTree(&b->tree);
            // The order before the sort is the reference for ties: rows with equal cells have to
            // come out in this order.
            const std::vector<std::int32_t> before = rowNodes(model);
            std::vector<int> expected(before.size());
            std::iota(expected.begin(), expected.end(), 0);
            const QStringList cells = column(model, c);
            // Row numbers are sorted here, not the cells, so the result can be mapped back to
            // nodes through before. A stable sort is essential, or the expected order of equal
            // cells would be left to chance.
            std::stable_sort(expected.begin(), expected.end(),
                             [&](int x, int y) { return compareCells(c, cells[x], cells[y]) < 0; });
            model.sort(c, Qt::AscendingOrder);
            std::vector<std::int32_t> want;
            for (int row : expected) {
                want.push_back(before[static_cast<std::size_t>(row)]);
            }
            QVERIFY2(rowNodes(model) == want, qPrintable(HitListModel::columnTitle(c)));

            const std::vector<std::int32_t> ascending = rowNodes(model);
            const QStringList sorted = column(model, c);
            // Numbering starts again because the descending sort is applied to the rows as the
            // ascending one left them.
            std::iota(expected.begin(), expected.end(), 0);
            // The arguments are swapped instead of the result being reversed, since reversing
            // would also turn round the ties. The three rows of size 4 stay Count, ALPHA, z in
            // both directions.
            std::stable_sort(expected.begin(), expected.end(), [&](int x, int y) {
                return compareCells(c, sorted[y], sorted[x]) < 0;
            });
            model.sort(c, Qt::DescendingOrder);
            want.clear();
            for (int row : expected) {
                want.push_back(ascending[static_cast<std::size_t>(row)]);
            }
            QVERIFY2(rowNodes(model) == want, qPrintable(HitListModel::columnTitle(c)));
        }
        // The cases the generic check could pass by luck: numbers and levels.
        HitListModel model;
        model.setTree(&b->tree);
        // The three keys have blank sizes and come first, so mid(3) skips them. What is left shows
        // 9 before 10 and 18, which a comparison of texts would not give.
        model.sort(HitListModel::Size, Qt::AscendingOrder);
        QCOMPARE(column(model, HitListModel::Size).mid(3),
                 QStringList({"4", "4", "4", "9", "10", "18"}));
        // The first three rows belong to Acme itself: the key and its two values. Rows 3 to 5 are
        // then the two from Sub followed by acme b, the pair that only a comparison by levels gets
        // right.
        model.sort(HitListModel::Key, Qt::AscendingOrder);
        QCOMPARE(column(model, HitListModel::Key).mid(3, 3),
                 QStringList({"HKEY_CURRENT_USER\\Software\\Acme\\Sub",
                              "HKEY_CURRENT_USER\\Software\\Acme\\Sub",
                              "HKEY_CURRENT_USER\\Software\\acme b"}));
        // Count and beta share the latest time, and Sub and ALPHA share a blank one. Which of each
        // pair ends up first or last comes from the preceding sort by key, so this depends on the
        // sorts above it.
        model.sort(HitListModel::LastWrite, Qt::DescendingOrder);
        QCOMPARE(model.cellText(0, HitListModel::Name), QStringLiteral("Count"));
        QCOMPARE(model.cellText(8, HitListModel::Name), QStringLiteral("ALPHA"));
    }

    // The filter keeps the rows any of whose cells holds the text, without regard to
    // case, or that a /regular expression matches; a longer text narrows, an invalid
    // expression says why; hits that join later are filtered too.
    void filterKeepsMatchingRows() {
        auto b = sampleTree();
        HitListModel model;
        model.setTree(&b->tree);
        model.sort(HitListModel::Name, Qt::AscendingOrder);
        // The cases run in order on one model, so each also tests the change from the filter
        // before it. Moving a row can take away what it tests, as with "acme two", which has to
        // follow "acme t".
        const struct {
            const char* filter;
            QStringList names;
        } cases[] = {
            {"ALPHA", {"Alpha", "ALPHA"}},     // name, any case
            {"reg_dword", {"ALPHA", "Count"}}, // type
            {"zed", {"beta", "Count"}},        // key path
            {"acme t", {"beta"}},              // data
            {"acme two", {"beta"}},            // narrowing from the case before
            {"18", {"beta"}},                  // size
            {"value", {"Count", "beta", "{default}", "Alpha", "ALPHA", "z"}}, // kind
            {"2024-01-0", {"beta", "Count", "acme b", "{default}", "Alpha", "Acme"}},
            {"/^a.*a$", {"Alpha", "ALPHA"}},
            {"/^(acme|sub)$", {"Acme", "Sub"}},
            {"nothing like it", {}},
            {"", {"acme b", "Acme", "Alpha", "ALPHA", "beta", "Count", "{default}", "Sub", "z"}},
        };
        for (const auto& c : cases) {
            model.setFilter(QString::fromUtf8(c.filter));
            // The filter may be worked out on other threads, so the rows can't be read until this
            // returns.
            model.waitForFilter();
            QStringList names = column(model, HitListModel::Name);
            QStringList want = c.names;
            // Both lists are sorted here because the table is only about which rows are kept. The
            // order among them is checked after the loop.
            std::sort(names.begin(), names.end());
            std::sort(want.begin(), want.end());
            QVERIFY2(names == want, c.filter);
            QCOMPARE(model.filterError(), QString());
        }
        // Filtered rows keep the sorted order.
        model.setFilter(QStringLiteral("alpha"));
        model.waitForFilter();
        // The names are equal apart from case, so they stay in the tree's order, where Alpha was
        // added before ALPHA.
        QCOMPARE(column(model, HitListModel::Name), QStringList({"Alpha", "ALPHA"}));

        model.setFilter(QStringLiteral("/(unclosed"));
        model.waitForFilter();
        // An expression that cannot be compiled matches no row. The empty list and the error text
        // go together, so the user can tell a mistake from a search without results.
        QCOMPARE(model.shownCount(), 0);
        QVERIFY(model.filterError().contains(QStringLiteral("Regular expression")));

        // Hits made after the list opened join it when they pass the filter.
        model.setFilter(QStringLiteral("alpha"));
        model.waitForFilter();
        // The model has to be told that the tree grows before nodes are added, and sync then takes
        // them in. Node 2 is zed, so neither its path nor the data of "other" contains the
        // filter's text.
        model.setTreeGrowing(true);
        b->value(2, "alphabet", registry::REG_SZ, std::string("x\0", 2));
        b->value(2, "other", registry::REG_SZ, std::string("y\0", 2));
        model.sync();
        model.setTreeGrowing(false);
        // Both new values count in the total, 9 + 2 = 11, but only "alphabet" passes the filter.
        // It goes after the two shorter names, as the sort by name demands.
        QCOMPARE(model.totalCount(), 11);
        QCOMPARE(column(model, HitListModel::Name), QStringList({"Alpha", "ALPHA", "alphabet"}));
    }

    // A filter typed while the walk goes on narrows the rows while it goes on, not when
    // it returns: worked out a slice at each pass of events, the hits that join
    // meanwhile too; the rows are those the threads give once the tree stands still.
    void filterWorksWhileTheTreeGrows() {
        TreeBuilder b;
        const auto root = b.key("HKEY_CURRENT_USER", -1, false, 0);
        int made = 0;
        // Each call adds nine hits: a key and eight values. Every seventh key, from number 0 on,
        // has a single value holding the needle, so the number of matches can be worked out from
        // made alone.
        const auto addKey = [&] {
            const int k = made++;
            const auto key = b.key(("Key" + std::to_string(k)).c_str(), root, true, Jan2024);
            for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
                b.value(key, name, registry::REG_SZ,
                        k % 7 == 0 && *name == 'c' ? std::string("needle\0", 7)
                                                   : std::string("hay\0", 4));
            }
        };
        // These 30000 keys make 270000 rows, which gives the filter plenty to work through while
        // more rows arrive.
        for (int i = 0; i < 30000; ++i) {
            addKey();
        }
        HitListModel model;
        model.setTree(&b.tree);
        model.sort(HitListModel::Name, Qt::DescendingOrder);
        model.setTreeGrowing(true);
        model.setFilter(QStringLiteral("NEEDLE"));
        int passes = 0;
        // Each pass adds rows before the sync, so the filter has to keep up with a list that grows
        // as it works. The limit of 5000 passes turns a filter that can't finish into a failed
        // check instead of an endless loop.
        for (; passes < 5000 && model.filtering(); ++passes) {
            addKey();
            model.sync();
        }
        QVERIFY(!model.filtering());
        const int shown = model.shownCount();
        // Keys 0, 7, 14 and so on match, which is made / 7 rounded up. With 30000 keys that is
        // 30006 / 7 = 4286.
        QCOMPARE(shown, (made + 6) / 7);
        addKey(); // one more joins the filtered rows as it comes
        model.sync();
        // The key just added has number made - 1, so it brings a match only if that number is a
        // multiple of 7.
        QCOMPARE(model.shownCount(), shown + ((made - 1) % 7 == 0 ? 1 : 0));
        model.setTreeGrowing(false);

        // A second model over the finished tree filters without the slices. Every matching row is
        // a value named c, so all of them tie in the sort and the comparison also tests that ties
        // keep the tree's order.
        HitListModel still;
        still.setTree(&b.tree);
        still.sort(HitListModel::Name, Qt::DescendingOrder);
        still.setFilter(QStringLiteral("NEEDLE"));
        still.waitForFilter();
        QCOMPARE(rowNodes(model), rowNodes(still));
    }

    // Hits that join a sorted list go where a sort of all the rows would put them, in
    // every column and both ways; a selected row stays selected.
    void joiningHitsTakeTheirPlaceInTheSort() {
        for (int c = 0; c < HitListModel::ColumnCount; ++c) {
            for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                // The tree is built anew in each round because the round adds nodes to it.
                auto b = sampleTree();
                HitListModel model;
                QAbstractItemModelTester tester(&model);
                model.setTree(&b->tree);
                model.sort(c, order);
                const std::int32_t kept = model.nodeAt(3);
                // A persistent index follows its row as long as the model reports insertions and
                // moves properly. A model reset would invalidate it, so it shows that joining rows
                // does not rebuild the list.
                QPersistentModelIndex selected = model.index(3, 0);
                model.setTreeGrowing(true);
                const auto zed = 2;
                b->value(zed, "aardvark", registry::REG_BINARY, "\x01");
                // One tick later than Acme, so the two times differ although their cells show the
                // same second. The parent, 1, is Software.
                const auto middle = b->key("middle", 1, true, Jan2024 + Day + 1);
                b->value(middle, "Mid", registry::REG_SZ, std::string("zz top\0", 7));
                b->value(8, "Sub2", registry::REG_DWORD, dword(5)); // in Acme\Sub
                // The inner call runs first and adds a new root, which is no row. The key below it
                // lands at the end of the tree but belongs near the front of a sort by name or
                // path.
                b->key("aaa", b->key("HKEY_CLASSES_ROOT", -1, false, 0), true, Jan2024 - 2 * Day);
                model.sync();
                model.setTreeGrowing(false);

                // A model that first sees the finished tree sorts all rows at once, which gives
                // the order that joining has to arrive at.
                HitListModel fresh;
                fresh.setTree(&b->tree);
                fresh.sort(c, order);
                const QString what =
                    HitListModel::columnTitle(c) + (order == Qt::AscendingOrder ? " up" : " down");
                // The nine rows of the sample and five new hits: aardvark, middle, Mid, Sub2 and
                // aaa.
                QCOMPARE(model.totalCount(), 14);
                QVERIFY2(rowNodes(model) == rowNodes(fresh), qPrintable(what));
                QVERIFY2(selected.isValid() && model.nodeAt(selected.row()) == kept,
                         qPrintable(what));
            }
        }
    }

    // With several files behind the registry, the Source column names each row's: a
    // hive's rows its file, the values of two .reg files merged into one key each the
    // file that set it; the column sorts and filters. One file hides it.
    void sourceColumnNamesEachRowsFile() {
        QTemporaryDir folder;
        const auto path = [&](const char* name) { return ui::toUtf8(folder.filePath(name)); };
        const auto hive = [&](const char* name, const char* key, const char* value) {
            registry::testing::RegfBuilder b;
            b.addString(b.ensurePath(key), value, "acme");
            b.writeTo(path(name));
        };
        const auto reg = [&](const char* name, const char* text) {
            // Binary mode keeps the line ends exactly as written; text mode on Windows would add a
            // second carriage return to each.
            std::ofstream(path(name), std::ios::binary)
                << "Windows Registry Editor Version 5.00\r\n\r\n"
                << text;
        };
        hive("one.hiv", "Acme One", "in one");
        hive("two.hiv", "Acme Two", "in two");
        // Both .reg files set b under the same key. The later file wins, so b has to be credited
        // to second.reg while a, and the key itself, stay with first.reg.
        reg("first.reg", "[HKEY_CURRENT_USER\\Acme]\r\n\"a\"=\"acme\"\r\n\"b\"=\"acme\"\r\n");
        reg("second.reg", "[HKEY_CURRENT_USER\\Acme]\r\n\"b\"=\"acme 2\"\r\n\"c\"=\"acme\"\r\n");
        registry::OpenedRegistry opened;
        std::string error;
        // The hives need a place to be mounted, as they don't name one themselves. The .reg files
        // write out full paths, so they are given none.
        QVERIFY2(registry::openSources({{path("one.hiv"), std::string("HKEY_LOCAL_MACHINE\\One")},
                                        {path("two.hiv"), std::string("HKEY_LOCAL_MACHINE\\Two")},
                                        {path("first.reg"), std::nullopt},
                                        {path("second.reg"), std::nullopt}},
                                       {}, opened, &error),
                 error.c_str());
        // The scan window over a registry, its scan run to the end.
        const auto scanned = [](ui::frmTrawl& window) {
            // A failed load ends the chain before the window is shown. After that the wait covers
            // the time before the walk starts, the walk itself and the end of the scan, since "not
            // walking" alone is also true before it begins.
            return window.load() && (window.show(), QTest::qWaitFor([&] {
                                         return !window.awaitingActivation() && !window.walking() &&
                                                window.scan() && window.scan()->finished();
                                     }));
        };
        engine::Session session;
        ui::frmTrawl window(*opened.registry, session, QStringLiteral("acme"), acmeOptions(), false,
                            false);
        QVERIFY(scanned(window));
        ui::HitListWindow* list = window.openHitList();
        HitListModel& model = list->model();
        QVERIFY(model.showsSources());
        QVERIFY(!list->view().horizontalHeader()->isSectionHidden(HitListModel::Source));
        // Path and name together identify a row here, so the check does not depend on the order in
        // which the sources were walked.
        QMap<QString, QString> sourceOf; // key path and name: source
        for (int row = 0; row < model.shownCount(); ++row) {
            sourceOf[model.cellText(row, HitListModel::Key) + "|" +
                     model.cellText(row, HitListModel::Name)] =
                model.cellText(row, HitListModel::Source);
        }
        const auto file = [&](const char* name) { return ui::fromUtf8(path(name)); };
        const QMap<QString, QString> want = {
            {"HKEY_CURRENT_USER\\Acme|Acme", file("first.reg")},
            {"HKEY_CURRENT_USER\\Acme|a", file("first.reg")},
            {"HKEY_CURRENT_USER\\Acme|b", file("second.reg")},
            {"HKEY_CURRENT_USER\\Acme|c", file("second.reg")},
            {"HKEY_LOCAL_MACHINE\\One\\Acme One|Acme One", file("one.hiv")},
            {"HKEY_LOCAL_MACHINE\\One\\Acme One|in one", file("one.hiv")},
            {"HKEY_LOCAL_MACHINE\\Two\\Acme Two|Acme Two", file("two.hiv")},
            {"HKEY_LOCAL_MACHINE\\Two\\Acme Two|in two", file("two.hiv")},
        };
        QCOMPARE(sourceOf, want);

        model.sort(HitListModel::Source, Qt::AscendingOrder);
        QStringList sorted = column(model, HitListModel::Source);
        QStringList expected = sorted;
        std::stable_sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        QCOMPARE(sorted, expected);
        model.setFilter(QStringLiteral("second.reg"));
        model.waitForFilter();
        QCOMPARE(column(model, HitListModel::Name), QStringList({"b", "c"}));
        list->view().selectAll();
        // The header copied here ends with Source because the column is visible. Elsewhere the
        // copied header stops at Last write, so copying follows what the list shows.
        QTest::keyClick(&list->view(), Qt::Key_C, Qt::ControlModifier);
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(
            QStringLiteral("Key\tName\tKind\tType\tData\tSize\tLast write\tSource\n")));
        window.close();

        // One file: nothing to tell apart.
        registry::OpenedRegistry single;
        // The second file is opened on its own this time. With a single source the cells stay
        // empty as well, so hiding the column loses nothing.
        QVERIFY2(registry::openSources({{path("second.reg"), std::nullopt}}, {}, single, &error),
                 error.c_str());
        ui::frmTrawl alone(*single.registry, session, QStringLiteral("acme"), acmeOptions(), false,
                           false);
        QVERIFY(scanned(alone));
        list = alone.openHitList();
        QVERIFY(!list->model().showsSources());
        QVERIFY(list->view().horizontalHeader()->isSectionHidden(HitListModel::Source));
        QCOMPARE(list->model().cellText(0, HitListModel::Source), QString());
        alone.close();
    }

    // The window opens from the tree's menu and Ctrl+L; its title names the search;
    // the line below says how many rows are shown; the columns' order, widths and the
    // sort are kept in a section of their own and come back; settings that make no
    // sense are ignored.
    void windowRemembersColumnsAndSort() {
        auto reg = acmeRegistry();
        engine::Session session;
        settings::MemorySettingsStore store;
        ui::frmTrawl window(*reg, session, QStringLiteral("acme"), acmeOptions(), false, false);
        window.setSettingsStore(&store);
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(!window.awaitingActivation() && !window.walking() && window.scan() &&
                    window.scan()->finished());
        // The caller owns the menu that treeMenu returns; the unique_ptr deletes it at the end of
        // the test.
        std::unique_ptr<QMenu> menu(window.treeMenu());
        QAction* open = menu->findChild<QAction*>(QStringLiteral("hitList"));
        QVERIFY(open && open->isEnabled());
        QCOMPARE(open->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
        open->trigger();
        ui::HitListWindow* list = window.hitList();
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->windowTitle(), QStringLiteral("Hit list \u2014 \"acme\""));
        const int total = list->model().totalCount();
        QVERIFY(total > 3);
        auto* count = list->findChild<QLabel*>(QStringLiteral("lblHitCount"));
        QCOMPARE(count->text(), QStringLiteral("%1 of %1 hits").arg(total));
        // This expression asks for an x after the end of the text, so it is valid and yet matches
        // nothing. The count falls to 0 while the total stays.
        list->findChild<QLineEdit*>(QStringLiteral("txtFilter"))->setText(QStringLiteral("/^$x"));
        list->model().waitForFilter();
        QVERIFY(count->text().startsWith(QStringLiteral("0 of %1 hits").arg(total)));

        QHeaderView* header = list->view().horizontalHeader();
        // moveSection works with positions on screen, while the enum gives logical columns, hence
        // the conversion by visualIndex.
        header->moveSection(header->visualIndex(HitListModel::LastWrite), 0);
        header->resizeSection(HitListModel::Name, 77);
        // Setting the indicator is what a click on the header comes down to. The next check shows
        // that the model has been sorted by it.
        header->setSortIndicator(HitListModel::Size, Qt::DescendingOrder);
        QCOMPARE(list->model().sortColumn(), static_cast<int>(HitListModel::Size));
        list->close();
        // The settings are read only after the list window is gone, which takes a pass of events
        // after close.
        QTRY_VERIFY(!window.hitList());
        const auto saved = [&](const char* key) {
            return store.get(settings::Application, ui::HitListSection, key, "<none>");
        };
        // Columns are stored by name in their order on screen, so the moved one comes first. The
        // hidden Source column is stored too.
        QCOMPARE(saved("columns"), std::string("last_write,key,name,kind,type,data,size,source"));
        QCOMPARE(saved("sort"), std::string("size"));
        QCOMPARE(saved("order"), std::string("descending"));

        list = window.openHitList();
        header = list->view().horizontalHeader();
        QCOMPARE(header->logicalIndex(0), static_cast<int>(HitListModel::LastWrite));
        QCOMPARE(header->sectionSize(HitListModel::Name), 77);
        QCOMPARE(header->sortIndicatorSection(), static_cast<int>(HitListModel::Size));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(list->model().sortColumn(), static_cast<int>(HitListModel::Size));
        // A registry of no file hides the Source column.
        QVERIFY(header->isSectionHidden(HitListModel::Source));
        list->close();
        QTRY_VERIFY(!window.hitList());

        // An order saved before the list had the Source column still counts.
        store.save(settings::Application, ui::HitListSection, "columns",
                   "size,key,name,kind,type,data,last_write");
        list = window.openHitList();
        header = list->view().horizontalHeader();
        QCOMPARE(header->logicalIndex(0), static_cast<int>(HitListModel::Size));
        QCOMPARE(header->logicalIndex(7), static_cast<int>(HitListModel::Source));
        list->close();
        QTRY_VERIFY(!window.hitList());

        // The same text goes into each setting and is wrong in several ways: a repeated column, an
        // unknown name, a negative number and an empty part. The list should open with Key first,
        // no sort, and a Key column wide enough to grab.
        for (const char* key : {"columns", "widths", "sort", "order"}) {
            store.save(settings::Application, ui::HitListSection, key, "key,key,<b>,-5,\n");
        }
        list = window.openHitList();
        header = list->view().horizontalHeader();
        QCOMPARE(header->logicalIndex(0), static_cast<int>(HitListModel::Key));
        QCOMPARE(list->model().sortColumn(), -1);
        QVERIFY(header->sectionSize(HitListModel::Key) >= 20);
        window.close();
    }

    // Ctrl+C copies the selected rows as tab-separated lines under a header, with
    // control characters written visibly; Save rows writes the shown rows alone, in
    // the shown order, through the printers.
    void copyAndSaveTheShownRows() {
        auto reg = acmeRegistry();
        // The tab in the key's name and the line feed in the value's name are the very characters
        // that separate cells and rows when copying. Copied raw, they would break the row apart.
        auto& key = registry::MemoryRegistry::createPath(
            reg->ensureRoot(registry::HKEY_CURRENT_USER), "Software\\Acme\tTab");
        setString(key, "line\nbreak", "acme");
        engine::Session session;
        ui::frmTrawl window(*reg, session, QStringLiteral("acme"), acmeOptions(), false, false);
        QVERIFY(window.load());
        window.show();
        QTRY_VERIFY(!window.awaitingActivation() && !window.walking() && window.scan() &&
                    window.scan()->finished());
        ui::HitListWindow* list = window.openHitList();
        list->model().setFilter(QStringLiteral("break"));
        list->model().waitForFilter();
        QCOMPARE(list->model().shownCount(), 1);
        list->view().selectAll();
        QTest::keyClick(&list->view(), Qt::Key_C, Qt::ControlModifier);
        const QStringList lines =
            QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The header and one row. Had the line feed in the name been copied as it is, there would
        // be a third line.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Key\tName\tKind\tType\tData\tSize\tLast write"));
        QVERIFY2(lines[1].startsWith(QStringLiteral(
                     "HKEY_CURRENT_USER\\Software\\Acme\\x09Tab\tline\\x0Abreak\tvalue\tREG_SZ\t")),
                 qPrintable(lines[1]));

        QTemporaryDir folder;
        // Filtering by a type leaves out the keys, and the descending sort differs from the tree's
        // order. The saved file thus has to follow the list, not the tree.
        list->model().setFilter(QStringLiteral("REG_SZ"));
        list->model().waitForFilter();
        list->model().sort(HitListModel::Name, Qt::DescendingOrder);
        const QString file = folder.filePath(QStringLiteral("rows.txt"));
        // An empty string means that saving worked; otherwise it would hold the error.
        QCOMPARE(list->saveRowsTo(file, static_cast<int>(ui::HitFormat::Text)), QString());
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QStringList want;
        for (int row = 0; row < list->model().shownCount(); ++row) {
            // The expected line is built from the tree through the node behind each shown row, so
            // this also checks that rows and nodes still match after the filter and the sort.
            want.append(ui::fromUtf8(output::escapeControls(window.scan()->tree().fullPath(
                static_cast<std::size_t>(list->model().nodeAt(row))))));
        }
        QVERIFY(!want.isEmpty());
        QCOMPARE(QString::fromUtf8(saved.readAll())
                     .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts),
                 want);
        window.close();
    }
};

QTEST_MAIN(HitListTest)
#include "hit_list_test.moc"
