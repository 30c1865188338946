#include "Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <array>
#include <cmath>
#include <numbers>

namespace tolmark::ui {

namespace {

QPixmap blank(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void drawFolder(QPainter& p, const QColor& body, bool open) {
    const QColor edge(128, 96, 0);
    p.setPen(QPen(edge, 1));
    p.setBrush(body.darker(115));
    p.drawPolygon(
        QPolygonF({{1.5, 3.5}, {6.5, 3.5}, {8.5, 5.5}, {14.5, 5.5}, {14.5, 13.5}, {1.5, 13.5}}));
    p.setBrush(body);
    if (open) {
        p.drawPolygon(QPolygonF({{3.5, 7.5}, {15.5, 7.5}, {13.5, 13.5}, {1.5, 13.5}}));
    } else {
        p.drawRect(QRectF(1.5, 6.5, 13, 7));
    }
}

void drawPage(QPainter& p) {
    p.setPen(QPen(QColor(96, 96, 96), 1));
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({{2.5, 0.5}, {10.5, 0.5}, {13.5, 3.5}, {13.5, 15.5}, {2.5, 15.5}}));
}

QPixmap drawTreeImage(int image) {
    QPixmap pixmap = blank(16);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (image) {
    case 1: { // matched key: a folder with a red mark
        drawFolder(p, QColor(255, 214, 64), false);
        p.setPen(QPen(QColor(160, 0, 0), 1));
        p.setBrush(QColor(230, 30, 30));
        p.drawEllipse(QRectF(8.5, 8.5, 6, 6));
        p.setPen(QPen(Qt::white, 1.4));
        p.drawLine(QPointF(10, 11.5), QPointF(11.3, 12.8));
        p.drawLine(QPointF(11.3, 12.8), QPointF(13.3, 10));
        break;
    }
    case 2: // open key
        drawFolder(p, QColor(255, 232, 128), true);
        break;
    case 3: { // root: a stack of three blue blocks
        for (int i = 0; i < 3; ++i) {
            const double y = 1.5 + i * 4.5;
            p.setPen(QPen(QColor(0, 0, 96), 1));
            p.setBrush(QColor(40, 80 + 40 * i, 200));
            p.drawRect(QRectF(1.5, y, 13, 4));
            p.setPen(QPen(QColor(255, 255, 0), 1));
            p.drawPoint(QPointF(12, y + 2));
        }
        break;
    }
    case 4: { // text value: a page with red "ab"
        drawPage(p);
        QFont font;
        font.setPixelSize(8);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(200, 0, 0));
        p.drawText(QRectF(2.5, 4, 11, 10), Qt::AlignCenter, QStringLiteral("ab"));
        break;
    }
    case 5: { // binary value: a page with blue bit cells
        drawPage(p);
        p.setPen(Qt::NoPen);
        const std::array<int, 12> bits = {0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
        for (std::size_t i = 0; i < bits.size(); ++i) {
            p.setBrush(bits[i] ? QColor(0, 60, 200) : QColor(160, 190, 240));
            p.drawRect(QRectF(4 + static_cast<double>(i % 3) * 2.5,
                              4 + static_cast<double>(i / 3) * 2.5, 2, 2));
        }
        break;
    }
    default: // 6, a key on the path to a hit
        drawFolder(p, QColor(255, 214, 64), false);
        break;
    }
    return pixmap;
}

QPixmap drawAnimationFrame(int frame) {
    QPixmap pixmap = blank(32);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The page: a little key tree.
    p.setPen(QPen(QColor(80, 80, 80), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 2.5, 25, 27));
    p.setPen(QPen(QColor(0, 0, 160), 1));
    for (int row = 0; row < 5; ++row) {
        const double y = 7 + row * 5;
        const double indent = 7 + (row % 3) * 4;
        p.drawLine(QPointF(indent - 2, y), QPointF(indent, y));
        p.drawLine(QPointF(indent + 1, y), QPointF(indent + 10, y));
    }
    // The magnifier, one eighth of a turn further each frame.
    const double angle = (frame - 1) * std::numbers::pi / 4;
    const QPointF centre(16 + 7 * std::cos(angle), 16 + 7 * std::sin(angle));
    p.setPen(QPen(QColor(90, 50, 10), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre + QPointF(4.5, 4.5), centre + QPointF(9, 9));
    p.setPen(QPen(QColor(20, 20, 20), 2));
    p.setBrush(QColor(255, 255, 120, 150));
    p.drawEllipse(centre, 6, 6);
    return pixmap;
}

} // namespace

QPixmap treeImage(int image) {
    return drawTreeImage(image);
}

QPixmap animationFrame(int frame) {
    return drawAnimationFrame(frame);
}

QIcon treeIcon(int image) {
    return QIcon(treeImage(image));
}

QIcon deletedTreeIcon(int image) {
    QPixmap pixmap = treeImage(image);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(pixmap.rect(), QColor(255, 255, 255, 110));
    p.setPen(QPen(QColor(200, 0, 0), 2));
    p.drawLine(QPointF(2, 14), QPointF(14, 2));
    return QIcon(pixmap);
}

QIcon animationIcon(int frame) {
    return QIcon(animationFrame(frame));
}

} // namespace tolmark::ui
