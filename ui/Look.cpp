#include "Look.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tolmark::ui {

namespace {

// The room a control has for its caption, and what the caption needs in a font.
struct CaptionFit {
    QSize room;
    QSize needed;
};
// False for a control without a caption of this kind.
bool measureCaption(const QWidget& control, const QFont& font, const QString& caption,
                    CaptionFit& fit);

QFont designFont(const QStringList& families, qreal pointSize, bool bold, bool italic,
                 QFont::StyleHint hint) {
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(hint);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// Each kind's design face first, then faces of the same kind that Windows, Wine's own
// fonts and free font packages have.
const QStringList FixedFaces = {"Fixedsys",         "Consolas",        "Courier New",
                                "DejaVu Sans Mono", "Liberation Mono", "Courier"};
const QStringList SansFaces = {"MS Sans Serif", "Microsoft Sans Serif", "Tahoma",     "Segoe UI",
                               "Arial",         "Liberation Sans",      "DejaVu Sans"};
const QStringList SerifFaces = {"MS Serif", "Times New Roman", "Liberation Serif", "DejaVu Serif"};

// `first`, then the rest of `faces` in their order.
QStringList withFirst(const QString& first, const QStringList& faces) {
    QStringList list{first};
    for (const QString& face : faces) {
        if (!list.contains(face)) {
            list.append(face);
        }
    }
    return list;
}

// Whether `font` really draws every character of `text` where the text stands: some
// faces hold an empty glyph, or one their rasterizer leaves blank or faint at small
// sizes (Wine's own MS Sans Serif does so for the capital I, so "HKEY_LOCAL_MACHINE"
// would lose a letter). The text is drawn once and each character's column must hold
// ink darker than mid-grey.
bool drawsText(const QFont& font, const QString& text) {
    static QHash<QString, bool> drawn; // per face, style, size and text
    const QString key = font.key() + QLatin1Char('/') + text;
    const auto known = drawn.constFind(key);
    if (known != drawn.constEnd()) {
        return *known;
    }
    const QFontMetrics metrics(font);
    constexpr int Margin = 2;
    QImage picture(metrics.horizontalAdvance(text) + 2 * metrics.height() + 2 * Margin,
                   metrics.height() + 2 * Margin, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(Margin, Margin + metrics.ascent()), text);
    }
    const auto inkBetween = [&picture](int from, int to) {
        for (int y = 0; y < picture.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = std::max(0, from); x < std::min(to, picture.width()); ++x) {
                if (qGray(line[x]) < 128) {
                    return true;
                }
            }
        }
        return false;
    };
    bool all = true;
    for (qsizetype i = 0; i < text.size() && all; ++i) {
        const QChar c = text[i];
        if (c.isSpace() || c.isLowSurrogate() || !c.isPrint()) {
            continue;
        }
        const qsizetype length = c.isHighSurrogate() ? 2 : 1;
        const int left = Margin + metrics.horizontalAdvance(text.left(i));
        const int right = Margin + metrics.horizontalAdvance(text.left(i + length));
        all = metrics.inFontUcs4(text.mid(i, length).toUcs4().value(0)) && inkBetween(left, right);
    }
    drawn.insert(key, all);
    return all;
}

// Whether the system has `family` as a face that scales to any size and draws every
// character of `text` in `like`'s style and size.
bool coversText(const QString& family, const QFont& like, const QString& text) {
    if (!QFontDatabase::hasFamily(family) || !QFontDatabase::isSmoothlyScalable(family)) {
        return false;
    }
    QFont font = like;
    font.setFamilies({family});
    return drawsText(font, text);
}

QString captionOf(const QWidget& control) {
    if (const auto* box = qobject_cast<const QGroupBox*>(&control)) {
        return box->title();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
        return button->text();
    }
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        return label->wordWrap() || label->property("liveDisplay").toBool() ? QString()
                                                                            : label->text();
    }
    return {};
}

bool fitsControl(const QWidget& control, const QFont& font, const QStringList& captions) {
    for (const QString& caption : captions) {
        CaptionFit fit;
        if (measureCaption(control, font, caption, fit) &&
            (fit.needed.width() > fit.room.width() || fit.needed.height() > fit.room.height())) {
            return false;
        }
    }
    return true;
}

// Text that every face of a window must draw, captions or not: registry paths.
const QString BasicText =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 \\");

// `font` with the first of its families that covers `text` leading; unchanged when
// none does.
QFont withCoveringFace(const QFont& font, const QString& text) {
    QStringList families = font.families();
    if (families.isEmpty()) {
        families = {font.family()};
    }
    const auto covering = std::find_if(families.begin(), families.end(),
                                       [&](const QString& f) { return coversText(f, font, text); });
    if (covering == families.end()) {
        return font;
    }
    QFont chosen = font;
    chosen.setFamilies(withFirst(*covering, families));
    return chosen;
}

// The font of `control` or, when it has none of its own, of its nearest ancestor that
// has, whole: an inherited font may keep only its first family.
QFont fontOwnedBy(const QWidget& control) {
    const QWidget* from = &control;
    while (!from->testAttribute(Qt::WA_SetFont) && !from->isWindow()) {
        from = from->parentWidget();
    }
    return from->font();
}

void fitCaption(QWidget* control) {
    QStringList captions{captionOf(*control)};
    if (captions.first().isEmpty()) {
        // A tree, a list or an edit field: a face that draws paths, at its own size.
        control->setFont(withCoveringFace(fontOwnedBy(*control), BasicText));
        return;
    }
    captions.append(control->property("otherCaptions").toStringList());
    const QString text = captions.join(QLatin1Char(' '));
    const QFont designed = fontOwnedBy(*control);
    QStringList families = designed.families();
    if (families.isEmpty()) {
        families = {designed.family()};
    }
    // Of the faces the system has, the one that fits at the largest size, down in quarter
    // points to two thirds of the design size, and still draws every character there;
    // the first in the design's order among equals.
    const qreal designSize = designed.pointSizeF() > 0 ? designed.pointSizeF() : 8.25;
    const qreal smallest = designSize * 2 / 3;
    QFont best;
    qreal bestSize = 0;
    for (const QString& family : families) {
        if (!QFontDatabase::hasFamily(family) || !QFontDatabase::isSmoothlyScalable(family)) {
            continue;
        }
        QFont font = designed;
        font.setFamilies(withFirst(family, families));
        qreal size = designSize;
        font.setPointSizeF(size);
        while (size - 0.25 >= smallest && !fitsControl(*control, font, captions)) {
            size -= 0.25;
            font.setPointSizeF(size);
        }
        if (size > bestSize && fitsControl(*control, font, captions) &&
            coversText(family, font, text + QLatin1Char(' ') + BasicText)) {
            best = font;
            bestSize = size;
        }
        if (bestSize == designSize) {
            break;
        }
    }
    QFont font = best;
    if (bestSize == 0) {
        // No face fits and draws it all: the first that draws it, as small as allowed.
        font = withCoveringFace(designed, text + QLatin1Char(' ') + BasicText);
        font.setPointSizeF(designSize);
        for (qreal size = designSize;
             size - 0.25 >= smallest && !fitsControl(*control, font, captions);) {
            size -= 0.25;
            font.setPointSizeF(size);
        }
    }
    control->setFont(font);
}

bool measureCaption(const QWidget& control, const QFont& font, const QString& caption,
                    CaptionFit& fit) {
    const QFontMetrics metrics(font);
    const QSize text = metrics.size(Qt::TextShowMnemonic, caption);
    const QStyle* style = control.style();
    if (const auto* box = qobject_cast<const QGroupBox*>(&control)) {
        // The title sits in the frame's top edge, indented as the style draws it.
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.fontMetrics = metrics;
        option.text = caption;
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label =
            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        fit.room = box->size();
        fit.needed = QSize(label.x() + text.width(), text.height());
        return true;
    }
    if (qobject_cast<const QCheckBox*>(&control) || qobject_cast<const QRadioButton*>(&control)) {
        const bool check = qobject_cast<const QCheckBox*>(&control) != nullptr;
        QStyleOptionButton option;
        option.initFrom(&control);
        option.fontMetrics = metrics;
        option.text = caption;
        const QRect contents = style->subElementRect(check ? QStyle::SE_CheckBoxContents
                                                           : QStyle::SE_RadioButtonContents,
                                                     &option, &control);
        // The focus frame around the caption takes a pixel on either side.
        fit.room = QSize(control.width() - contents.x(), control.height());
        fit.needed = QSize(text.width() + 2, text.height());
        return true;
    }
    if (qobject_cast<const QPushButton*>(&control)) {
        QStyleOptionButton option;
        option.initFrom(&control);
        option.fontMetrics = metrics;
        option.text = caption;
        fit.room = style->subElementRect(QStyle::SE_PushButtonContents, &option, &control).size();
        fit.needed = text;
        return true;
    }
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        fit.room = label->contentsRect().size() - QSize(2 * label->margin(), 2 * label->margin());
        fit.needed = text;
        return true;
    }
    return false;
}

} // namespace

int twips(int value) {
    return static_cast<int>(std::lround(value / 15.0));
}

void placeTwips(QWidget* widget, int x, int y, int width, int height) {
    widget->setGeometry(twips(x), twips(y), twips(width), twips(height));
}

QFont fixedsysFont(qreal pointSize) {
    return designFont(FixedFaces, pointSize, false, false, QFont::TypeWriter);
}

QFont sansFont(qreal pointSize, bool bold, bool italic) {
    return designFont(SansFaces, pointSize, bold, italic, QFont::SansSerif);
}

QFont serifFont(qreal pointSize, bool bold) {
    return designFont(SerifFaces, pointSize, bold, false, QFont::Serif);
}

QFont timesFont(qreal pointSize, bool bold) {
    return designFont(withFirst(QStringLiteral("Times New Roman"), SerifFaces), pointSize, bold,
                      false, QFont::Serif);
}

QFont stencilFont(qreal pointSize, bool bold, bool underline) {
    QFont font = designFont(
        withFirst(QStringLiteral("Stencil"), {"DejaVu Sans Condensed", "Liberation Sans Narrow",
                                              "Arial Narrow", "Tahoma", "Arial", "DejaVu Sans"}),
        pointSize, bold, false, QFont::Decorative);
    font.setUnderline(underline);
    return font;
}

QFont defaultFont() {
    return sansFont(8.25);
}

QFont fixedPitchFont(qreal pointSize) {
    // Fixedsys is a screen face of one size; a dump wants one that scales.
    for (const QString& family : FixedFaces.mid(1)) {
        QFont font = designFont({family}, pointSize, false, false, QFont::TypeWriter);
        if (QFontDatabase::hasFamily(family) && QFontInfo(font).fixedPitch()) {
            return font;
        }
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    return font;
}

void fitCaptions(QWidget* window) {
    fitCaption(window);
    for (QWidget* control : window->findChildren<QWidget*>()) {
        fitCaption(control);
    }
}

void makeLiveDisplay(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::yellow);
    palette.setColor(QPalette::Window, Qt::black);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
    label->setProperty("liveDisplay", true);
}

void makeBlueCaption(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(palette);
}

QString compactBoxesStyle() {
    return QStringLiteral("QCheckBox, QRadioButton { spacing: 3px; }");
}

Qt::WindowFlags fixedFormFlags() {
    return Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
           Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
           Qt::WindowCloseButtonHint;
}

void centreOnScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect area = screen->geometry();
    window->move(area.x() + (area.width() - window->width()) / 2,
                 area.y() + (area.height() - window->height()) / 2);
}

} // namespace tolmark::ui
