#include "WineServer.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "FolderNames.h"

namespace tolmark::registry {

#ifdef _WIN32

long runningWineServer(const std::string&) {
    return 0;
}
long runningWineServer(const std::string&, const std::string&, unsigned) {
    return 0;
}

#else

namespace {

// The process holding a write lock on `path`, 0 when none does.
long lockOwner(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return 0;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    long owner = 0;
    if (::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
        owner = lock.l_pid > 0 ? lock.l_pid : 1;
    }
    ::close(fd);
    return owner;
}

// The first line of the prefix's "wineserver" file, which names the server's folder;
// empty when it is not a regular file or holds none. A folder name is short, so no
// more than a page is read.
std::string serverFolderNamed(const std::string& file) {
    const std::string text = headOfRegularFile(toPath(file), 4096).value_or(std::string());
    return text.substr(0, text.find('\n'));
}

} // namespace

long runningWineServer(const std::string& prefix, const std::string& tmpFolder, unsigned uid) {
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return 0;
    }
    char serverName[64];
    std::snprintf(serverName, sizeof serverName, "server-%llx-%llx",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::vector<std::string> folders{tmpFolder + "/.wine-" + std::to_string(uid)};
    const std::string folder = serverFolderNamed(prefix + "/wineserver");
    if (!folder.empty() && folder.find("..") == std::string::npos) {
        folders.push_back(folder.front() == '/' ? folder : tmpFolder + "/" + folder);
    }
    for (const std::string& candidate : folders) {
        if (const long owner = lockOwner(candidate + "/" + serverName + "/lock")) {
            return owner;
        }
    }
    return 0;
}

long runningWineServer(const std::string& prefix) {
    // Wine runs a prefix only as the user who owns it, so an examiner looking at
    // another user's prefix finds that user's server.
    struct stat st {};
    const unsigned uid = ::stat(prefix.c_str(), &st) == 0 ? st.st_uid : ::getuid();
    const char* tmp = std::getenv("TMPDIR");
    long owner = runningWineServer(prefix, "/tmp", uid);
    if (!owner && tmp && *tmp && std::string_view(tmp) != "/tmp") {
        owner = runningWineServer(prefix, tmp, uid);
    }
    return owner;
}

#endif

} // namespace tolmark::registry
