#include "ThreadStock.h"

#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace tolmark::engine {

ThreadStock& ThreadStock::shared() {
    // Never destroyed: at the end of the process its threads may still be waiting in it.
    static auto* const stock = new ThreadStock;
    return *stock;
}

void ThreadStock::prepare(int count) {
    int missing = 0;
    {
        const std::lock_guard lock(m_mutex);
        missing = count - (m_waiting + m_coming - static_cast<int>(m_tasks.size()));
        if (missing <= 0) {
            return;
        }
        m_coming += missing;
    }
    if (!startThread(missing)) {
        const std::lock_guard lock(m_mutex);
        m_coming -= missing;
    }
}

bool ThreadStock::startThread(int count) {
    // A thread cannot be had when the system refuses one or memory for its state runs out.
    try {
        std::thread([this, count] { make(count); }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void ThreadStock::make(int count) {
    // The first thread makes the others, so that whoever asked for them goes on at once.
    for (int made = 1; made < count; ++made) {
        if (!startThread(1)) {
            const std::lock_guard lock(m_mutex);
            m_coming -= count - made;
            break;
        }
    }
    serve(true);
}

void ThreadStock::serve(bool counted) {
    std::unique_lock lock(m_mutex);
    if (counted) {
        --m_coming;
    }
    for (;;) {
        ++m_waiting;
        m_work.wait(lock, [this] { return !m_tasks.empty(); });
        --m_waiting;
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr; // what the task holds goes before the thread waits again
        lock.lock();
    }
}

bool ThreadStock::run(std::function<void()> task) {
    // Memory running out on the way leaves the task the caller's, as when no thread can
    // be had.
    try {
        {
            const std::lock_guard lock(m_mutex);
            if (m_waiting + m_coming > static_cast<int>(m_tasks.size())) {
                m_tasks.push_back(std::move(task));
                m_work.notify_one();
                return true;
            }
        }
        // No thread of the stock is free or on its way: a new one runs the task, then
        // joins the stock.
        auto owned = std::make_shared<std::function<void()>>(std::move(task));
        std::thread([this, owned] {
            (*owned)();
            *owned = nullptr;
            serve(false);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace tolmark::engine
