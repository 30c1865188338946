// Program-wide pieces of the desktop program: its title and version, and the
// three things every window does to the user directly (message boxes, the
// system beep, the mouse pointer).
//
// Message boxes and beeps go through replaceable hooks so that tests can drive
// the real windows without a modal box blocking them, and can see exactly what
// the user would have been told.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace tolmark::ui {

inline constexpr const char* DesignedTitle = "Vivorova Zorozav";
inline constexpr const char* Version = "1.0a";

// The title of the program's own message boxes.
QString programTitle();
// The main window's title: designed title, a space, the version.
QString mainWindowTitle();

struct MessageRequest {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString details; // the long part, behind Show Details...; empty: none
};
using MessageHook = std::function<void(const MessageRequest&)>;
// With a hook installed, message boxes are handed to it instead of being shown.
void setMessageHook(MessageHook hook);
// A message box with an OK button; returns when the user has closed it. Long `details`
// (a list of warnings) go into a scrolling box under Show Details..., where they can be
// selected and copied, so the message stays within the screen however many there are.
void showMessageBox(QWidget* parent, const QString& text, const QString& title,
                    QMessageBox::Icon icon = QMessageBox::NoIcon,
                    const QString& details = QString());

using BeepHook = std::function<void()>;
void setBeepHook(BeepHook hook);
void beep();

// The mouse pointer: the hourglass while printing, the arrow otherwise.
void setHourglassCursor();
void setArrowCursor();

// A tooltip that shows `text` as it is written, never as markup: registry text and file
// names may hold tags such as <img src=...>, which rich text would load.
QString plainToolTip(const QString& text);

// QString from the engine's UTF-8 text (a string's odd last byte written as \x{NN}) and
// back.
QString fromUtf8(std::string_view text);
std::string toUtf8(const QString& text);

} // namespace tolmark::ui
