// Threads made before the work they will do. Making a thread costs tens of
// microseconds, and a search of a big hive wants eight of them at once: a program can
// have them made in the background while it opens its sources, and the search takes
// them ready. A task's thread returns to the stock when the task ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tolmark::engine {

class ThreadStock {
public:
    // The process's stock. It lives to the end of the process: its threads wait there
    // for work and end with it.
    static ThreadStock& shared();

    // Has threads made, in the background, until `count` are waiting for work or on
    // their way; returns at once. Threads that cannot be made are not.
    void prepare(int count);

    // Runs `task` on a thread of the stock: one waiting, else one being made, else a new
    // one. False, and the task not run, when no thread can be had. Tasks waiting for a
    // thread are run in the order given.
    bool run(std::function<void()> task);

    // A stock is made with new and never destroyed: its threads wait in it for good.
    ThreadStock() = default;
    ~ThreadStock() = delete;
    ThreadStock(const ThreadStock&) = delete;
    ThreadStock& operator=(const ThreadStock&) = delete;

private:
    void serve(bool counted);    // a thread's life: take tasks, run them; counted
                                 // says it was among the threads being made
    void make(int count);        // makes `count` threads, then serves
    bool startThread(int count); // a thread that makes `count` - 1 more; false if none

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<std::function<void()>> m_tasks;
    int m_waiting = 0; // threads waiting for a task
    int m_coming = 0;  // threads being made
};

} // namespace tolmark::engine
