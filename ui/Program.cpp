#include "Program.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTextDocument>
#include <utility>

#include "output/Escape.h"

#ifdef _WIN32
#include "ui/win/WindowsPlatform.h"
#endif

namespace tolmark::ui {

namespace {

MessageHook& messageHook() {
    static MessageHook hook;
    return hook;
}

BeepHook& beepHook() {
    static BeepHook hook;
    return hook;
}

} // namespace

QString programTitle() {
    return QString::fromLatin1(DesignedTitle);
}

QString mainWindowTitle() {
    return QString::fromLatin1(DesignedTitle) + QLatin1Char(' ') + QString::fromLatin1(Version);
}

void setMessageHook(MessageHook hook) {
    messageHook() = std::move(hook);
}

void showMessageBox(QWidget* parent, const QString& text, const QString& title,
                    QMessageBox::Icon icon, const QString& details) {
    if (messageHook()) {
        messageHook()(MessageRequest{text, title, icon, details});
        return;
    }
#ifdef _WIN32
    // The system's box cannot scroll; details need Qt's.
    if (details.isEmpty()) {
        showSystemMessageBox(parent, text, title, icon);
        return;
    }
#endif
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(details);
    box.exec();
}

void setBeepHook(BeepHook hook) {
    beepHook() = std::move(hook);
}

void beep() {
    if (beepHook()) {
        beepHook()();
        return;
    }
    QApplication::beep();
}

void setHourglassCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void setArrowCursor() {
    while (QGuiApplication::overrideCursor()) {
        QGuiApplication::restoreOverrideCursor();
    }
}

QString plainToolTip(const QString& text) {
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

QString fromUtf8(std::string_view text) {
    if (text.find('\xF4') != std::string_view::npos) {
        // A string's odd last byte would show as no character: shown as \x{NN}.
        const std::string shown = output::showOddBytes(text);
        return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

} // namespace tolmark::ui
