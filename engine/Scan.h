// One search over a registry: the major-key table built from the selected roots and
// the resumable driver that walks it (ScanMajorKeys), with the clock of the walk.
//
// The walk itself is KeyWalk's; with more than one thread, SubtreeWalkers walk parts of
// it ahead on forks of the registry, and the scan's walk takes their work. The engine
// reaches its window only through ScanWindow; the path display, the counters and the
// progress value are state here that the window reads when it repaints.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KeyWalk.h"
#include "SearchOptions.h"
#include "registry/Registry.h"

namespace tolmark::engine {

class SubtreeWalkers;

// Millisecond clock, wrapping as a 32-bit unsigned value.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t nowMs() = 0;
};
// A steady clock; the default for real scans.
Clock& steadyClock();

enum class DriverResult { Finished, Paused, Failed, Refused };

class Scan {
public:
    Scan(registry::Registry& registry, ScanWindow& window, Session& session, std::string searchText,
         SearchOptions options, Clock& clock = steadyClock());
    Scan(registry::Registry& registry, ScanWindow& window, Session& session, std::string searchText,
         SearchOptions options, SearchExtras extras, Clock& clock = steadyClock());
    // Stops the walkers; the walk closes the keys still open on the stacks of an
    // unfinished scan (never the roots).
    ~Scan();
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    // Scan set-up: counters and clock reset, the table rebuilt from the selected
    // roots. False when a root could not be queried (its message was shown).
    bool setUp();

    // The driver: runs the walk from the deepest level of the first unfinished root.
    // Refused while a walk is already running (a resume during a pump).
    DriverResult scanMajorKeys();

    // Timer tick: adds the time since LastTick to ElapsedMs while the clock runs. The
    // driver also calls it each time a walk call returns, so ElapsedMs is the whole
    // walking time however rarely the window's timer got to tick.
    void tickClock();

    // State the window reads and, for the pause request, writes.
    const std::string& searchText() const { return m_walk.matcher().searchText(); }
    const SearchOptions& options() const { return m_walk.options(); }
    const std::vector<MajorKey>& majorKeys() const { return m_walk.table(); }
    const ScanCounters& counters() const { return m_walk.counters(); }
    const HitTree& tree() const { return m_walk.tree(); }
    // Nodes get their records' states from the registry (SearchExtras::recordStates);
    // set before the scan starts.
    void setRecordStates(bool on) { m_walk.setRecordStates(on); }
    // A consumer told of every node as it is made (null: none).
    void setSink(HitSink* sink) { m_walk.setSink(sink); }
    // From now on the tree keeps only the nodes still open, for a sink that has taken
    // the others (before setUp).
    void streamTree() { m_walk.streamTree(); }
    std::int32_t subKeyTotal() const { return m_subKeyTotal; }
    std::int32_t progressValue() const { return m_walk.progressValue(); }
    const std::string& scanningText() const { return m_walk.scanningText(); }
    bool pauseRequested() const { return m_walk.pauseRequested(); }
    void setPauseRequested(bool requested) { m_walk.setPauseRequested(requested); }
    bool walking() const { return m_walking; }
    bool clockRunning() const { return m_clockRunning; }
    std::uint32_t lastTick() const { return m_lastTick; }
    std::int32_t elapsedMs() const { return m_elapsedMs; }
    bool finished() const { return m_finished; }
    // Hits left out by a time range because their key's last-write time is not known.
    std::int32_t untimedHits() const { return m_walk.untimedHits(); }

private:
    bool loadMajorKey(Handle rootHandle, std::string_view name);
    bool walkersUsable() const;

    registry::Registry& m_registry;
    ScanWindow& m_window;
    Clock& m_clock;
    KeyWalk m_walk;
    // Declared after the walk, so they stop before the walk closes its keys.
    std::unique_ptr<SubtreeWalkers> m_walkers;
    std::int32_t m_subKeyTotal = 0;
    bool m_walking = false;
    bool m_finished = false;
    bool m_clockRunning = false;
    std::uint32_t m_lastTick = 0;
    std::int32_t m_elapsedMs = 0;
};

// lblET's text for an elapsed time: "HH:MM:SS.S".
std::string formatElapsed(std::int32_t elapsedMs);

} // namespace tolmark::engine
