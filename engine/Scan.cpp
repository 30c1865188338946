#include "Scan.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "SubtreeWalkers.h"
#include "registry/Platform.h"

namespace tolmark::engine {

using namespace registry;

namespace {

static_assert(
    registry::Roots[static_cast<int>(Root::ClassesRoot)].handle == HKEY_CLASSES_ROOT &&
        registry::Roots[static_cast<int>(Root::Users)].handle == HKEY_USERS &&
        registry::Roots[static_cast<int>(Root::LocalMachine)].handle == HKEY_LOCAL_MACHINE &&
        registry::Roots[static_cast<int>(Root::DynData)].handle == HKEY_DYN_DATA &&
        registry::Roots[static_cast<int>(Root::CurrentUser)].handle == HKEY_CURRENT_USER &&
        registry::Roots[static_cast<int>(Root::CurrentConfig)].handle == HKEY_CURRENT_CONFIG,
    "Root follows the scanning order of registry::Roots");

class SteadyClock final : public Clock {
public:
    std::uint32_t nowMs() override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
};

} // namespace

bool rootCheckable(Root root, int platformId) {
    return platformId != PlatformWin32NT || (root != Root::CurrentConfig && root != Root::DynData);
}

Clock& steadyClock() {
    static SteadyClock clock;
    return clock;
}

Scan::Scan(Registry& registry, ScanWindow& window, Session& session, std::string searchText,
           SearchOptions options, Clock& clock)
    : Scan(registry, window, session, std::move(searchText), options, SearchExtras{}, clock) {}

Scan::Scan(Registry& registry, ScanWindow& window, Session& session, std::string searchText,
           SearchOptions options, SearchExtras extras, Clock& clock)
    : m_registry(registry), m_window(window), m_clock(clock),
      m_walk(registry, window, session, std::move(searchText), options, std::move(extras)) {}

Scan::~Scan() {
    m_walkers.reset();
}

bool Scan::setUp() {
    m_clockRunning = false;
    m_elapsedMs = 0;
    m_subKeyTotal = 0;
    m_finished = false;
    m_walk.restart();
    for (int r = 0; r < RootCount; ++r) {
        if (options().roots[r] && !loadMajorKey(Roots[r].handle, Roots[r].name)) {
            return false;
        }
    }
    m_walk.setJobs(nullptr);
    m_walkers.reset();
    if (walkersUsable()) {
        const std::vector<MajorKey>& table = m_walk.table();
        m_walkers = std::make_unique<SubtreeWalkers>(m_registry, m_walk.extras().threads,
                                                     searchText(), options(), m_walk.extras());
        std::vector<std::pair<Handle, std::string>> roots(1);
        for (std::size_t i = 1; i < table.size(); ++i) {
            roots.emplace_back(table[i].levels[0].handle, table[i].levels[0].name);
        }
        m_walkers->plan(std::move(roots));
        if (!m_walkers->usable()) {
            m_walkers.reset(); // the registry cannot fork: the scan walks alone
        }
        m_walk.setJobs(m_walkers.get());
    }
    return true;
}

bool Scan::walkersUsable() const {
    // The keys on the way to the one subtree scanned are not candidates, which the plan
    // does not know.
    return m_walk.extras().threads > 1 && m_walk.extras().under.empty();
}

bool Scan::loadMajorKey(Handle root, std::string_view name) {
    std::uint32_t count = 0;
    const Status status = m_registry.queryInfoKey(root, count);
    if (status != ERROR_SUCCESS) {
        m_walk.fail("RegQueryInfoKey(LoadMajorKey)", "Code", status);
        return false;
    }
    m_subKeyTotal += static_cast<std::int32_t>(count);
    m_walk.addMajorKey(name, root);
    return true;
}

DriverResult Scan::scanMajorKeys() {
    if (m_walking) {
        return DriverResult::Refused;
    }
    std::vector<MajorKey>& table = m_walk.table();
    std::size_t i = 1;
    while (i < table.size() && table[i].status == Stage::DN) {
        ++i;
    }
    if (i >= table.size()) {
        return DriverResult::Finished;
    }
    for (;;) {
        const int index = static_cast<int>(i);
        const int deepest = static_cast<int>(table[i].levels.size() - 1);
        m_walk.showScanningPath(index, deepest);
        m_lastTick = m_clock.nowMs();
        m_clockRunning = true;
        m_walking = true;
        const bool ok = m_walk.recurseKey(index, deepest);
        m_walking = false;
        // Ticks come only during event passes; the walk since the last one counts too.
        tickClock();
        m_clockRunning = false;
        if (!ok) {
            return DriverResult::Failed;
        }
        if (m_walk.pauseRequested()) {
            m_walk.setPauseRequested(false);
            if (m_window.isMinimized()) {
                m_window.restoreAndForeground();
            }
            return DriverResult::Paused;
        }
        const Stage stage = table[i].levels.back().stage;
        if (stage == Stage::SL || stage == Stage::VL) {
            continue; // a deeper key finished after a resume; its parent goes on
        }
        table[i].status = Stage::DN;
        if (i + 1 == table.size()) {
            m_finished = true;
            m_window.showCompletion();
            return DriverResult::Finished;
        }
        ++i;
    }
}

void Scan::tickClock() {
    if (!m_clockRunning || m_lastTick == 0) {
        return;
    }
    const std::uint32_t now = m_clock.nowMs();
    // Unsigned subtraction stays right when the 32-bit clock wraps.
    m_elapsedMs += static_cast<std::int32_t>(now - m_lastTick);
    m_lastTick = now;
}

std::string formatElapsed(std::int32_t elapsedMs) {
    const double s = elapsedMs / 1000.0;
    const long hours = static_cast<long>(std::floor(s / 3600));
    const long minutesTotal = static_cast<long>(std::floor(s / 60));
    const long minutes = minutesTotal - hours * 60;
    const double seconds = s - 60.0 * static_cast<double>(minutesTotal);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%04.1f", hours, minutes, seconds);
    return buffer;
}

} // namespace tolmark::engine
