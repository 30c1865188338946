#include "Output.h"

namespace tolmark::output {

BufferedOutput::BufferedOutput(Output& destination, std::size_t capacity,
                               std::chrono::milliseconds delay)
    : m_destination(destination), m_capacity(capacity), m_delay(delay) {
    m_buffer.reserve(capacity);
}

bool BufferedOutput::write(std::string_view bytes) {
    if (m_failed) {
        return false;
    }
    m_buffer.append(bytes);
    if (m_buffer.size() >= m_capacity) {
        return flush();
    }
    return true;
}

bool BufferedOutput::flush() {
    if (m_failed) {
        return false;
    }
    if (!m_buffer.empty()) {
        m_failed = !m_destination.write(m_buffer);
        m_buffer.clear();
        m_flushedBefore = true;
        m_lastFlush = std::chrono::steady_clock::now();
    }
    if (!m_failed) {
        m_failed = !m_destination.flush();
    }
    return !m_failed;
}

bool BufferedOutput::flushIfDueHeld() {
    if (m_flushedBefore) {
        // The clock is read only on every 64th call.
        if ((++m_calls & 63u) != 0 || std::chrono::steady_clock::now() - m_lastFlush < m_delay) {
            return true;
        }
    }
    return flush();
}

} // namespace tolmark::output
