// Open in Registry Editor: which editor the scan window may start for the registry
// searched, and starting it at a key.
//
// An editor runs inside the registry it shows: Wine boots a prefix, starts what its
// registry lists to run and rewrites its files. A registry named as a source may be a
// suspect's, so the editor is offered only for the user's own registry that the
// program chose by itself: the live one on Windows, the Wine prefix of $WINEPREFIX or
// ~/.wine on Linux. There, on the user's request, the editor's own remembered
// position (its LastKey setting) is set to the key, which Wine's regedit and the
// system's regedit open at.
#pragma once

#include <QString>
#include <vector>

#include "registry/Sources.h"

namespace tolmark::ui {

struct RegistryEditorAccess {
    bool live = false;  // this computer's registry (Windows)
    QString winePrefix; // the user's own Wine prefix
    // Why no editor is offered, for the menu item's tooltip.
    QString refusal = QStringLiteral("No registry editor shows this registry.");
    bool offered() const { return live || !winePrefix.isEmpty(); }
};

// The editor for what was opened; `defaults` are the sources opened because none was
// named (registry::defaultSources()), empty when sources were named or dropped.
RegistryEditorAccess registryEditorAccess(const registry::OpenedRegistry& opened,
                                          const std::vector<registry::Source>& defaults);

// What Open in Registry Editor does for `access`, or why it is not offered.
QString registryEditorToolTip(const RegistryEditorAccess& access);

// The one Wine prefix among `sources` (folders holding system.reg); empty otherwise.
QString winePrefixOf(const std::vector<registry::Source>& sources);

// The key under HKEY_CURRENT_USER that holds the editor's LastKey value.
inline constexpr const char* RegeditSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit";

// Starts the editor of `access` at `keyPath` (a full path from its root name), detached:
// the system's regedit.exe by its full path in the Windows folder, or `wine regedit` in
// the prefix. Empty on success, else what went wrong, for the user.
QString startRegistryEditor(const RegistryEditorAccess& access, const QString& keyPath);

} // namespace tolmark::ui
