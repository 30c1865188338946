#include "Splash.h"

#include <QLabel>
#include <QPalette>

#include "Look.h"
#include "Program.h"

namespace tolmark::ui {

namespace {

QLabel* yellowLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::yellow);
    label->setPalette(palette);
    return label;
}

} // namespace

splash::splash(QWidget* parent) : QFrame(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("splash"));
    setFixedSize(twips(7140), twips(5070));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::blue);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);

    Label1 =
        yellowLabel(QStringLiteral("Ziror edi Vazizozo"), stencilFont(29.25, true, true), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    placeTwips(Label1, 540, 540, 6135, 795);
    lblVersion = yellowLabel(QStringLiteral("vers"), stencilFont(14.25), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    placeTwips(lblVersion, 2580, 1560, 2115, 555);
    fitCaptions(this);
}

void splash::load() {
    lblVersion->setText(QString::fromLatin1(Version));
    if (!isMinimized() && !isMaximized()) {
        centreOnScreen(this);
    }
}

} // namespace tolmark::ui
