// Getting the hits out of the scan window: the list as text for the clipboard,
// and files in the formats tolmark-find writes (a text list, CSV, JSON lines and
// regedit files), made by the same printers so both programs agree byte for byte.
#pragma once

#include <QMimeData>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/HitTree.h"

class QWidget;

namespace tolmark::ui {

enum class HitFormat { Text, Csv, JsonLines, Reg };

// The file dialog's filters, one per format in the order of HitFormat.
QStringList hitFormatFilters();
// The suffix a format's files get: "txt", "csv", "jsonl", "reg".
QString hitFormatSuffix(HitFormat format);
// The format a file's suffix names (.txt, .csv, .json/.jsonl, .reg, in any case).
std::optional<HitFormat> hitFormatOfSuffix(const QString& file);

// What the save dialog's answer asks for: a known suffix the user typed chooses the
// format; any other name gets the chosen filter's suffix added (a filter that is not
// one of hitFormatFilters() counts as the text list).
struct HitSaveChoice {
    QString file;
    HitFormat format = HitFormat::Text;
};
HitSaveChoice hitSaveChoice(const QString& filter, const QString& file);
// Asks for a file and a format in the save dialog (object name saveHitsDialog), which
// starts in the folder saved into last in this run, else the user's documents; a
// file of a name the suffix added makes is replaced only once confirmed. Nothing
// when the user cancels.
std::optional<HitSaveChoice> askWhereToSave(QWidget* parent, const QString& title);

// Every node's full path, one a line, escaped as PRINT and Save hits as text write them.
QString hitsAsText(const engine::HitTree& tree);
// The same text for the clipboard, as UTF-8 when the registry's texts are (one copy,
// made to its exact size), else as text.
QMimeData* hitsForClipboard(const engine::HitTree& tree);

// A value's data itself, for the clipboard, as the JSON lines' `value` decodes it: a
// string without quotes, a number for DWORD and QWORD, one line per string of a
// REG_MULTI_SZ, every byte of any other data in hexadecimal.
QString valueDataText(std::uint32_t type, std::string_view data);

// Writes the whole tree to `file` in `format`, replacing the file only once all of it
// was written; a text list gets the platform's line ends (CR LF on Windows). Empty on
// success, else a message naming the file and the problem. What the format had to
// leave out (names a regedit file cannot carry) is added to `warnings`, one line each.
QString saveHits(const engine::HitTree& tree, const QString& file, HitFormat format,
                 QStringList* warnings = nullptr);
// The same for the given nodes alone, in the given order.
QString saveHitNodes(const engine::HitTree& tree, const std::vector<std::uint32_t>& nodes,
                     const QString& file, HitFormat format, QStringList* warnings = nullptr);
// Tells the user how a save into `file` went: the problem when it failed, else what the
// file left out (`warnings`), else nothing.
void tellSaveOutcome(QWidget* parent, const QString& file, const QString& problem,
                     const QStringList& warnings);

} // namespace tolmark::ui
