// Where printers write: a byte destination that says when writing has failed and
// why, so a full disk or a closed pipe ends the output with a message instead of
// losing it silently. Once a write has failed every later one fails too.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolmark::output {

class Output {
public:
    virtual ~Output() = default;
    // Appends `bytes`; false once writing has failed.
    virtual bool write(std::string_view bytes) = 0;
    // Passes on what is held back; false once writing has failed.
    virtual bool flush() { return error().empty(); }
    // Why writing failed, in the system's words ("No space left on device"); empty
    // while it has not.
    virtual std::string error() const = 0;
};

// Collects everything in memory.
class StringOutput final : public Output {
public:
    bool write(std::string_view bytes) override {
        m_text.append(bytes);
        return true;
    }
    std::string error() const override { return {}; }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Holds small writes back and passes them on in large pieces. So that a reader at
// the other end of a pipe sees output while it is being made, flushIfDue() (cheap
// enough to call after every step of a long job) also passes pending bytes on
// when `delay` has gone by since the last time; the first pending bytes go at once.
class BufferedOutput final : public Output {
public:
    explicit BufferedOutput(Output& destination, std::size_t capacity = 64 * 1024,
                            std::chrono::milliseconds delay = std::chrono::milliseconds(10));
    bool write(std::string_view bytes) override;
    bool flush() override;
    std::string error() const override { return m_destination.error(); }
    // Nothing held back is the common case of a step that printed nothing: told
    // inline, without a call.
    bool flushIfDue() {
        if (m_buffer.empty() || m_failed) {
            return !m_failed;
        }
        return flushIfDueHeld();
    }

private:
    bool flushIfDueHeld();
    Output& m_destination;
    std::size_t m_capacity;
    std::chrono::milliseconds m_delay;
    std::string m_buffer;
    bool m_failed = false;
    bool m_flushedBefore = false;
    unsigned m_calls = 0;
    std::chrono::steady_clock::time_point m_lastFlush;
};

} // namespace tolmark::output
