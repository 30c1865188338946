// Every caption of every window fits its control in the fonts the system really
// has, whatever the scaling: run at QT_SCALE_FACTOR 1, 1.25, 1.5 and 2 on Linux,
// and under Wine with its own fonts at 96, 120, 144 and 192 dpi. Each caption's
// width and height are measured in the control's font against the room the style
// gives the text; every character must be drawn in that face, not left out or
// greyed; the value view's dump is in a fixed-pitch face.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QtTest>

#include "UiFixture.h"
#include "registry/Platform.h"
#include "support/MemorySettingsStore.h"
#include "ui/Splash.h"
#include "ui/ValueView.h"
#include "ui/frmMain.h"
#include "ui/frmTrawl.h"

using namespace tolmark;
using namespace tolmark::test;

namespace {

// The space the style leaves a control's caption, and the caption's size in the
// control's own font; false for a control that shows no caption.
bool captionRoom(const QWidget& w, const QString& caption, QSize& room, QSize& needed) {
    const QFontMetrics metrics(w.font());
    needed = metrics.size(Qt::TextShowMnemonic, caption);
    if (const auto* box = qobject_cast<const QGroupBox*>(&w)) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = caption;
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect label =
            w.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        room = QSize(w.width() - label.x(), w.height());
        return !caption.isEmpty();
    }
    if (qobject_cast<const QCheckBox*>(&w) || qobject_cast<const QRadioButton*>(&w)) {
        QStyleOptionButton option;
        option.initFrom(&w);
        option.text = caption;
        const QRect text = w.style()->subElementRect(qobject_cast<const QCheckBox*>(&w)
                                                         ? QStyle::SE_CheckBoxContents
                                                         : QStyle::SE_RadioButtonContents,
                                                     &option, &w);
        room = QSize(w.width() - text.x() - 2, w.height()); // less the focus frame
        return !caption.isEmpty();
    }
    if (qobject_cast<const QPushButton*>(&w)) {
        QStyleOptionButton option;
        option.initFrom(&w);
        room = w.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &w).size();
        return !caption.isEmpty();
    }
    if (const auto* label = qobject_cast<const QLabel*>(&w)) {
        room = label->contentsRect().size();
        return !caption.isEmpty() && !label->wordWrap() && label->frameWidth() == 0;
    }
    return false;
}

// The characters of `text` that `font` does not draw with ink darker than mid-grey
// in their own columns, when the text is drawn as a whole.
QString faintCharacters(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    QImage picture(metrics.horizontalAdvance(text) + 8, metrics.height() + 4, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(2, 2 + metrics.ascent()), text);
    }
    QString faint;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isSpace()) {
            continue;
        }
        bool ink = false;
        const int left = 2 + metrics.horizontalAdvance(text.left(i));
        const int right = 2 + metrics.horizontalAdvance(text.left(i + 1));
        for (int y = 0; y < picture.height() && !ink; ++y) {
            for (int x = left; x < right && !ink; ++x) {
                ink = qGray(picture.pixel(x, y)) < 128;
            }
        }
        if (!ink) {
            faint += text[i];
        }
    }
    return faint;
}

QString captionOf(const QWidget& w) {
    if (const auto* box = qobject_cast<const QGroupBox*>(&w)) {
        return box->title();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) {
        return button->text();
    }
    if (const auto* label = qobject_cast<const QLabel*>(&w)) {
        return label->text();
    }
    return {};
}

// What does not fit in `window`, one line each.
QStringList unfitCaptions(const QWidget& window, const QStringList& laterCaptions = {}) {
    QStringList problems;
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        QStringList captions{captionOf(*w)};
        if (w->objectName() == QStringLiteral("cmdCancel")) {
            captions += laterCaptions;
        }
        for (const QString& caption : captions) {
            QSize room;
            QSize needed;
            if (!captionRoom(*w, caption, room, needed)) {
                continue;
            }
            const QFontInfo face(w->font());
            const QString where = QStringLiteral("%1 \"%2\" in %3 %4 pt")
                                      .arg(w->objectName(), caption, face.family())
                                      .arg(face.pointSizeF());
            if (needed.width() > room.width() || needed.height() > room.height()) {
                problems.append(QStringLiteral("%1 needs %2x%3, has %4x%5")
                                    .arg(where)
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(room.width())
                                    .arg(room.height()));
            }
            if (const QString faint = faintCharacters(w->font(), caption); !faint.isEmpty()) {
                problems.append(where + QStringLiteral(" leaves out or greys ") + faint);
            }
            // A design font far smaller than designed is no fit either.
            if (face.pointSizeF() < 5.5) {
                problems.append(where + QStringLiteral(" is too small to read"));
            }
        }
    }
    return problems;
}

} // namespace

class CaptionFitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        qInfo("scale %.2f, logical dpi %.0f, style %s", screen->devicePixelRatio(),
              screen->logicalDotsPerInch(), qPrintable(QApplication::style()->name()));
        ui::setBeepHook([] {});
        ui::setMessageHook([](const ui::MessageRequest&) {});
    }

    void everyCaptionFitsItsControl() {
        auto reg = acmeRegistry();
        settings::MemorySettingsStore store;
        engine::Session session;
        ui::frmMain main(*reg, store, session);
        QVERIFY(main.load(registry::PlatformWin32NT));
        QStringList problems = unfitCaptions(main);
        QVERIFY(main.splashWindow());
        problems += unfitCaptions(*main.splashWindow());

        ui::frmTrawl trawl(*reg, session, QStringLiteral("acme"), acmeOptions(), false, false);
        QVERIFY(trawl.load());
        problems += unfitCaptions(trawl, {QStringLiteral("Find Next")});

        ui::ValueDetails value;
        value.name = "Blob";
        value.type = registry::REG_BINARY;
        value.data = std::string("\x01\x02iiiiWWWW", 10);
        value.reread = true;
        ui::ValueView view(QStringLiteral("HKEY_CURRENT_USER\\Software\\Acme\\Blob"), value);
        problems += unfitCaptions(view);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

        // The dump's columns line up only in a fixed-pitch face.
        const QFont dump = view.findChild<QPlainTextEdit*>(QStringLiteral("valueText"))->font();
        const QFontMetrics metrics(dump);
        QVERIFY2(QFontInfo(dump).fixedPitch(), qPrintable(QFontInfo(dump).family()));
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")),
                 metrics.horizontalAdvance(QStringLiteral("WWWW")));
    }
};

QTEST_MAIN(CaptionFitTest)
#include "caption_fit_test.moc"
