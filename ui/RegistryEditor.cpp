#include "RegistryEditor.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>

#include "Program.h"
#ifdef _WIN32
#include "ui/win/WindowsPlatform.h"
#endif

namespace tolmark::ui {

namespace {

bool isSample(const registry::OpenedRegistry& opened) {
    return std::find(opened.untimedSources.begin(), opened.untimedSources.end(),
                     "the sample registry") != opened.untimedSources.end();
}

} // namespace

RegistryEditorAccess registryEditorAccess(const registry::OpenedRegistry& opened,
                                          const std::vector<registry::Source>& defaults) {
    RegistryEditorAccess access;
    if (isSample(opened)) {
        access.refusal = QStringLiteral("The bundled sample registry is in no registry editor.");
    } else if (!opened.chosenByDefault) {
        access.refusal =
            QStringLiteral("Not offered for a registry named as a source: its editor would run "
                           "inside it (Wine starts what a prefix's registry lists to run) and "
                           "write to it. Offered for ") +
            (registry::SearchesLiveRegistryByDefault
                 ? QStringLiteral("this computer's registry")
                 : QStringLiteral("your own Wine prefix ($WINEPREFIX or ~/.wine)")) +
            QStringLiteral(", searched when no source is named.");
    } else if (registry::SearchesLiveRegistryByDefault && defaults.empty()) {
        access.live = true;
    } else {
        access.winePrefix = winePrefixOf(defaults);
    }
    return access;
}

QString registryEditorToolTip(const RegistryEditorAccess& access) {
    if (!access.offered()) {
        return access.refusal;
    }
    QString tip = QStringLiteral("Starts the registry editor at this key, setting the key it "
                                 "remembers (LastKey); the key's path goes to the clipboard too.");
    if (access.live) {
        // The system's regedit runs once: starting it again brings the open one forward.
        tip += QStringLiteral(" A registry editor already open stays at the key it shows.");
    }
    return tip;
}

QString winePrefixOf(const std::vector<registry::Source>& sources) {
    QString prefix;
    for (const registry::Source& source : sources) {
        const QString path = fromUtf8(source.path);
        if (!source.mountKey && QFileInfo(path).isDir() &&
            QFileInfo::exists(QDir(path).filePath(QStringLiteral("system.reg")))) {
            if (!prefix.isEmpty()) {
                return {}; // several prefixes: no one editor shows them all
            }
            prefix = QDir(path).absolutePath();
        }
    }
    return prefix;
}

QString startRegistryEditor(const RegistryEditorAccess& access, const QString& keyPath) {
    QProcess editor;
    QString command;
    if (access.live) {
#ifdef _WIN32
        command = systemRegistryEditorPath();
        if (command.isEmpty()) {
            return QStringLiteral("Cannot find the Windows folder, which holds regedit.exe.");
        }
        std::string err;
        if (!setUserString(QString::fromLatin1(RegeditSettingsKey), QStringLiteral("LastKey"),
                           keyPath, &err)) {
            return QStringLiteral("Cannot set the registry editor's last key (") + fromUtf8(err) +
                   QStringLiteral("), so it would not open at the key.");
        }
        editor.setProgram(command);
#else
        return QStringLiteral("This build has no live registry.");
#endif
    } else if (!access.winePrefix.isEmpty()) {
        // The remembered key is set before the editor starts, which reads it once; both
        // run in the prefix, whose wineserver keeps the change. The path is an argument
        // of the shell, never part of its script.
        command = QStringLiteral("wine regedit");
        editor.setProgram(QStringLiteral("/bin/sh"));
        editor.setArguments({QStringLiteral("-c"),
                             QStringLiteral("wine reg add 'HKEY_CURRENT_USER\\%1' /v LastKey "
                                            "/t REG_SZ /d \"$1\" /f; exec wine regedit")
                                 .arg(QString::fromLatin1(RegeditSettingsKey)),
                             QStringLiteral("sh"), keyPath});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPREFIX"), access.winePrefix);
        editor.setProcessEnvironment(environment);
    } else {
        return access.refusal;
    }
    editor.setStandardOutputFile(QProcess::nullDevice());
    editor.setStandardErrorFile(QProcess::nullDevice());
    if (!editor.startDetached()) {
        return QStringLiteral("Cannot start the registry editor (") + command +
               QStringLiteral("): ") + editor.errorString();
    }
    return {};
}

} // namespace tolmark::ui
