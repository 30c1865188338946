#include "SourceProbe.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "FolderNames.h"
#include "HiveRecords.h"
#include "Text.h"

namespace tolmark::registry {

namespace fs = std::filesystem;

namespace {

constexpr const char* StandardInputLabel = "(standard input)";

bool startsWithHeader(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                             text.front() == '\n')) {
        text.remove_prefix(1);
    }
    for (std::string_view header : {"Windows Registry Editor", "REGEDIT", "WINE REGISTRY"}) {
        if (text.starts_with(header)) {
            return true;
        }
    }
    return false;
}

// False, with "NAME: why" in `err` when given.
bool failed(const SourceProbe& probe, const std::string& why, std::string* err) {
    return failure(err, probe.name + ": " + why);
}

// A hive file as Windows keeps it, not one of its transaction logs: those start with
// a copy of the base block too, with another file type (offset 0x1C, 0 for a hive).
bool isPrimaryHive(std::string_view head) {
    constexpr std::size_t FileTypeOffset = 0x1C;
    return head.starts_with("regf") && head.size() >= FileTypeOffset + 4 &&
           head.substr(FileTypeOffset, 4) == std::string_view("\0\0\0\0", 4);
}

// The hive files a folder holds side by side, and the entries that are neither
// regular files nor folders. Subfolders are not looked into.
void findLooseHives(SourceProbe& probe, const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> hives; // file, head
    std::vector<std::string> notRegular;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        const fs::file_status status = it->status(typeError);
        if (fs::is_directory(status)) {
            continue;
        }
        if (!fs::is_regular_file(status)) {
            notRegular.push_back(fromPath(it->path()));
            continue;
        }
        if (auto head = headOfRegularFile(it->path(), ProbeHeadSize);
            head && isPrimaryHive(*head)) {
            hives.emplace_back(fromPath(it->path()), std::move(*head));
        }
    }
    if (!hives.empty()) {
        std::sort(hives.begin(), hives.end());
        for (auto& [file, head] : hives) {
            probe.hiveFiles.push_back(std::move(file));
            probe.hiveHeads.push_back(std::move(head));
        }
        std::sort(notRegular.begin(), notRegular.end());
        probe.notRegular = std::move(notRegular);
    }
}

// A folder is a Wine prefix or a Windows folder (or the disk holding one), or a folder
// of loose hive files.
bool probeFolder(SourceProbe& probe, const std::string& path, std::string* err) {
    const fs::path folder = toPath(path);
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) {
        return failed(probe, "cannot read the folder: " + ec.message(), err);
    }
#ifndef _WIN32
    // Listing needs read permission; reaching the files inside needs search permission.
    if (::access(path.c_str(), X_OK) != 0) {
        return failed(probe, std::string("cannot read the folder: ") + std::strerror(errno), err);
    }
#endif
    if (isWinePrefix(folder)) {
        probe.kind = SourceKind::WinePrefix;
    } else if (configFolder(folder)) {
        probe.kind = SourceKind::WindowsFolder;
    } else if (findLooseHives(probe, folder); !probe.hiveFiles.empty()) {
        probe.kind = SourceKind::HiveFolder;
    } else {
        return failed(probe,
                      "neither a Wine prefix (no system.reg, user.reg or userdef.reg) nor a "
                      "Windows folder (no System32/config) nor a folder of hive files",
                      err);
    }
    return true;
}

// Sets the kind from the head; a file of no known kind is refused.
bool recognise(SourceProbe& probe, std::string* err) {
    if (const auto kind = kindOfFile(probe.head)) {
        probe.kind = *kind;
        return true;
    }
    return failed(probe,
                  std::string("neither a registry hive nor a .reg file") +
                      (probe.head.empty() ? " (the file is empty)" : ""),
                  err);
}

bool keepsContents(const SourceProbe& probe, bool regularFile) {
    return probe.kind == SourceKind::RegText || !regularFile;
}

// How much of a stream to keep (0: all of it). A hive holds no more than its header
// and the hive bins its header states, so a stream that goes on past them (or a
// header whose checksum already refuses it) is not read further.
std::size_t contentLimit(const SourceProbe& probe) {
    const records::BaseBlock base(probe.head);
    if (probe.kind != SourceKind::Hive || !base.present()) {
        return 0;
    }
    return base.checksumValid() ? records::BaseBlockSize + std::size_t{base.hiveBinsSize()}
                                : records::BaseBlockSize;
}

// What to say when the bytes to keep do not fit in memory.
constexpr const char* NoMemory = "cannot read: not enough memory to hold it";

#ifndef _WIN32

// Reads up to `limit` bytes (all when limit is 0) into `out`; errno value or 0.
int readInto(int fd, std::string& out, std::size_t limit) {
    char buffer[1 << 16];
    while (limit == 0 || out.size() < limit) {
        const std::size_t want =
            limit == 0 ? sizeof buffer : std::min(sizeof buffer, limit - out.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return 0;
}

bool probeDescriptor(SourceProbe& probe, const std::string& path, int fd, ProbeOpen how,
                     std::string* err) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return failed(probe, std::string("cannot open: ") + std::strerror(errno), err);
    }
    if (S_ISDIR(st.st_mode)) {
        return path == "-" ? failed(probe, "a folder, not a file", err)
                           : probeFolder(probe, path, err);
    }
    if (how == ProbeOpen::FileOfFolder && !S_ISREG(st.st_mode)) {
        return failed(probe, "not a regular file", err);
    }
    // Standard input has no name to open again, even when it is a regular file.
    const bool regular = S_ISREG(st.st_mode) && path != "-";
    if (const int error = readInto(fd, probe.head, ProbeHeadSize)) {
        return failed(probe, std::string("cannot read: ") + std::strerror(error), err);
    }
    if (!recognise(probe, err)) {
        return false;
    }
    if (regular && probe.kind == SourceKind::RegText) {
        auto view = std::make_shared<FileView>();
        if (::lseek(fd, 0, SEEK_SET) == 0 && view->openDescriptor(fd, nullptr) &&
            view->size() >= probe.head.size()) {
            probe.view = std::move(view);
            return true;
        }
        if (::lseek(fd, static_cast<off_t>(probe.head.size()), SEEK_SET) < 0) {
            return failed(probe, std::string("cannot read: ") + std::strerror(errno), err);
        }
    }
    if (keepsContents(probe, regular)) {
        std::string contents = probe.head;
        // The size is only a hint (a sparse file may claim terabytes), so it is trusted
        // no further than an ordinary large export.
        if (regular && st.st_size > 0 && st.st_size < (off_t{1} << 30)) {
            contents.reserve(static_cast<std::size_t>(st.st_size));
        }
        try {
            if (const int error = readInto(fd, contents, contentLimit(probe))) {
                return failed(probe, std::string("cannot read: ") + std::strerror(error), err);
            }
        } catch (const std::bad_alloc&) {
            return failed(probe, NoMemory, err);
        }
        probe.contents = std::move(contents);
    }
    return true;
}

#endif

} // namespace

std::optional<SourceKind> kindOfFile(std::string_view head) {
    if (head.starts_with("regf")) {
        return SourceKind::Hive;
    }
    if (head.starts_with("CREG")) {
        return SourceKind::Win9xHive;
    }
    if (head.starts_with("\xEF\xBB\xBF") || head.starts_with("\xFF\xFE")) {
        return SourceKind::RegText;
    }
    if (head.size() >= 2 && head[0] != '\0' && head[1] == '\0') {
        // UTF-16LE that lost its byte-order mark.
        if (startsWithHeader(utf16leToUtf8(head))) {
            return SourceKind::RegText;
        }
        return std::nullopt;
    }
    if (startsWithHeader(head)) {
        return SourceKind::RegText;
    }
    return std::nullopt;
}

std::string hiveFileName(std::string_view head) {
    constexpr std::size_t NameOffset = 0x30;
    constexpr std::size_t NameSize = 64;
    if (!head.starts_with("regf") || head.size() < NameOffset + NameSize) {
        return {};
    }
    std::string_view units = head.substr(NameOffset, NameSize);
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        if (units[i] == '\0' && units[i + 1] == '\0') {
            units = units.substr(0, i);
            break;
        }
    }
    const std::string name = utf16leToUtf8(units);
    const std::size_t separator = name.find_last_of("\\/");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

#ifndef _WIN32

bool probeSource(const std::string& path, SourceProbe& probe, std::string* err, ProbeOpen how) {
    probe = {};
    if (path == "-") {
        probe.name = StandardInputLabel;
        return probeDescriptor(probe, path, STDIN_FILENO, how, err);
    }
    probe.name = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY |
                                            (how == ProbeOpen::FileOfFolder ? O_NONBLOCK : 0));
    if (fd < 0) {
        const int error = errno;
        return failed(probe,
                      error == ENOENT ? std::string("no such file or folder")
                                      : std::string("cannot open: ") + std::strerror(error),
                      err);
    }
    const bool probed = probeDescriptor(probe, path, fd, how, err);
    ::close(fd);
    return probed;
}

#else

bool probeSource(const std::string& path, SourceProbe& probe, std::string* err, ProbeOpen how) {
    probe = {};
    std::FILE* file = nullptr;
    bool regular = true;
    if (path == "-") {
        probe.name = StandardInputLabel;
        _setmode(_fileno(stdin), _O_BINARY);
        file = stdin;
        regular = false;
    } else {
        probe.name = path;
        std::error_code ec;
        const fs::file_status status = fs::status(toPath(path), ec);
        if (ec || !fs::exists(status)) {
            return failed(probe, "no such file or folder", err);
        }
        if (fs::is_directory(status)) {
            return probeFolder(probe, path, err);
        }
        if (how == ProbeOpen::FileOfFolder && !fs::is_regular_file(status)) {
            return failed(probe, "not a regular file", err);
        }
        file = _wfopen(toPath(path).wstring().c_str(), L"rb");
        if (!file) {
            return failed(probe, std::string("cannot open: ") + std::strerror(errno), err);
        }
    }
    auto readSome = [file](std::string& out, std::size_t limit) {
        char buffer[1 << 16];
        while (limit == 0 || out.size() < limit) {
            const std::size_t want =
                limit == 0 ? sizeof buffer : std::min(sizeof buffer, limit - out.size());
            const std::size_t got = std::fread(buffer, 1, want, file);
            out.append(buffer, got);
            if (got < want) {
                break;
            }
        }
        return std::ferror(file) == 0;
    };
    bool ok = readSome(probe.head, ProbeHeadSize);
    const bool known = ok && recognise(probe, err);
    bool outOfMemory = false;
    if (known && keepsContents(probe, regular)) {
        std::string contents = probe.head;
        try {
            ok = readSome(contents, contentLimit(probe));
        } catch (const std::bad_alloc&) {
            ok = false;
            outOfMemory = true;
        }
        probe.contents = std::move(contents);
    }
    if (!ok) {
        failed(probe,
               outOfMemory ? std::string(NoMemory)
                           : std::string("cannot read: ") + std::strerror(errno),
               err);
    }
    if (file != stdin) {
        std::fclose(file);
    }
    return ok && known;
}

#endif

} // namespace tolmark::registry
