// The Windows side of the program's direct contact with the user: message boxes
// are the system's own (MessageBoxW), owned by the window they belong to; what it
// writes to standard output and error are the same bytes as on Linux.
#pragma once

#include <QMessageBox>
#include <QString>
#include <string>

class QWidget;

namespace tolmark::ui {

// A system message box with an OK button, modal to `parent`'s window (to the whole
// program when there is none); returns when the user has closed it.
void showSystemMessageBox(QWidget* parent, const QString& text, const QString& title,
                          QMessageBox::Icon icon);

// Standard output and error without the C library's LF to CR LF, as tolmark-find.exe
// writes them to pipes and files.
void useByteStandardStreams();

// Whether the process has somewhere to write standard output (or error): a program
// started from Explorer or a shortcut has neither.
bool hasStandardStream(bool error);

// The system's registry editor by its full path in the Windows folder, never a bare
// name that the program's own folder or the current folder could answer; empty when
// the folder is not known.
QString systemRegistryEditorPath();
// Writes the string value `name` of the key `key` under HKEY_CURRENT_USER, creating the
// key; false, with the reason in `err`, when it cannot be written.
bool setUserString(const QString& key, const QString& name, const QString& text, std::string* err);

} // namespace tolmark::ui
