#include "Scan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "FormatValue.h"
#include "SubtreeWalkers.h"
#include "registry/Platform.h"
#include "registry/Text.h"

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

bool isBlank(std::string_view name) {
    return name.find_first_not_of(' ') == std::string_view::npos;
}

} // namespace

const char* stageCode(Stage stage) {
    switch (stage) {
    case Stage::IN:
        return "IN";
    case Stage::VL:
        return "VL";
    case Stage::SL:
        return "SL";
    case Stage::DN:
        return "DN";
    }
    return "??";
}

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
    : m_registry(registry), m_window(window), m_session(session), m_clock(clock),
      m_searchText(std::move(searchText)), m_options(options), m_extras(std::move(extras)),
      m_matcher(m_searchText, options.matchCase, options.wholeWordOnly),
      // A pattern may match any display text, so none is left out unmade.
      m_binaryMatchable(m_extras.pattern != nullptr ||
                        m_matcher.canMatchWithin("0123456789ABCDEF .")),
      m_dwordMatchable(m_extras.pattern != nullptr ||
                       m_matcher.canMatchWithin("0123456789ABCDEF&H ()")) {
    for (const std::string& name : m_extras.under) {
        m_underNames.emplace_back(name, false, false);
    }
    if (m_extras.binaryText && m_extras.pattern == nullptr && !m_searchText.empty() &&
        m_matcher.asciiNeedle()) {
        const std::u32string& folding = m_matcher.foldingOnto();
        for (char32_t c : folding) {
            m_foldingUnits.push_back({static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)});
        }
        for (int b = 0x80; b < 0x100; ++b) {
            // A Windows-1252 byte whose character folds onto a letter of the text.
            const std::string one(1, static_cast<char>(b));
            std::size_t pos = 0;
            if (folding.find(decodeUtf8(cp1252ToUtf8(one), pos)) != std::u32string::npos) {
                m_foldingUnits.push_back(one);
            }
        }
        std::string wide;
        for (char c : m_searchText) {
            if (!wide.empty()) {
                wide.push_back('\0');
            }
            wide.push_back(c);
        }
        m_rawBytes.emplace(m_searchText, options.matchCase, false);
        m_wideBytes.emplace(std::move(wide), options.matchCase, false);
    }
    if (m_extras.binaryText && m_extras.pattern == nullptr && !m_searchText.empty() &&
        !m_matcher.asciiNeedle()) {
        buildCharacterSets();
    }
    if (!m_extras.hexBytes.empty()) {
        // Bytes are looked for in value data only.
        m_options.keyNames = false;
        m_options.valueNames = false;
        m_options.valueData = true;
    }
    if (m_extras.hexBytes.empty() && !m_extras.binaryText) {
        if (!m_options.valueData) {
            m_unreadData = ~std::uint32_t{0};
        } else {
            m_unreadData |= m_binaryMatchable ? 0 : 1u << REG_BINARY;
            m_unreadData |= m_dwordMatchable ? 0 : 1u << REG_DWORD;
        }
    }
    if (!m_extras.types.empty()) {
        // Values of the other types are not looked at at all.
        std::uint32_t examined = 0;
        for (const std::uint32_t type : m_extras.types) {
            examined |= type < 32 ? 1u << type : 0;
        }
        m_unreadData |= ~examined;
    }
}

ScanCounters& ScanCounters::operator+=(const ScanCounters& other) {
    keysScanned += other.keysScanned;
    valueNamesScanned += other.valueNamesScanned;
    valueDataScanned += other.valueDataScanned;
    keyNameHits += other.keyNameHits;
    valueNameHits += other.valueNameHits;
    valueDataHits += other.valueDataHits;
    return *this;
}

Scan::~Scan() {
    m_walkers.reset();
    closeHeldPath(0);
    for (const MajorKey& major : m_table) {
        for (std::size_t level = 1; level < major.levels.size(); ++level) {
            if (major.levels[level].handle != NullHandle) {
                m_registry.closeKey(major.levels[level].handle);
            }
        }
    }
}

bool Scan::setUp() {
    m_clockRunning = false;
    m_elapsedMs = 0;
    m_counters = {};
    m_subKeyTotal = 0;
    m_progress = 0;
    m_finished = false;
    m_table.clear();
    m_table.push_back(MajorKey{"", Stage::DN, {}});
    for (int r = 0; r < RootCount; ++r) {
        if (m_options.roots[r] && !loadMajorKey(Roots[r].handle, Roots[r].name)) {
            return false;
        }
    }
    m_walkers.reset();
    if (walkersUsable()) {
        m_walkers = std::make_unique<SubtreeWalkers>(m_registry, m_extras.threads, m_searchText,
                                                     m_options, m_extras);
        std::vector<std::pair<Handle, std::string>> roots(1);
        for (std::size_t i = 1; i < m_table.size(); ++i) {
            roots.emplace_back(m_table[i].levels[0].handle, m_table[i].levels[0].name);
        }
        m_walkers->plan(std::move(roots));
        if (!m_walkers->usable()) {
            m_walkers.reset(); // the registry cannot fork: the scan walks alone
        }
    }
    return true;
}

bool Scan::walkersUsable() const {
    // The keys on the way to the one subtree scanned are not candidates, which the plan
    // does not know.
    return m_extras.threads > 1 && m_extras.under.empty();
}

bool Scan::loadMajorKey(Handle root, std::string_view name) {
    std::uint32_t count = 0;
    const Status status = m_registry.queryInfoKey(root, count);
    if (status != ERROR_SUCCESS) {
        fail("RegQueryInfoKey(LoadMajorKey)", "Code", status);
        return false;
    }
    m_subKeyTotal += static_cast<std::int32_t>(count);
    addMajorKey(name);
    initKeyStack(static_cast<int>(m_table.size() - 1), root, name);
    return true;
}

void Scan::addMajorKey(std::string_view name) {
    m_table.push_back(MajorKey{std::string(name), Stage::IN, {}});
}

void Scan::initKeyStack(int index, Handle handle, std::string_view name) {
    auto& levels = m_table[index].levels;
    levels.clear();
    pushKey(index, handle, name);
}

KeyLevel& LevelStack::push(Handle handle, std::string_view name) {
    if (m_size == m_items.size()) {
        m_items.emplace_back();
    }
    KeyLevel& level = m_items[m_size++];
    level.handle = handle;
    level.name.assign(name);
    level.shown = false;
    level.valueIndex = 0;
    level.subkeyIndex = 0;
    level.nodeKey.clear();
    level.nodeIndex = -1;
    level.stage = Stage::IN;
    return level;
}

void Scan::pushKey(int index, Handle handle, std::string_view name) {
    m_table[index].levels.push(handle, name);
}

void Scan::popKey(int index) {
    m_table[index].levels.pop();
}

void Scan::fail(std::string_view call, std::string_view word, Status status) {
    std::string text(call);
    text += " failed. ";
    text += word;
    text += '=';
    text += std::to_string(status);
    m_window.showMessage(text);
}

void Scan::showScanningPath(int index, int depth) {
    const auto& levels = m_table[index].levels;
    m_scanning = "\\\\";
    m_scanning += levels[0].name;
    for (int l = 1; l <= depth; ++l) {
        m_scanning += " \\";
        m_scanning += levels[l].name;
    }
}

DriverResult Scan::scanMajorKeys() {
    if (m_walking) {
        return DriverResult::Refused;
    }
    std::size_t i = 1;
    while (i < m_table.size() && m_table[i].status == Stage::DN) {
        ++i;
    }
    if (i >= m_table.size()) {
        return DriverResult::Finished;
    }
    for (;;) {
        const int index = static_cast<int>(i);
        showScanningPath(index, static_cast<int>(m_table[i].levels.size() - 1));
        m_lastTick = m_clock.nowMs();
        m_clockRunning = true;
        m_walking = true;
        const bool ok = recurseKey(index, static_cast<int>(m_table[i].levels.size() - 1));
        m_walking = false;
        // Ticks come only during event passes; the walk since the last one counts too.
        tickClock();
        m_clockRunning = false;
        if (!ok) {
            return DriverResult::Failed;
        }
        if (m_pauseRequested) {
            m_pauseRequested = false;
            if (m_window.isMinimized()) {
                m_window.restoreAndForeground();
            }
            return DriverResult::Paused;
        }
        const Stage stage = m_table[i].levels.back().stage;
        if (stage == Stage::SL || stage == Stage::VL) {
            continue; // a deeper key finished after a resume; its parent goes on
        }
        m_table[i].status = Stage::DN;
        if (i + 1 == m_table.size()) {
            m_finished = true;
            m_window.showCompletion();
            return DriverResult::Finished;
        }
        ++i;
    }
}

bool Scan::recurseKey(int index, int depth) {
    MajorKey& major = m_table[index];
    m_frames.clear();
    m_frames.push_back(Frame{depth, 0, 0, false});
    // Each frame stands for one call of the recursive walk; `entered` is set once the
    // call has started (its values examined). `returnedFromChild` means the top frame
    // has just had "true" back from the level below it: a subkey that finished, stopped
    // or could not be opened.
    bool returnedFromChild = false;
    // Stops the walk of a level after its subkey f.k: a resume goes on with the next one.
    auto stopAfterSubkey = [&](const Frame& f) {
        major.levels[f.depth].subkeyIndex = f.k + 1;
        if (f.depth == 0) {
            ++m_progress;
        }
        m_frames.pop_back(); // `f` is no longer valid
    };
    while (!m_frames.empty()) {
        Frame& f = m_frames.back();
        if (!f.entered) {
            f.entered = true;
            f.savedLength = m_scanning.size();
            KeyLevel& level = major.levels[f.depth];
            if ((level.stage == Stage::IN || level.stage == Stage::VL) &&
                level.handle != NullHandle) {
                if (!checkValues(index, f.depth)) {
                    return false;
                }
                if (m_pauseRequested) {
                    m_frames.pop_back();
                    returnedFromChild = true;
                    continue;
                }
            }
            f.k = level.subkeyIndex;
            level.stage = Stage::SL;
        } else if (returnedFromChild) {
            // Back from the subkey's own walk (or a subkey that could not be opened).
            returnedFromChild = false;
            m_window.pump();
            if (m_pauseRequested) {
                stopAfterSubkey(f);
                returnedFromChild = true;
                continue;
            }
            if (f.depth == 0) {
                ++m_progress;
            }
            m_scanning.resize(f.savedLength);
            ++f.k;
            if (static_cast<std::size_t>(f.depth) == m_jobDepth &&
                static_cast<std::uint32_t>(f.k) >= m_jobEnd) {
                m_frames.clear(); // a walker's job ends with its last subkey
                return true;
            }
        }

        KeyLevel& level = major.levels[f.depth];
        const Status status = m_registry.enumKey(level.handle, static_cast<std::uint32_t>(f.k),
                                                 m_name, MaxSubkeyNameLength);
        if (status == ERROR_NO_MORE_ITEMS || status == ERROR_INVALID_HANDLE) {
            if (static_cast<std::size_t>(f.depth) == m_jobDepth) {
                // A walker's key held fewer subkeys than counted: the job ends, and the
                // key, held for the next job, stays open.
                m_frames.clear();
                return true;
            }
            if (f.depth == 0) {
                level.stage = Stage::DN;
                major.status = Stage::DN;
            } else {
                const Status closed = m_registry.closeKey(level.handle);
                if (closed != ERROR_SUCCESS && closed != ERROR_INVALID_HANDLE) {
                    fail("RegCloseKey(RecurseKey)", "Return", closed);
                    return false;
                }
                popKey(index);
            }
            m_frames.pop_back();
            returnedFromChild = true;
            continue;
        }
        if (status != ERROR_SUCCESS) {
            fail("RegEnumKeyEx(RecurseKey)", "Return", status);
            return false;
        }
        if (m_walkers && static_cast<std::size_t>(f.depth) <= SubtreeWalkers::MaxJobDepth) {
            const auto depth = static_cast<std::size_t>(f.depth);
            if (SubtreeJob* job =
                    m_walkers->next(index, major.levels, depth, static_cast<std::uint32_t>(f.k))) {
                const bool taken = takeSubtree(index, depth, *job);
                const std::uint32_t end = job->end;
                m_walkers->release(*job);
                if (taken) {
                    if (f.depth == 0) {
                        m_progress += static_cast<std::int32_t>(end) - f.k;
                    }
                    f.k = static_cast<std::int32_t>(end);
                    m_window.pump();
                    if (m_pauseRequested) {
                        major.levels[depth].subkeyIndex = f.k;
                        m_frames.pop_back();
                        returnedFromChild = true;
                    }
                    continue;
                }
            }
        }
        const auto childDepth = static_cast<std::size_t>(f.depth) + 1;
        if (childDepth <= m_underNames.size() && !onUnderPath(childDepth, m_name)) {
            // Off the way to the key whose subtree is scanned: not walked at all.
            if (f.depth == 0) {
                ++m_progress;
            }
            ++f.k;
            continue;
        }
        // The keys on the way to that key, and the key itself, are not scanned.
        const bool candidate = childDepth > m_underNames.size();
        if (candidate) {
            ++m_counters.keysScanned;
        }
        m_scanning += " \\";
        m_scanning += m_name;
        Handle child = NullHandle;
        Status opened = m_registry.openKey(level.handle, m_name, KEY_READ, child);
        if (opened == ERROR_ACCESS_DENIED || opened == ERROR_FILE_NOT_FOUND) {
            child = NullHandle;
            opened = ERROR_SUCCESS;
        }
        if (opened != ERROR_SUCCESS) {
            fail("RegOpenKeyEx(RecurseKey)", "Return", opened);
            return false;
        }
        pushKey(index, child, m_name); // `level` is no longer valid
        if (candidate && m_options.keyNames && matchText(m_name, index) &&
            (!m_extras.timeRange() || keepHit(keyTimeOf(child)))) {
            ++m_counters.keyNameHits;
            showKeyPath(index, true);
            if (m_window.autoStop()) {
                m_window.togglePause();
                // The matched key stays the deepest level, to be examined first on resume.
                stopAfterSubkey(f);
                returnedFromChild = true;
                continue;
            }
        }
        returnedFromChild = true;
        if (major.levels.back().handle != NullHandle) {
            const int deepest = static_cast<int>(major.levels.size() - 1);
            m_frames.push_back(Frame{deepest, 0, 0, false});
            returnedFromChild = false;
        } else {
            popKey(index); // a key that failed to open is tested by its name only
        }
    }
    return true;
}

bool Scan::checkValues(int index, int depth) {
    if (!m_options.valueData && !m_options.valueNames) {
        return true;
    }
    if (static_cast<std::size_t>(depth) < m_underNames.size()) {
        return true; // a key on the way to the one whose subtree is scanned
    }
    KeyLevel& level = m_table[index].levels[depth];
    level.stage = Stage::VL;
    std::int32_t k = level.valueIndex;
    KeyTime keyTime = KeyTime::NotAsked; // asked at the key's first hit
    for (;;) {
        std::uint32_t type = 0;
        const Status status = m_registry.enumValueWithout(
            level.handle, static_cast<std::uint32_t>(k), m_valueName, type, m_data, m_unreadData);
        if (status == ERROR_NO_MORE_ITEMS) {
            level.stage = Stage::SL;
            return true;
        }
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
            fail("RegEnumValue(CheckValues)", "Return", status);
            return false;
        }
        if (!typeExamined(type)) {
            ++k;
            m_window.pump();
            if (m_pauseRequested) {
                break;
            }
            continue;
        }
        ++m_counters.valueNamesScanned;
        ++m_counters.valueDataScanned;
        // The display text is made only when it is matched or shown.
        bool formatted = false;
        int image = 0;
        bool hit = false;
        DataHit where;
        bool inData = false; // the hit lay inside the data rather than its display text
        bool nameHit = false;
        bool dataHit = false;
        if (m_options.valueNames) {
            nameHit = matchText(m_valueName, index);
        }
        if (m_options.valueData) {
            if (!m_extras.hexBytes.empty()) {
                dataHit = inData = matchDataExtras(type, index, where);
            } else if ((type == REG_BINARY && !m_binaryMatchable) ||
                       (type == REG_DWORD && !m_dwordMatchable)) {
                dataHit = false; // the needle has a character these texts never hold
            } else if ((type == REG_SZ || type == REG_EXPAND_SZ) && !m_matcher.hasQuote() &&
                       !m_searchText.empty() && m_extras.pattern == nullptr) {
                // A string's display text is the string between double quotes, which
                // are delimiters and cannot be part of a quote-free match: matching
                // the string itself gives the same answer without building the text.
                dataHit = matchText(stringValueText(m_data), index);
            } else {
                image = formatValueData(type, m_data, m_display);
                formatted = true;
                dataHit = matchText(m_display, index);
            }
            if (!dataHit && m_extras.binaryText && isRawType(type)) {
                dataHit = inData = matchDataExtras(type, index, where);
            }
        }
        if ((nameHit || dataHit) && m_extras.timeRange()) {
            if (keyTime == KeyTime::NotAsked) {
                keyTime = keyTimeOf(level.handle);
            }
            const bool kept = keepHit(keyTime);
            nameHit = nameHit && kept;
            dataHit = dataHit && kept;
        }
        if (nameHit) {
            ++m_counters.valueNameHits;
        }
        if (dataHit) {
            ++m_counters.valueDataHits;
        }
        hit = nameHit || dataHit;
        if (hit && type < 32 && (m_unreadData & (1u << type)) != 0) {
            // A hit shows its data, which was left unread.
            const Status again = m_registry.enumValue(level.handle, static_cast<std::uint32_t>(k),
                                                      m_valueName, type, m_data);
            if (again != ERROR_SUCCESS && again != ERROR_MORE_DATA) {
                fail("RegEnumValue(CheckValues)", "Return", again);
                return false;
            }
        }
        ++k;
        if (hit) {
            if (!formatted) {
                image = formatValueData(type, m_data, m_display);
            }
            showKeyPath(index, false);
            std::string text = isBlank(m_valueName) ? std::string("{default}") : m_valueName;
            text += '=';
            text += m_display;
            if (inData) {
                text += describeDataHit(where);
            }
            ++m_session.nodeCount;
            m_tree.addValue(std::to_string(m_session.nodeCount) + "K", std::move(text), image,
                            level.nodeIndex, type, m_valueName, m_data,
                            static_cast<std::uint32_t>(k - 1));
            if (m_window.autoStop()) {
                m_window.togglePause();
                break;
            }
        }
        m_window.pump();
        if (m_pauseRequested) {
            break;
        }
    }
    level.valueIndex = k;
    return true;
}

bool Scan::patternMatches(std::string_view text) const {
    std::size_t length = 0;
    const std::size_t pos = m_extras.pattern->find(text, length);
    return pos != std::string_view::npos &&
           (!m_options.wholeWordOnly || TextMatcher::delimited(text, pos, length));
}

void Scan::buildCharacterSets() {
    std::u32string needle;
    for (std::size_t pos = 0; pos < m_searchText.size();) {
        needle.push_back(decodeUtf8(m_searchText, pos));
    }
    if (needle.size() > 64 ||
        std::any_of(needle.begin(), needle.end(), [](char32_t c) { return c >= 0x10000; })) {
        // A character past the BMP is two units; a long text needs no filter.
        return;
    }
    std::u32string folded;
    for (char32_t c : needle) {
        folded.push_back(m_options.matchCase ? c : foldCase(c));
    }
    m_unitSets.assign(needle.size(), {});
    m_byteSets.assign(needle.size(), {});
    for (char32_t x = 0; x < 0x10000; ++x) {
        const char32_t image = m_options.matchCase ? x : foldCase(x);
        for (std::size_t i = 0; i < folded.size(); ++i) {
            if (image == folded[i]) {
                m_unitSets[i].set(x);
            }
        }
    }
    for (int b = 0; b < 0x100; ++b) {
        const std::string one = cp1252ToUtf8(std::string(1, static_cast<char>(b)));
        std::size_t pos = 0;
        const char32_t x = decodeUtf8(one, pos);
        for (std::size_t i = 0; i < needle.size(); ++i) {
            if (x < 0x10000 && m_unitSets[i].test(x)) {
                m_byteSets[i].set(static_cast<std::size_t>(b));
            }
        }
    }
}

bool Scan::mayHoldText(std::string_view data) const {
    const std::size_t n = m_unitSets.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    auto unitAt = [&](std::size_t p) {
        return static_cast<std::size_t>(bytes[p] | (bytes[p + 1] << 8));
    };
    // UTF-16LE from any byte offset: both alignments at once.
    for (std::size_t p = 0; p + 2 * n <= data.size(); ++p) {
        std::size_t k = 0;
        while (k < n && m_unitSets[k].test(unitAt(p + 2 * k))) {
            ++k;
        }
        if (k == n) {
            return true;
        }
    }
    // Windows-1252: a character a byte.
    for (std::size_t p = 0; p + n <= data.size(); ++p) {
        std::size_t k = 0;
        while (k < n && m_byteSets[k].test(bytes[p + k])) {
            ++k;
        }
        if (k == n) {
            return true;
        }
    }
    return false;
}

bool Scan::typeExamined(std::uint32_t type) const {
    return m_extras.types.empty() ||
           std::find(m_extras.types.begin(), m_extras.types.end(), type) != m_extras.types.end();
}

bool Scan::onUnderPath(std::size_t depth, std::string_view name) const {
    std::size_t length = 0;
    const TextMatcher& wanted = m_underNames[depth - 1];
    return wanted.find(name, length) == 0 && length == name.size();
}

bool Scan::matchDataExtras(std::uint32_t type, int index, DataHit& where) {
    if (isOwnSettingsPath(index)) {
        return false;
    }
    if (!m_extras.hexBytes.empty()) {
        const std::string_view stored = storedForm(type, m_data, m_stored);
        const std::size_t at = findBytes(stored, m_extras.hexBytes);
        if (at == std::string_view::npos) {
            return false;
        }
        where = DataHit{DataEncoding::Bytes, at};
        return true;
    }
    if (m_rawBytes && m_rawBytes->findAsciiBytes(m_data) == std::string_view::npos &&
        m_wideBytes->findAsciiBytes(m_data) == std::string_view::npos &&
        std::none_of(m_foldingUnits.begin(), m_foldingUnits.end(), [&](const std::string& unit) {
            return findBytes(m_data, unit) != std::string_view::npos;
        })) {
        return false; // what the decodings below would find, without making them
    }
    if (!m_unitSets.empty() && !mayHoldText(m_data)) {
        return false;
    }
    // Every decoding; the hit is the one that starts first in the data. Strings
    // inside data end at NUL characters, so every NUL-separated piece of a decoded
    // text is a candidate of its own, whose ends are boundaries for the whole-word rule.
    bool found = false;
    for (int which = 0; which < DataAsText::Decodings; ++which) {
        std::string_view text = m_dataText.decode(which, m_data);
        std::size_t at = std::string_view::npos;
        if (m_extras.pattern != nullptr) {
            at = findInPieces(text, *m_extras.pattern);
        } else if (m_rawBytes) {
            // An ASCII search text: the characters that fold onto its letters become
            // those letters, one character for one, and then only ASCII bytes can
            // match, so the bytewise search is exact.
            text = foldOntoAscii(text);
            at = findInPieces(text, m_matcher, true);
        } else {
            at = findInPieces(text, m_matcher, false);
        }
        if (at == std::string_view::npos) {
            continue;
        }
        const std::size_t offset = m_dataText.dataOffset(which, text, at);
        if (!found || offset < where.offset) {
            where = DataHit{m_dataText.encoding(which), offset};
            found = true;
        }
    }
    return found;
}

std::size_t Scan::findInPieces(std::string_view text, const TextPattern& pattern) const {
    const std::size_t shortest = pattern.minLength();
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view piece = text.substr(start, end - start);
        std::size_t length = 0;
        const std::size_t pos =
            piece.size() >= shortest ? pattern.find(piece, length) : std::string_view::npos;
        if (pos != std::string_view::npos &&
            (!m_options.wholeWordOnly || TextMatcher::delimited(piece, pos, length))) {
            return start + pos;
        }
        start = end + 1;
    }
    return std::string_view::npos;
}

std::string_view Scan::foldOntoAscii(std::string_view text) {
    const std::u32string& folding = m_matcher.foldingOnto();
    if (std::none_of(folding.begin(), folding.end(), [&](char32_t c) {
            std::string utf8;
            appendUtf8(utf8, c);
            return text.find(utf8) != std::string_view::npos;
        })) {
        return text;
    }
    m_folded.clear();
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = decodeUtf8(text, pos);
        if (c >= 0x80 && folding.find(c) != std::u32string::npos) {
            m_folded.push_back(static_cast<char>(foldCase(c)));
        } else {
            m_folded.append(text.substr(start, pos - start));
        }
    }
    return m_folded;
}

std::size_t Scan::findInPieces(std::string_view text, const TextMatcher& matcher,
                               bool asciiBytes) const {
    // The search text holds no NUL, so an occurrence never spans two pieces: the text
    // is searched whole, and only the piece around an occurrence is looked at.
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t length = 0;
        std::size_t pos = std::string_view::npos;
        if (asciiBytes) {
            pos = matcher.findAsciiBytes(text.substr(from));
            length = m_searchText.size();
        } else {
            pos = matcher.find(text.substr(from), length);
        }
        if (pos == std::string_view::npos) {
            return pos;
        }
        pos += from;
        const std::size_t before = text.rfind('\0', pos);
        const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
        const std::size_t end = std::min(text.find('\0', pos), text.size());
        // The first occurrence in its piece: it decides for the whole piece.
        if (!m_options.wholeWordOnly ||
            TextMatcher::delimited(text.substr(start, end - start), pos - start, length)) {
            return pos;
        }
        from = end + 1;
    }
    return std::string_view::npos;
}

Scan::KeyTime Scan::keyTimeOf(Handle handle) {
    KeyInfo info;
    if (handle == NullHandle || m_registry.queryKeyInfo(handle, info) != ERROR_SUCCESS ||
        info.lastWriteTime == 0) {
        return KeyTime::Unknown;
    }
    const bool inside =
        (!m_extras.modifiedAfter || info.lastWriteTime >= *m_extras.modifiedAfter) &&
        (!m_extras.modifiedBefore || info.lastWriteTime < *m_extras.modifiedBefore);
    return inside ? KeyTime::Inside : KeyTime::Outside;
}

bool Scan::keepHit(KeyTime time) {
    if (time == KeyTime::Unknown) {
        ++m_untimedHits;
    }
    return time == KeyTime::Inside;
}

bool Scan::isOwnSettingsPath(int index) const {
    for (const KeyLevel& level : m_table[index].levels) {
        if (level.name == "tolmark") {
            return true;
        }
    }
    return false;
}

void Scan::showKeyPath(int index, bool keyHit) {
    showLevels(index, m_table[index].levels.size() - 1, keyHit);
}

void Scan::showLevels(int index, std::size_t d, bool keyHit) {
    auto& levels = m_table[index].levels;
    for (std::size_t i = 0; i <= d; ++i) {
        KeyLevel& level = levels[i];
        if (level.shown) {
            continue;
        }
        level.shown = true;
        ++m_session.nodeCount;
        level.nodeKey = std::to_string(m_session.nodeCount) + "K";
        int image = ImagePathKey;
        std::int32_t parent = -1;
        if (i == 0) {
            image = ImageRoot;
        } else {
            parent = levels[i - 1].nodeIndex;
            if (i == d && keyHit) {
                image = ImageKeyHit;
            }
        }
        std::uint64_t time = 0;
        if (m_extras.keyTimes && level.handle != NullHandle) {
            KeyInfo info;
            if (m_registry.queryKeyInfo(level.handle, info) == ERROR_SUCCESS) {
                time = info.lastWriteTime;
            }
        }
        level.nodeIndex = m_tree.add(level.nodeKey, level.name, image, parent, true, time);
    }
}

void Scan::walkSubtree(SubtreeJob& job, Handle root, std::string_view rootName) {
    job.ok = false;
    if (root != m_heldRoot) {
        closeHeldPath(0);
        m_heldRoot = root;
    }
    // The keys the last job left open, as far as its path and this one agree.
    std::size_t common = 0;
    while (common < m_held.size() && common < job.path.size() &&
           m_held[common].index == job.path[common].first &&
           m_held[common].name == job.path[common].second) {
        ++common;
    }
    closeHeldPath(common);
    for (std::size_t i = common; i < job.path.size(); ++i) {
        const Handle parent = i == 0 ? root : m_held[i - 1].handle;
        const auto& [subkey, name] = job.path[i];
        Handle child = NullHandle;
        if (m_registry.enumKey(parent, subkey, m_name, MaxSubkeyNameLength) != ERROR_SUCCESS ||
            m_name != name || m_registry.openKey(parent, name, KEY_READ, child) != ERROR_SUCCESS) {
            return;
        }
        m_held.push_back(HeldKey{subkey, name, child});
    }
    m_counters = {};
    m_untimedHits = 0;
    m_pauseRequested = false;
    // The table's rows and their stacks keep their storage from job to job.
    if (m_table.size() != 2) {
        m_table.assign(1, MajorKey{"", Stage::DN, {}});
        addMajorKey(rootName);
    }
    m_table[1].name.assign(rootName);
    m_table[1].status = Stage::IN;
    LevelStack& levels = m_table[1].levels;
    levels.clear();
    levels.push(root, rootName);
    for (const HeldKey& held : m_held) {
        levels.push(held.handle, held.name);
    }
    levels.back().stage = Stage::SL;
    levels.back().subkeyIndex = static_cast<std::int32_t>(job.begin);
    m_jobDepth = job.path.size();
    m_jobEnd = job.end;
    const bool walked = recurseKey(1, static_cast<int>(m_jobDepth));
    // A walk stopped part way leaves the keys below the path open.
    while (levels.size() > m_jobDepth + 1) {
        if (levels.back().handle != NullHandle) {
            m_registry.closeKey(levels.back().handle);
        }
        levels.pop();
    }
    levels.clear(); // the path's keys are held open by m_held, not by the table
    job.ok = walked && !m_pauseRequested;
    job.counters = m_counters;
    job.untimedHits = m_untimedHits;
    if (m_tree.size() > 0) {
        job.tree = std::move(m_tree);
        m_tree = HitTree{};
    }
}

void Scan::closeHeldPath(std::size_t keep) {
    while (m_held.size() > keep) {
        m_registry.closeKey(m_held.back().handle);
        m_held.pop_back();
    }
}

bool Scan::takeSubtree(int index, std::size_t depth, SubtreeJob& job) {
    if (!job.ok || !job.record || (job.tree && m_window.autoStop()) ||
        !m_registry.canAdopt(*job.record)) {
        return false;
    }

    m_registry.adopt(*job.record);
    m_counters += job.counters;
    m_untimedHits += job.untimedHits;
    if (!job.tree) {
        return true;
    }
    // The job's nodes, made here in the order it made them: those of the levels down to
    // `depth` are this stack's own, made as its walk would make them; the rest are new.
    const auto& levels = m_table[index].levels;
    const HitTree& tree = *job.tree;
    std::vector<std::int32_t> mapped(tree.size());
    std::vector<std::size_t> nodeDepth(tree.size());
    for (std::size_t j = 0; j < tree.size(); ++j) {
        const TreeNode& node = tree[j];
        const std::size_t d =
            node.parent < 0 ? 0 : nodeDepth[static_cast<std::size_t>(node.parent)] + 1;
        nodeDepth[j] = d;
        if (d <= depth) {
            showLevels(index, d, false);
            mapped[j] = levels[d].nodeIndex;
            continue;
        }
        ++m_session.nodeCount;
        std::string key = std::to_string(m_session.nodeCount) + "K";
        const std::int32_t parent = mapped[static_cast<std::size_t>(node.parent)];
        mapped[j] =
            node.kind == NodeKind::Value
                ? m_tree.addValue(std::move(key), node.text, node.image, parent, node.valueType,
                                  tree.valueName(j), node.data, node.valueIndex)
                : m_tree.add(std::move(key), node.text, node.image, parent, node.expanded,
                             node.lastWriteTime);
    }
    return true;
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
