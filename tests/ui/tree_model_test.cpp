// The hit-tree model: structure over the engine's node list, batched insertion
// announcements, and the model contract checked by QAbstractItemModelTester.
#include <QAbstractItemModelTester>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include "ui/HitTreeModel.h"
#include "ui/HitTreeView.h"
#include "ui/Program.h"
#include "ui/QtSettingsStore.h"

using namespace tolmark;
using ui::HitTreeModel;

namespace {

// Adds a node the way the walk does, with a fresh key.
std::int32_t add(engine::HitTree& tree, int& counter, const char* text, int image,
                 std::int32_t parent) {
    ++counter;
    return tree.add(std::to_string(counter) + "K", text, image, parent, image != 4 && image != 5);
}

QStringList childTexts(const HitTreeModel& model, const QModelIndex& parent) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        texts.append(model.index(row, 0, parent).data().toString());
    }
    return texts;
}

} // namespace

class TreeModelTest : public QObject {
    Q_OBJECT

private slots:
    void announcesNewNodesOncePerParentAndKeepsTheirOrder() {
        engine::HitTree tree;
        HitTreeModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setTree(&tree);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

        int counter = 0;
        const auto hklm = add(tree, counter, "HKEY_LOCAL_MACHINE", 3, -1);
        const auto software = add(tree, counter, "Software", 6, hklm);
        add(tree, counter, "Acme", 1, software);
        QCOMPARE(model.sync(), 0u);
        QCOMPARE(inserted.size(), 3); // three parents: none, the root, Software
        QCOMPARE(model.shownCount(), 3u);

        // A later batch mixing old and new parents, with new parents made in the batch.
        const auto widgets = add(tree, counter, "Widgets", 6, software);
        add(tree, counter, "Name=\"acme\"", 4, widgets);
        add(tree, counter, "Size=0x00000001 (1)", 5, widgets);
        const auto hkcu = add(tree, counter, "HKEY_CURRENT_USER", 3, -1);
        add(tree, counter, "AcmeTools", 1, hkcu);
        add(tree, counter, "Zeta", 1, software);
        inserted.clear();
        QCOMPARE(model.sync(), 3u);
        QCOMPARE(inserted.size(), 4); // Software, Widgets, none, HKEY_CURRENT_USER
        QCOMPARE(model.sync(), 9u);   // nothing new: no announcement
        QCOMPARE(inserted.size(), 4);

        QCOMPARE(childTexts(model, {}), (QStringList{QStringLiteral("HKEY_LOCAL_MACHINE"),
                                                     QStringLiteral("HKEY_CURRENT_USER")}));
        const QModelIndex softwareIndex = model.indexOfNode(software);
        QCOMPARE(childTexts(model, softwareIndex),
                 (QStringList{QStringLiteral("Acme"), QStringLiteral("Widgets"),
                              QStringLiteral("Zeta")}));
        const QModelIndex value = model.index(1, 0, model.indexOfNode(widgets));
        QCOMPARE(value.data(HitTreeModel::FullPathRole).toString(),
                 QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Widgets\\Size=0x00000001 (1)"));
        QCOMPARE(value.data(HitTreeModel::ImageRole).toInt(), 5);
        QCOMPARE(value.data(HitTreeModel::NodeKeyRole).toString(), QStringLiteral("6K"));
        QVERIFY(value.data(Qt::DecorationRole).value<QIcon>().isNull() == false);
        QCOMPARE(model.parent(value), model.indexOfNode(widgets));
        QCOMPARE(model.nodeOf(value), 5);

        model.setTree(nullptr);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.sync(), 0u);
    }

    // A record recovered from what a hive freed shows with the suffix the printed lines
    // have and a picture of its own; a live one as before.
    void deletedNodesShowTheirSuffixAndAPictureOfTheirOwn() {
        engine::HitTree tree;
        HitTreeModel model;
        model.setTree(&tree);
        registry::RecordState deleted;
        deleted.kind = registry::RecordState::Kind::Deleted;
        tree.add("1K", "HKEY_CURRENT_USER", 3, -1, true);
        tree.add("2K", "Live", 1, 0, true);
        tree.add("3K", "Gone", 1, 0, true, 0, deleted);
        model.sync();
        const QModelIndex root = model.index(0, 0, {});
        QCOMPARE(childTexts(model, root),
                 (QStringList{QStringLiteral("Live"), QStringLiteral("Gone [deleted]")}));
        const QImage live =
            model.index(0, 0, root).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
        const QImage gone =
            model.index(1, 0, root).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
        QVERIFY(!gone.isNull());
        QVERIFY(live != gone);
        QCOMPARE(model.index(1, 0, root).data(HitTreeModel::FullPathRole).toString(),
                 QStringLiteral("HKEY_CURRENT_USER\\Gone"));
    }

    // The view shows the nodes in the order they were made; collapsing hides a node's
    // descendants, also those made while it is collapsed, and the keyboard moves over
    // the visible rows only.
    void theViewShowsVisibleNodesInOrderAndCollapsesSubtrees() {
        engine::HitTree tree;
        HitTreeModel model;
        model.setTree(&tree);
        ui::HitTreeView view;
        view.setModel(&model);
        view.resize(300, 200);
        int counter = 0;
        const auto root = add(tree, counter, "HKEY_LOCAL_MACHINE", 3, -1);
        const auto software = add(tree, counter, "Software", 6, root);
        add(tree, counter, "Name=\"acme\"", 4, software);
        const auto acme = add(tree, counter, "Acme", 1, software);
        add(tree, counter, "Size=0x00000001 (1)", 5, acme);
        model.sync();
        const auto rowTexts = [&] {
            QStringList texts;
            for (int row = 0; row < view.visibleRowCount(); ++row) {
                texts.append(
                    view.indexAt(
                            QPoint(5, row * view.visualRect(model.indexOfNode(root)).height() + 2))
                        .data()
                        .toString());
            }
            return texts;
        };
        QCOMPARE(view.visibleRowCount(), 5);
        QVERIFY(view.isExpanded(model.indexOfNode(software)));

        view.collapse(model.indexOfNode(software));
        QCOMPARE(rowTexts(),
                 (QStringList{QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("Software")}));
        QVERIFY(!view.visualRect(model.indexOfNode(acme)).isValid());
        // Made while Software is collapsed: hidden under it; a new root shows.
        add(tree, counter, "Zeta", 1, acme);
        const auto hkcu = add(tree, counter, "HKEY_CURRENT_USER", 3, -1);
        model.sync();
        QCOMPARE(rowTexts(),
                 (QStringList{QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("Software"),
                              QStringLiteral("HKEY_CURRENT_USER")}));

        // Down from Software reaches the new root; Right on Software expands it again.
        view.setCurrentIndex(model.indexOfNode(software));
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(view.currentIndex(), model.indexOfNode(hkcu));
        view.setCurrentIndex(model.indexOfNode(software));
        QTest::keyClick(&view, Qt::Key_Right);
        QCOMPARE(view.visibleRowCount(), 7);
        QTest::keyClick(&view, Qt::Key_Left); // collapses the current node
        QCOMPARE(view.visibleRowCount(), 3);
        QTest::keyClick(&view, Qt::Key_Left); // on a collapsed node: to its parent
        QCOMPARE(view.currentIndex(), model.indexOfNode(root));
        view.expand(model.indexOfNode(software));
        QCOMPARE(rowTexts().last(), QStringLiteral("HKEY_CURRENT_USER"));
        QCOMPARE(rowTexts().at(5), QStringLiteral("Zeta"));

        // A row wider than the view shows its full path as a tooltip; a short one none.
        const std::string wide(200, 'w');
        const auto long_ = add(tree, counter, wide.c_str(), 1, hkcu);
        model.sync();
        view.show();
        const auto askTip = [&](std::int32_t node) {
            const QRect row = view.visualRect(model.indexOfNode(node));
            QHelpEvent help(QEvent::ToolTip, row.center(),
                            view.viewport()->mapToGlobal(row.center()));
            QCoreApplication::sendEvent(view.viewport(), &help);
        };
        askTip(long_);
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), ui::plainToolTip(QStringLiteral("HKEY_CURRENT_USER\\") +
                                                    QString::fromStdString(wide)));
        askTip(hkcu);
        QTRY_VERIFY(!QToolTip::isVisible());
    }
};

class SettingsStoreTest : public QObject {
    Q_OBJECT

private slots:
    void valuesRoundTripThroughTheIniFileExactly() {
        QTemporaryDir folder;
        const QStringList texts = {QStringLiteral(" "),        QStringLiteral("  spaced  "),
                                   QStringLiteral("a;b=c"),    QStringLiteral("\"quoted\""),
                                   QStringLiteral("C:\\Acme"), QStringLiteral("Grüße €"),
                                   QStringLiteral("True")};
        {
            ui::QtSettingsStore store(folder.path());
            for (int i = 0; i < texts.size(); ++i) {
                store.save("tolmark", "main", "sf" + std::to_string(i + 1), texts[i].toStdString());
            }
            QCOMPARE(store.get("tolmark", "main", "missing", "fallback"), std::string("fallback"));
            QCOMPARE(store.get("tolmark", "other", "sf1", ""), std::string());
        }
        ui::QtSettingsStore reopened(folder.path());
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(QString::fromStdString(
                         reopened.get("tolmark", "main", "sf" + std::to_string(i + 1), "")),
                     texts[i]);
        }
        // One INI file per application, a group per section.
        QSettings file(folder.path() + QStringLiteral("/tolmark/tolmark.ini"),
                       QSettings::IniFormat);
        QCOMPARE(file.childGroups(), QStringList{QStringLiteral("main")});
        QCOMPARE(file.value(QStringLiteral("main/sf3")).toString(), QStringLiteral("a;b=c"));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int status = 0;
    {
        TreeModelTest test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        SettingsStoreTest test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tree_model_test.moc"
