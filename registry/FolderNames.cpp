#include "FolderNames.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "Text.h"

namespace tolmark::registry {

namespace fs = std::filesystem;

fs::path toPath(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromPath(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::optional<fs::path> findEntry(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    if (fs::exists(dir / toPath(name), ec)) {
        return dir / toPath(name);
    }
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (equalsAsciiNoCase(fromPath(it->path().filename()), name)) {
            return it->path();
        }
    }
    return std::nullopt;
}

std::optional<fs::path> findPath(const fs::path& from,
                                 std::initializer_list<std::string_view> names) {
    fs::path at = from;
    for (std::string_view name : names) {
        const auto next = findEntry(at, name);
        if (!next) {
            return std::nullopt;
        }
        at = *next;
    }
    return at;
}

bool isFileEntry(const std::optional<fs::path>& path) {
    std::error_code ec;
    return path && fs::symlink_status(*path, ec).type() != fs::file_type::not_found &&
           !fs::is_directory(*path, ec);
}

bool isRegularFile(const std::optional<fs::path>& path) {
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

namespace {

std::string kindOfEntry(const fs::file_status& status) {
    switch (status.type()) {
    case fs::file_type::not_found:
        return "a link that leads nowhere";
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::character:
        return "a character device";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "not a regular file";
    }
}

bool isWithin(const fs::path& path, const fs::path& folder) {
    auto at = path.begin();
    for (const fs::path& part : folder) {
        if (part.empty()) {
            continue; // the empty last part of a folder named with a trailing separator
        }
        if (at == path.end() || *at != part) {
            return false;
        }
        ++at;
    }
    return true;
}

} // namespace

bool checkFileOfFolder(const fs::path& folder, const fs::path& file, std::vector<Notice>& said) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    const bool link = fs::is_symlink(fs::symlink_status(file, ec));
    const fs::path target = fs::weakly_canonical(file, ec);
    const fs::path where = ec ? file : target;
    const fs::path inside = fs::weakly_canonical(folder, ec);
    const bool out = !ec && !isWithin(where, inside);
    const std::string name = fromPath(file);
    const std::string leadsTo = fromPath(where);
    if (!fs::is_regular_file(status)) {
        const std::string kind = kindOfEntry(status);
        said.push_back({Notice::Kind::Warning, name,
                        name + ": " + (link ? "a link to " + leadsTo + ", " : std::string()) +
                            (kind == "not a regular file" ? kind : kind + ", not a regular file") +
                            "; left out"});
        return false;
    }
    if (out) {
        said.push_back({Notice::Kind::Warning, name,
                        name + ": a link that leads out of " + fromPath(inside) + ", to " +
                            leadsTo + "; read from there"});
    }
    return true;
}

// The first `size` bytes of `path` when it is a regular file, opened without blocking
// and checked before it is read; nullopt when it is not one or cannot be read.
std::optional<std::string> headOfRegularFile(const fs::path& path, std::size_t size) {
    std::string head(size, '\0');
#ifdef _WIN32
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(size));
    head.resize(static_cast<std::size_t>(in.gcount()));
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do {
            got = ::read(fd, head.data(), size);
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    if (got < 0) {
        return std::nullopt;
    }
    head.resize(static_cast<std::size_t>(got));
#endif
    return head;
}

std::optional<fs::path> configFolder(const fs::path& folder) {
    if (auto config = findPath(folder, {"System32", "config"})) {
        return config;
    }
    return findPath(folder, {"Windows", "System32", "config"});
}

bool isWinePrefix(const fs::path& folder) {
    return isRegularFile(findEntry(folder, "system.reg")) ||
           isRegularFile(findEntry(folder, "user.reg")) ||
           isRegularFile(findEntry(folder, "userdef.reg"));
}

} // namespace tolmark::registry
