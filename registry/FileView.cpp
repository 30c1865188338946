#include "FileView.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

#include "Text.h"
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tolmark::registry {

namespace {

#ifdef _WIN32
int openForReading(const std::string& path) {
    const std::u16string wide = utf8ToUtf16(path);
    return _wopen(reinterpret_cast<const wchar_t*>(wide.c_str()), _O_RDONLY | _O_BINARY);
}
using StatBuffer = struct _stat64;
int statOf(int fd, StatBuffer& st) {
    return _fstat64(fd, &st);
}
int readSome(int fd, std::uint8_t* into, std::size_t want) {
    return _read(fd, into, static_cast<unsigned>(want));
}
int closeFile(int fd) {
    return _close(fd);
}
#else
// Without blocking: opening a FIFO waits for a writer, and nothing but a regular file
// is read after the check that follows the open.
int openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}
using StatBuffer = struct stat;
int statOf(int fd, StatBuffer& st) {
    return ::fstat(fd, &st);
}
ssize_t readSome(int fd, std::uint8_t* into, std::size_t want) {
    return ::read(fd, into, want);
}
int closeFile(int fd) {
    return ::close(fd);
}

// The mappings a SIGBUS may hit. A slot belongs to a view while `taken`; the handler
// looks only at slots whose `begin` is not 0.
struct Guard {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> changed{false};
    std::atomic<bool> writable{false}; // zero pages put in stay writable
};
constexpr int GuardSlots = 256;
Guard g_guards[GuardSlots];
std::uintptr_t g_pageSize = 4096;
struct sigaction g_previous {};
std::once_flag g_installed;

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Guard& guard : g_guards) {
        const std::uintptr_t begin = guard.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = guard.end.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end) {
            continue;
        }
        // Zero pages from the faulting page to the end of the view: the read that
        // faulted is repeated on them, and no page after it faults again.
        const std::uintptr_t page = address & ~(g_pageSize - 1);
        const int protection =
            guard.writable.load(std::memory_order_acquire) ? PROT_READ | PROT_WRITE : PROT_READ;
        void* zeros = mmap(reinterpret_cast<void*>(page), end - page, protection,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            guard.changed.store(true, std::memory_order_release);
            return;
        }
    }
    // Not a view's fault: whatever handled it before.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default action: the faulting instruction runs again and ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

void installGuard() {
    g_pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
}

int claimGuard(std::uintptr_t begin, std::uintptr_t end, bool writable) {
    for (int i = 0; i < GuardSlots; ++i) {
        Guard& guard = g_guards[i];
        bool expected = false;
        // Taken first, so two views opened at once never share a slot; `end` before
        // `begin`, so a handler never sees a slot's begin without its end.
        if (guard.taken.compare_exchange_strong(expected, true)) {
            guard.changed.store(false);
            guard.writable.store(writable, std::memory_order_release);
            guard.end.store(end, std::memory_order_release);
            guard.begin.store(begin, std::memory_order_release);
            return i;
        }
    }
    return -1;
}
#endif

} // namespace

FileView::~FileView() {
#ifdef _WIN32
    if (m_mapping) {
        UnmapViewOfFile(m_data);
        CloseHandle(m_mapping);
    }
#else
    if (m_guard >= 0) {
        g_guards[m_guard].begin.store(0, std::memory_order_release);
        munmap(const_cast<std::uint8_t*>(m_data), m_mappedSize);
        g_guards[m_guard].taken.store(false, std::memory_order_release);
    }
#endif
}

bool FileView::changed() const {
#ifdef _WIN32
    return m_shortRead;
#else
    return m_shortRead ||
           (m_guard >= 0 && g_guards[m_guard].changed.load(std::memory_order_acquire));
#endif
}

bool FileView::open(const std::string& path, std::string* err, Access access) {
    const int fd = openForReading(path);
    if (fd < 0) {
        if (err) {
            *err = std::string("cannot open: ") + std::strerror(errno);
        }
        return false;
    }
    const bool mapped = openDescriptor(fd, err, access);
    closeFile(fd);
    return mapped;
}

bool FileView::openDescriptor(int fd, std::string* err, Access access) {
    std::string why = map(fd, access);
    const bool mapped = why.empty();
    if (!mapped && err) {
        *err = std::move(why);
    }
    return mapped;
}

void FileView::release(std::size_t end) {
#ifndef _WIN32
    if (m_guard >= 0 && m_copy == nullptr) {
        const std::size_t pages = std::min(end, m_size) / g_pageSize * g_pageSize;
        if (pages > 0) {
            madvise(const_cast<std::uint8_t*>(m_data), pages, MADV_DONTNEED);
        }
    }
#else
    (void)end;
#endif
}

std::string FileView::map(int fd, Access access) {
    const bool copyOnWrite = access == Access::CopyOnWrite;
    StatBuffer st{};
    std::string error;
    if (statOf(fd, st) != 0) {
        error = std::string("cannot read: ") + std::strerror(errno);
    } else if ((st.st_mode & S_IFMT) == S_IFDIR) {
        error = "is a folder, not a hive file";
    } else if ((st.st_mode & S_IFMT) != S_IFREG) {
        error = "not a regular file";
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (!error.empty() || size == 0) {
        return error;
    }
#ifdef _WIN32
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (HANDLE mapping = CreateFileMappingW(
            file, nullptr, copyOnWrite ? PAGE_WRITECOPY : PAGE_READONLY, 0, 0, nullptr)) {
        if (const void* view =
                MapViewOfFile(mapping, copyOnWrite ? FILE_MAP_COPY : FILE_MAP_READ, 0, 0, size)) {
            m_mapping = mapping;
            m_data = static_cast<const std::uint8_t*>(view);
            m_size = size;
            m_writable = copyOnWrite;
            return {};
        }
        CloseHandle(mapping);
    }
#else
    std::call_once(g_installed, installGuard);
    const std::size_t mapped = (size + g_pageSize - 1) / g_pageSize * g_pageSize;
    void* view = copyOnWrite ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0)
                             : mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view != MAP_FAILED) {
        const auto begin = reinterpret_cast<std::uintptr_t>(view);
        m_guard = claimGuard(begin, begin + mapped, copyOnWrite);
        if (m_guard >= 0) {
            m_data = static_cast<const std::uint8_t*>(view);
            m_size = size;
            m_mappedSize = mapped;
            m_writable = copyOnWrite;
            return {};
        }
        munmap(view, size);
    }
#endif
    // No mapping: a private copy. Room for one byte more than the file system said,
    // so a file that grows while it is read is read as it was.
    m_copy = std::make_unique_for_overwrite<std::uint8_t[]>(size + 1);
    std::size_t got = 0;
    while (got < size) {
        const auto n =
            readSome(fd, m_copy.get() + got, std::min<std::size_t>(size - got, 1u << 30));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            break;
        }
        if (n == 0) {
            break; // the file shrank while it was read
        }
        got += static_cast<std::size_t>(n);
    }
    m_data = m_copy.get();
    m_size = got;
    m_shortRead = got < size;
    m_writable = copyOnWrite; // the copy is the view's own: it may be written
    return error;
}

} // namespace tolmark::registry
