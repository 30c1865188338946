#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "registry/WineServer.h"
#include "support/TestFolder.h"

namespace tolmark::registry {
namespace {

namespace fs = std::filesystem;

// A stand-in for a wineserver: a child process holding the write lock on `lock`
// until the test lets it go.
class LockHolder {
public:
    explicit LockHolder(const fs::path& lock) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
            struct flock hold {};
            hold.l_type = F_WRLCK;
            hold.l_whence = SEEK_SET;
            hold.l_len = 1;
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &hold) == 0 ? 'y' : 'n';
            [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
            char any;
            n = ::read(release[0], &any, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char ok = 'n';
        m_locked = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { stop(); }
    void stop() {
        if (m_pid > 0) {
            ::close(m_release);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    bool locked() const { return m_locked; }
    long pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_locked = false;
};

TEST(WineServer, ALockedServerFolderOfThePrefixIsARunningServer) {
    const tolmark::testing::TestFolder folder("tolmark-wineserver");
    const fs::path& dir = folder.path();
    const fs::path prefix = dir / "prefix";
    const fs::path other = dir / "other";
    fs::create_directories(prefix);
    fs::create_directories(other);
    struct stat st {};
    ASSERT_EQ(::stat(prefix.c_str(), &st), 0);
    char name[64];
    std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const std::string tmp = (dir / "tmp").string();

    // Where Wine keeps it by default: TMP/.wine-UID/server-DEV-INODE.
    const fs::path server = fs::path(tmp) / ".wine-1234" / name;
    fs::create_directories(server);
    EXPECT_EQ(runningWineServer(prefix.string(), tmp, 1234), 0) << "no lock file yet";
    {
        LockHolder holder(server / "lock");
        ASSERT_TRUE(holder.locked());
        EXPECT_EQ(runningWineServer(prefix.string(), tmp, 1234), holder.pid());
        EXPECT_EQ(runningWineServer(prefix.string(), tmp, 99), 0) << "another user's";
        EXPECT_EQ(runningWineServer(other.string(), tmp, 1234), 0) << "another prefix's";
        holder.stop();
        EXPECT_EQ(runningWineServer(prefix.string(), tmp, 1234), 0) << "the server has ended";
    }

    // Where the prefix's own "wineserver" file names the folder.
    const fs::path named = fs::path(tmp) / "wine-Ab12Cd" / name;
    fs::create_directories(named);
    std::ofstream(prefix / "wineserver") << "wine-Ab12Cd";
    LockHolder holder(named / "lock");
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(runningWineServer(prefix.string(), tmp, 1234), holder.pid());
    holder.stop();
    EXPECT_EQ(runningWineServer(prefix.string(), tmp, 1234), 0);
}

} // namespace
} // namespace tolmark::registry
