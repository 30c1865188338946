// A read-only view of a whole file, for readers that look at a file's bytes where
// they lie: a POSIX mapping (mmap) or a Windows file mapping.
//
// Another process may truncate a file while it is mapped; on POSIX a read of a page
// past the new end then faults with SIGBUS. The view guards against that: such a
// fault inside a view maps zero pages in place of the rest of the view and marks the
// view changed, so the reader sees bytes that fail its checks (damage it reports)
// instead of a crash. Windows refuses to truncate a mapped file. Where no mapping can
// be made (or no guard slot is free), the view holds a private copy read from the file.
// A copy-on-write view may be written to; the file never is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolmark::registry {

class FileView {
public:
    FileView() = default;
    ~FileView();
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    enum class Access {
        ReadOnly,
        // Writes change the view's own copy of the pages written, never the file.
        CopyOnWrite,
    };

    // Maps the file (a UTF-8 path). On failure returns false and writes why, without
    // the path, to `err` when given ("cannot open: No such file or directory", "is a
    // folder, not a hive file"). A FIFO or a device is opened without waiting and
    // refused ("not a regular file").
    bool open(const std::string& path, std::string* err, Access access = Access::ReadOnly);
    // The same for a file already open as `fd` (read-only); the descriptor stays the
    // caller's.
    bool openDescriptor(int fd, std::string* err, Access access = Access::ReadOnly);
    // The bytes before `end` will not be read again: a mapping lets the system take
    // their pages back (they would be read from the file again if they were).
    void release(std::size_t end);

    const std::uint8_t* data() const { return m_data; }
    // The bytes to change, in a copy-on-write view; null in a read-only one.
    std::uint8_t* writableData() {
        return m_writable ? const_cast<std::uint8_t*>(m_data) : nullptr;
    }
    std::size_t size() const { return m_size; }
    // True when part of the file could not be read after it was mapped (it shrank
    // under the view, or a read of it failed): those bytes read as zeros.
    bool changed() const;

private:
    // Maps (or reads) the open file; why it cannot, or empty.
    std::string map(int fd, Access access);

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mappedSize = 0;
    int m_guard = -1;                       // POSIX: the guard slot of the mapping
    void* m_mapping = nullptr;              // Windows: the file-mapping object
    std::unique_ptr<std::uint8_t[]> m_copy; // when the file was read instead
    bool m_shortRead = false;               // the copy is shorter than the file was
    bool m_writable = false;
};

} // namespace tolmark::registry
