// What a named source is, found by reading it once through one descriptor: a hive
// file, a .reg text, a Wine prefix, a Windows folder or a folder of loose hive files,
// or why it cannot be used.
//
// A pipe, a FIFO or standard input can be read only once, so whatever is not a
// regular file is read whole into memory here and handed on as bytes; a .reg text
// is always handed on as bytes (from a regular file, as a view of it). A regular hive file is
// handed on by name, since hive readers map it. A source that cannot be opened or read is reported
// with the system's reason.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileView.h"
#include "Notice.h"

namespace tolmark::registry {

enum class SourceKind { Hive, Win9xHive, RegText, WinePrefix, WindowsFolder, HiveFolder };

struct SourceProbe {
    std::string name; // the path, or "(standard input)" for "-"
    SourceKind kind = SourceKind::RegText;
    std::string head; // the first bytes of a file, up to ProbeHeadSize
    // The whole file, read through the probe's own descriptor: a .reg text always, a
    // hive when it did not come from a regular file.
    std::optional<std::string> contents;
    // A folder of loose hive files (SYSTEM, SOFTWARE, NTUSER.DAT copied side by side):
    // its hive files, sorted, and its entries left unread for not being regular files
    // or folders. Transaction logs, which start as a hive does, are not among them.
    std::vector<std::string> hiveFiles;
    std::vector<std::string> hiveHeads; // their first bytes, as `head` is of a file
    std::vector<std::string> notRegular;
    // In place of contents, a .reg text in a regular file as a view of the file (mapped
    // through the probe's own descriptor), so that a big export is not held twice.
    std::shared_ptr<FileView> view;
    // The bytes handed on: the contents, or the view's.
    std::string_view bytes() const {
        return view ? std::string_view(reinterpret_cast<const char*>(view->data()), view->size())
               : contents ? std::string_view(*contents)
                          : std::string_view();
    }
};

// Bytes of a file's start that the probe reads: a hive's base block up to its checksum.
inline constexpr std::size_t ProbeHeadSize = 512;

// How a probe opens its file. A source the user named may be a FIFO or a pipe and is
// read as one. A file a folder source holds is opened without blocking and refused
// ("not a regular file") unless it is a regular file or a folder, before any read.
enum class ProbeOpen { Named, FileOfFolder };

// Opens `path` ("-": standard input) once and finds what it is, into `probe`. False
// when the source cannot be used, with "NAME: why" in `err` when given.
bool probeSource(const std::string& path, SourceProbe& probe, std::string* err,
                 ProbeOpen how = ProbeOpen::Named);

// What a file whose first bytes are `head` is; nullopt when none of the file kinds.
// .reg text is recognised by a byte-order mark or by one of the known headers, also
// in UTF-16LE without a byte-order mark.
std::optional<SourceKind> kindOfFile(std::string_view head);

// The name Windows gave a hive, from its base block (UTF-16LE at offset 0x30, often a
// whole path, sometimes cut short at its start): the last path component, empty when
// the block holds none.
std::string hiveFileName(std::string_view head);

} // namespace tolmark::registry
