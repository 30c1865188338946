#include "WindowsPlatform.h"

#include <QWidget>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace tolmark::ui {

namespace {

UINT iconStyle(QMessageBox::Icon icon) {
    switch (icon) {
    case QMessageBox::Question:
        return MB_ICONQUESTION;
    case QMessageBox::Information:
        return MB_ICONINFORMATION;
    case QMessageBox::Warning:
        return MB_ICONWARNING;
    case QMessageBox::Critical:
        return MB_ICONERROR;
    case QMessageBox::NoIcon:
        break;
    }
    return 0;
}

} // namespace

void showSystemMessageBox(QWidget* parent, const QString& text, const QString& title,
                          QMessageBox::Icon icon) {
    HWND owner = nullptr;
    if (parent && parent->window()->isVisible()) {
        owner = reinterpret_cast<HWND>(parent->window()->winId());
    }
    UINT style = MB_OK | iconStyle(icon);
    if (!owner) {
        style |= MB_TASKMODAL;
    }
    MessageBoxW(owner, reinterpret_cast<const wchar_t*>(text.utf16()),
                reinterpret_cast<const wchar_t*>(title.utf16()), style);
}

void useByteStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

QString systemRegistryEditorPath() {
    wchar_t folder[MAX_PATH + 1];
    const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    return QString::fromWCharArray(folder, static_cast<qsizetype>(length)) +
           QStringLiteral("\\regedit.exe");
}

bool setUserString(const QString& key, const QString& name, const QString& text, std::string* err) {
    const std::wstring path = key.toStdWString();
    HKEY opened = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &opened, nullptr);
    if (status == ERROR_SUCCESS) {
        const std::wstring value = name.toStdWString();
        const std::wstring data = text.toStdWString();
        status = RegSetValueExW(opened, value.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(opened);
    }
    if (status != ERROR_SUCCESS) {
        if (err) {
            *err = "HKEY_CURRENT_USER\\" + key.toStdString() + " " + name.toStdString() +
                   ": error " + std::to_string(status);
        }
        return false;
    }
    return true;
}

bool hasStandardStream(bool error) {
    const HANDLE stream = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    return stream != nullptr && stream != INVALID_HANDLE_VALUE;
}

} // namespace tolmark::ui
