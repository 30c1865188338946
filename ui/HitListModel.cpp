/*
 * Presents a scan's hits as a sortable, filterable Qt table, even while the scan adds to them.
 * sync appends new hits to m_hits, whose indexes, the positions, stay fixed; m_order lists
 * positions in sort order, m_keep marks those the filter lets through, and m_shown, one entry a
 * row, is m_order reduced to the marked ones. Filters run in slices on the model's thread while
 * the tree grows, else on worker threads whose result returns as a queued call and counts only
 * while m_generation is unchanged. Those threads read the tree and the source texts without locks,
 * so stopFilter must precede changes to them.
 */
#include "HitListModel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>

#include "Program.h"
#include "engine/FormatValue.h"
#include "engine/TextMatcher.h"
#include "output/PathChain.h"
#ifdef TOLMARK_HAVE_REGEX
#include "regex/RegexPattern.h"
#endif

namespace tolmark::ui {

namespace {

// Rows a filter thread takes before it looks whether it is still wanted.
constexpr std::size_t CancelCheckEvery = 1024;
// While the walk goes on, the window's thread filters for this long at each pass of
// events, looking at the clock every so many rows.
constexpr auto StepTime = std::chrono::milliseconds(8);
// A slice can end only at a multiple of this count, so it may outlast StepTime by the work of up
// to 256 rows.
constexpr std::size_t StepCheckEvery = 256;
// The most threads a filter uses.
constexpr unsigned MaxFilterThreads = 4;
// The longest text a cell shows; the rest is in the value view.
constexpr int MaxCellLength = 4096;

// Only ASCII letters are folded; bytes of longer UTF-8 sequences stay as they are, so é and É
// count as different. Folding to upper case puts the underscore after the letters.
char fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Text order: letters without regard to case, then shorter first; texts that differ
// only in case are equal, so they keep their order.
int compareText(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned: where char is signed, bytes from 0x80 up would otherwise sort
        // before ASCII.
        const auto ca = static_cast<unsigned char>(fold(a[i]));
        const auto cb = static_cast<unsigned char>(fold(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return 0;
}

// A row's sort key: a number, or the first 24 folded bytes of a text, so that
// comparing keys orders as compareText does wherever the keys differ. Most texts
// differ within them, so the texts themselves (scattered over the heap) are seldom
// read again.
struct SortKey {
    // Arrays compare from the first word on, and textKey puts the earliest byte highest in each
    // word, so three integer comparisons do the work of 24 byte comparisons.
    std::array<std::uint64_t, 3> words{};
    std::uint32_t length = 0; // of a text; equal keys of texts this short are equal texts
    bool operator<(const SortKey& other) const {
        return words != other.words ? words < other.words : length < other.length;
    }
    bool operator!=(const SortKey& other) const {
        return words != other.words || length != other.length;
    }
    bool whole() const { return length <= 24; }
};

SortKey textKey(std::string_view text) {
    SortKey key;
    // Capped rather than cut to 32 bits, as a huge length that wrapped to a small one would make
    // whole() true for a text that does not fit the key.
    key.length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
    // Runs through all 24 places even for short texts, so the bytes end up at the top of their
    // word with zeros behind. "Run" and "RUN" both give 0x52554E0000000000 in the first word and
    // zero in the others.
    for (std::size_t i = 0; i < 24; ++i) {
        std::uint64_t& word = key.words[i / 8];
        word <<= 8;
        if (i < text.size()) {
            word |= static_cast<unsigned char>(fold(text[i]));
        }
    }
    return key;
}

SortKey numberKey(std::uint64_t number) {
    SortKey key;
    key.words[0] = number;
    return key;
}

// Every root and key of the tree ranked by its full path, compared level by level
// (a key's subkeys follow it, before its next sibling): siblings sorted by name, then
// the tree walked in that order.
std::vector<std::uint32_t> keyRanks(const HitRows& rows) {
    const std::size_t count = rows.nodeCount();
    // Slot 0 stands for the roots, whose parent is -1. After the running sum, slot s owns
    // children[start[s]] up to start[s + 1]. A root 0 with subkeys 1 and 2 gives the counts 0 1 2
    // 0 0 and the sums 0 1 3 3 3: the root at place 0, its subkeys at 1 and 2.
    std::vector<std::uint32_t> start(count + 2, 0); // children of node p at slot p + 1
    for (std::size_t i = 0; i < count; ++i) {
        if (!rows.isValue(i)) {
            ++start[static_cast<std::size_t>(rows.parentOf(i) + 1) + 1];
        }
    }
    for (std::size_t i = 1; i < start.size(); ++i) {
        start[i] += start[i - 1];
    }
    std::vector<std::uint32_t> children(start.back());
    {
        // A copy that serves as write positions, so `start` keeps the bounds. Nodes are placed by
        // rising index, which leaves siblings in tree order until the sort.
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < count; ++i) {
            if (!rows.isValue(i)) {
                children[fill[static_cast<std::size_t>(rows.parentOf(i) + 1)]++] =
                    static_cast<std::uint32_t>(i);
            }
        }
    }
    // Stable, so siblings whose names differ only in case stay in tree order; compareRows settles
    // the same tie by node index.
    for (std::size_t slot = 0; slot + 1 < start.size(); ++slot) {
        std::stable_sort(children.begin() + start[slot], children.begin() + start[slot + 1],
                         [&](std::uint32_t a, std::uint32_t b) {
                             return compareText(rows.keyName(a), rows.keyName(b)) < 0;
                         });
    }
    // Values keep rank 0 here; sort looks a value up through its key.
    std::vector<std::uint32_t> rank(count, 0);
    std::uint32_t next = 0;
    std::vector<std::uint32_t> stack; // slots still to walk, children pushed in reverse
    // Pushed last to first, so that the first child is popped first. The explicit stack keeps a
    // deep tree from using up the thread's own.
    const auto pushChildren = [&](std::size_t slot) {
        for (std::uint32_t k = start[slot + 1]; k > start[slot]; --k) {
            stack.push_back(children[k - 1]);
        }
    };
    pushChildren(0);
    while (!stack.empty()) {
        const std::uint32_t node = stack.back();
        stack.pop_back();
        // A key is numbered before its subkeys, and these lie on the stack above its siblings, so
        // the whole subtree is numbered before the next sibling.
        rank[node] = next++;
        pushChildren(static_cast<std::size_t>(node) + 1);
    }
    return rank;
}

bool onlyOf(const std::string& needle, std::string_view alphabet) {
    return needle.find_first_not_of(alphabet) == std::string::npos;
}

} // namespace

// A filter's matcher: a plain text or a compiled regular expression, with what of
// a row's cells it can match at all.
struct HitListModel::Filter {
    std::string needle;
    std::optional<engine::TextMatcher> plain;
#ifdef TOLMARK_HAVE_REGEX
    std::unique_ptr<regex::RegexPattern> pattern;
#endif
    // Both stay true for a regular expression, of which nothing is known beforehand; startFilter
    // works them out for plain text.
    bool timeLike = true;   // may match a last-write time
    bool numberLike = true; // may match a size

    // One thread's means of matching: its own match data and path chain.
    struct Worker {
        const Filter& filter;
        std::unique_ptr<engine::TextPattern> pattern;
        output::PathChain chain{output::PathChain::Texts::AsTheyAre};
        // SIZE_MAX means that no time has been made yet. The values of a key share its last-write
        // time, so rows of the same key in a run format it once.
        std::size_t timeKey = SIZE_MAX;
        std::string timeText;

        explicit Worker(const Filter& f) : filter(f) {
#ifdef TOLMARK_HAVE_REGEX
            if (f.pattern) {
                pattern = f.pattern->clone();
            }
#endif
        }
        // A pattern takes precedence over plain text; with neither, nothing matches.
        bool holds(std::string_view text) const {
            if (pattern) {
                std::size_t length = 0;
                return pattern->find(text, length) != std::string_view::npos;
            }
            return filter.plain && filter.plain->matches(text);
        }
        // `source`: the row's Source cell.
        bool matches(const HitRows& rows, std::size_t node, std::string_view source) {
            // Cells are tested one by one, so a match cannot span two of them. The order puts the
            // cells at hand first and leaves the formatted time and the full path, which take more
            // work, for rows that nothing else has matched.
            const bool value = rows.isValue(node);
            if (holds(rows.name(node)) || holds(value ? "value" : "key") ||
                (!source.empty() && holds(source)) ||
                (value &&
                 (holds(engine::typeName(rows.type(node))) || holds(rows.displayText(node)) ||
                  (filter.numberLike && holds(std::to_string(rows.size(node))))))) {
                return true;
            }
            const std::size_t key = rows.keyOf(node);
            if (filter.timeLike) {
                if (key != timeKey) {
                    timeKey = key;
                    timeText = toUtf8(localTimeText(rows.lastWrite(node)));
                }
                if (!timeText.empty() && holds(timeText)) {
                    return true;
                }
            }
            return holds(chain.enter(rows.tree(), key));
        }
    };
};

HitListModel::HitListModel(QObject* parent) : QAbstractTableModel(parent) {}

HitListModel::~HitListModel() {
    // A std::thread destroyed while joinable ends the program, and the filter's thread uses this
    // object until it is joined.
    stopFilter();
}

void HitListModel::setTree(const engine::HitTree* tree, registry::Registry* registry) {
    // Must come before the replacements below: a running filter holds a plain pointer to the
    // HitRows and reads the sources.
    stopFilter();
    beginResetModel();
    m_tree = tree;
    m_rows = tree ? std::make_unique<HitRows>(*tree) : nullptr;
    m_sources = tree && registry ? std::make_unique<HitSources>(*registry, *tree) : nullptr;
    // Back to the first node, so that sync takes in the new tree from its start. m_match and the
    // sort column are left alone and are applied to its hits there.
    m_seen = 0;
    m_hits.clear();
    m_order.clear();
    m_keep.clear();
    m_shown.clear();
    m_source.clear();
    endResetModel();
    // Called after the reset has ended, because takeHits announces its rows with signals of its
    // own.
    sync();
}

// A filter worked out on the window's thread while the walk makes the tree grow, a
// slice at each pass of events.
struct HitListModel::Step {
    // Members are built in the order declared: `matched` takes its size from `candidates`, and
    // `worker` keeps a reference to the filter that the shared pointer holds. Moving them around
    // would break this.
    std::shared_ptr<Filter> filter;
    QString text;
    std::vector<std::uint32_t> candidates; // positions in m_hits
    std::vector<std::uint8_t> matched;     // by candidate
    std::size_t next = 0;                  // the candidate to match next
    Filter::Worker worker;
    Step(std::shared_ptr<Filter> f, QString t, std::vector<std::uint32_t> c)
        : filter(std::move(f)), text(std::move(t)), candidates(std::move(c)),
          matched(candidates.size(), 0), worker(*filter) {}
};

void HitListModel::sync() {
    // New hits come first, since takeHits adds them to the candidates of the step that then
    // continues.
    takeHits();
    if (m_step) {
        stepFilter();
    }
}

void HitListModel::stepFilter() {
    Step& step = *m_step;
    const auto start = std::chrono::steady_clock::now();
    while (step.next < step.candidates.size()) {
        const std::uint32_t position = step.candidates[step.next];
        step.matched[step.next] =
            step.worker.matches(*m_rows, m_hits[position], sourceText(position)) ? 1 : 0;
        ++step.next;
        // Leaves m_step in place with `next` advanced, so the following sync goes on from there.
        if (step.next % StepCheckEvery == 0 &&
            std::chrono::steady_clock::now() - start > StepTime) {
            return;
        }
    }
    // Taken out of m_step before applyFilter emits its signals, so a slot that sets another filter
    // finds no finished step to stop. The text and the matcher change only now; until here
    // takeHits judged new hits by the filter still in effect.
    const std::unique_ptr<Step> done = std::move(m_step);
    m_filterText = done->text;
    m_match = done->filter;
    applyFilter(m_generation.load(), std::move(done->candidates), std::move(done->matched));
}

void HitListModel::takeHits() {
    if (!m_rows || m_seen == m_rows->nodeCount()) {
        return;
    }
    const std::size_t before = m_hits.size();
    for (; m_seen < m_rows->nodeCount(); ++m_seen) {
        if (m_rows->isHit(m_seen)) {
            if (m_hits.size() == before && m_running) {
                // Its candidates leave the new hits out, and it reads the lists they join:
                // it starts again over all of them.
                stopFilter();
                m_pending = true;
            }
            m_hits.push_back(static_cast<std::uint32_t>(m_seen));
        }
    }
    if (m_hits.size() == before) {
        return;
    }
    // Has to precede the matching below, which looks up the Source cell by position through
    // sourceText.
    if (showsSources()) {
        for (std::size_t position = before; position < m_hits.size(); ++position) {
            m_source.push_back(m_sources->sourceOf(m_hits[position]));
        }
        m_sources->closeAll(); // the walk's keys are its own; the list holds none between
    }
    std::optional<Filter::Worker> worker;
    // Uses the filter in effect, not the one still being worked out, so new rows agree with those
    // already on view.
    if (m_match) {
        worker.emplace(*m_match);
    }
    const int firstRow = static_cast<int>(m_shown.size());
    for (std::size_t position = before; position < m_hits.size(); ++position) {
        m_order.push_back(static_cast<std::uint32_t>(position));
        const auto at = static_cast<std::uint32_t>(position);
        const bool keep = !worker || worker->matches(*m_rows, m_hits[position], sourceText(at));
        m_keep.push_back(keep ? 1 : 0);
        if (m_step) {
            // The filter under way takes them too.
            m_step->candidates.push_back(at);
            m_step->matched.push_back(0);
        }
    }
    // Counted beforehand because beginInsertRows wants the last row too, inclusive: with 10 rows
    // on view and 3 kept, rows 10 to 12. With none kept there is no such range, hence the test.
    int added = 0;
    for (std::size_t position = before; position < m_hits.size(); ++position) {
        added += m_keep[position];
    }
    if (added > 0) {
        beginInsertRows({}, firstRow, firstRow + added - 1);
        for (std::size_t position = before; position < m_hits.size(); ++position) {
            if (m_keep[position] != 0) {
                m_shown.push_back(static_cast<std::uint32_t>(position));
            }
        }
        endInsertRows();
    }
    // The rows enter at the end first, then sortIn moves them; it relies on the first `before`
    // entries of m_order being in order already.
    if (m_sortColumn >= 0) {
        sortIn(before);
    }
    emit countsChanged();
    if (m_pending && !m_growing) {
        startFilter();
    }
}

void HitListModel::setTreeGrowing(bool growing) {
    // A filter under way goes on in the other way: in slices while the tree grows, on
    // the threads when it stands still.
    stopFilter();
    // Also covers a filter that was asked for but is neither running nor applied.
    if (m_wantedFilter != m_filterText) {
        m_pending = true;
    }
    // Set before takeHits and startFilter, which both choose their way by it.
    m_growing = growing;
    if (!growing) {
        takeHits();
    }
    // takeHits may have started the filter already, which clears m_pending, so it is not started
    // twice. Without new hits it returns early, and the start happens here.
    if (m_pending) {
        startFilter();
    }
}

void HitListModel::setFilter(const QString& filter) {
    m_wantedFilter = filter;
    stopFilter();
    startFilter();
}

void HitListModel::stopFilter() {
    // Raised before the join: the threads compare it once every CancelCheckEvery rows, so the wait
    // is short, and a result already queued finds its number out of date.
    ++m_generation;
    if (m_worker.joinable()) {
        m_worker.join();
    }
    if (m_running || m_step) {
        m_running = false;
        m_step.reset();
        m_pending = true; // the stopped filter is still wanted
    }
}

void HitListModel::startFilter() {
    // Assigning to a std::thread that is still joinable would end the program, so even one that
    // has finished is joined first.
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_pending = false;
    const QString text = m_wantedFilter;
    auto filter = std::make_shared<Filter>();
    m_filterError.clear();
    // Without a text there is nothing to match: the rows are marked and rebuilt at once, with no
    // thread or step.
    if (text.isEmpty()) {
        m_filterText.clear();
        m_match.reset();
        std::fill(m_keep.begin(), m_keep.end(), 1);
        rebuildShown();
        emit filterFinished();
        return;
    }
    // A leading slash asks for a regular expression and is not part of it: "/^run" compiles
    // "^run".
    if (text.startsWith(QLatin1Char('/'))) {
#ifdef TOLMARK_HAVE_REGEX
        std::string error;
        filter->pattern = regex::RegexPattern::compile(toUtf8(text.mid(1)), false, &error);
        if (!filter->pattern) {
            m_filterError = QStringLiteral("Regular expression: ") + fromUtf8(error);
        }
#else
        m_filterError = QStringLiteral("Regular expressions are not part of this build");
#endif
        if (!m_filterError.isEmpty()) {
            // A failed expression counts as applied, with no rows, and filterFinished is emitted
            // as for a filter that worked.
            m_filterText = text;
            m_match.reset();
            std::fill(m_keep.begin(), m_keep.end(), 0);
            rebuildShown();
            emit filterFinished();
            return;
        }
    } else {
        filter->needle = toUtf8(text);
        filter->plain.emplace(filter->needle, false, false);
        // A needle with a character outside these sets cannot occur in such a cell, which spares
        // formatting it: "2024-0" is looked for in times but not in sizes, "run" in neither. The
        // first set has to cover whatever localTimeText writes.
        filter->timeLike = onlyOf(filter->needle, "0123456789-: ");
        filter->numberLike = onlyOf(filter->needle, "0123456789");
    }
    // A longer plain text can only narrow what a shorter one inside it kept.
    std::vector<std::uint32_t> candidates;
    // After "run", the text "runonce" need only look at the rows kept, as whatever contains it
    // contains "run" too. This does not hold for expressions, where "a|b" matches more than "a",
    // so they go through the full list.
    const bool narrowing = filter->plain && !m_filterText.isEmpty() &&
                           !m_filterText.startsWith(QLatin1Char('/')) && m_filterError.isEmpty() &&
                           text.contains(m_filterText);
    candidates.reserve(narrowing ? m_shown.size() : m_hits.size());
    for (std::uint32_t position = 0; position < m_hits.size(); ++position) {
        if (!narrowing || m_keep[position] != 0) {
            candidates.push_back(position);
        }
    }
    if (m_growing) {
        // The threads would read a tree that grows: the window's thread works it out,
        // a slice at a time, the first one now.
        m_step = std::make_unique<Step>(filter, text, std::move(candidates));
        stepFilter();
        return;
    }
    // Positions are turned into nodes here, so the threads need not read m_hits.
    std::vector<std::uint32_t> nodes(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        nodes[i] = m_hits[candidates[i]];
    }
    const std::uint64_t generation = ++m_generation;
    m_running = true;
    // Stays valid for the thread because setTree and the destructor stop the filter before m_rows
    // goes.
    const HitRows* rows = m_rows.get();
    m_worker =
        std::thread([this, rows, filter, text, generation, candidates = std::move(candidates),
                     nodes = std::move(nodes)]() mutable {
            // One byte a row, so that threads can write neighbouring results at the same time; the
            // packed bits of vector<bool> would not allow that.
            std::vector<std::uint8_t> matched(nodes.size(), 0);
            // One thread per 4096 rows begun, within the cores and MaxFilterThreads: 10000 rows
            // give 10000 / 4096 + 1 = 3. hardware_concurrency may answer 0, which the lower bound
            // turns into 1.
            const unsigned threads = std::clamp<unsigned>(
                std::min<std::size_t>(std::thread::hardware_concurrency(), nodes.size() / 4096 + 1),
                1, MaxFilterThreads);
            const auto run = [&](std::size_t from, std::size_t to) {
                Filter::Worker worker(*filter);
                for (std::size_t i = from; i < to; ++i) {
                    if ((i - from) % CancelCheckEvery == 0 && m_generation.load() != generation) {
                        return;
                    }
                    matched[i] = worker.matches(*rows, nodes[i], sourceText(candidates[i])) ? 1 : 0;
                }
            };
            std::vector<std::thread> helpers;
            // Rounded up so that no row is left over: 10000 rows on 3 threads make pieces of 3334,
            // the last one ending early at 10000. The first piece is done on this thread itself.
            const std::size_t piece = (nodes.size() + threads - 1) / threads;
            for (unsigned t = 1; t < threads; ++t) {
                const std::size_t from = std::min(nodes.size(), piece * t);
                helpers.emplace_back(run, from, std::min(nodes.size(), from + piece));
            }
            run(0, std::min(nodes.size(), piece));
            // The helpers use `run` and `matched` by reference, so they must end before these go
            // out of scope or are moved.
            for (std::thread& helper : helpers) {
                helper.join();
            }
            if (m_generation.load() != generation) {
                return;
            }
            // The model's lists and signals belong to its own thread, so the result is handed over
            // there instead of being applied here.
            QMetaObject::invokeMethod(
                this,
                [this, filter, text, generation, candidates = std::move(candidates),
                 matched = std::move(matched)]() mutable {
                    // Tested again, since the filter may have been stopped between posting this
                    // call and its delivery.
                    if (m_generation.load() != generation) {
                        return;
                    }
                    m_filterText = text;
                    m_match = filter;
                    applyFilter(generation, std::move(candidates), std::move(matched));
                },
                Qt::QueuedConnection);
        });
}

void HitListModel::applyFilter(std::uint64_t, std::vector<std::uint32_t> candidates,
                               std::vector<std::uint8_t> matched) {
    // Posting the result was the thread's last act, so this hardly waits.
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_running = false;
    // Positions that were not candidates end up hidden; when narrowing, the filter before had
    // dropped them already.
    std::fill(m_keep.begin(), m_keep.end(), 0);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        m_keep[candidates[i]] = matched[i];
    }
    rebuildShown();
    emit filterFinished();
}

void HitListModel::waitForFilter() {
    // Ends at once while the tree grows, because slices advance through sync and waiting here
    // would not bring them on.
    while (filtering() && !m_growing) {
        if (m_worker.joinable()) {
            m_worker.join();
        }
        // The joined thread left its result as a posted event; it is delivered by hand, as no
        // event loop runs during this wait.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (m_pending && !m_running) {
            startFilter();
        }
    }
}

// A full reset, after which views drop their selection. sortIn avoids that by reporting a layout
// change.
void HitListModel::rebuildShown() {
    beginResetModel();
    m_shown.clear();
    for (const std::uint32_t position : m_order) {
        if (m_keep[position] != 0) {
            m_shown.push_back(position);
        }
    }
    endResetModel();
    emit countsChanged();
}

void HitListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount) {
        return;
    }
    // Remembered even without a tree, so that hits arriving later are sorted in.
    m_sortColumn = column;
    m_sortOrder = order;
    if (!m_rows) {
        return;
    }
    const HitRows& rows = *m_rows;
    struct Entry {
        SortKey key;
        std::uint32_t position;
    };
    std::vector<Entry> entries(m_order.size());
    std::vector<std::uint32_t> ranks;
    std::map<std::uint32_t, std::uint64_t> typeRanks;
    if (column == Key) {
        ranks = keyRanks(rows);
    } else if (column == Source) {
        // The few texts ranked once, each row then by its text's rank.
        std::vector<std::uint32_t> ids;
        for (const std::uint32_t id : m_source) {
            if (id >= ranks.size()) {
                // UINT32_MAX marks an id not met yet. The 0 set below only records that it was,
                // until the true rank replaces it.
                ranks.resize(id + 1, UINT32_MAX);
            }
            if (ranks[id] == UINT32_MAX) {
                ranks[id] = 0;
                ids.push_back(id);
            }
        }
        std::stable_sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) {
            return compareText(m_sources->text(a), m_sources->text(b)) < 0;
        });
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ranks[ids[i]] = static_cast<std::uint32_t>(i);
        }
    } else if (column == Type) {
        std::vector<std::pair<std::string, std::uint32_t>> names;
        for (const std::uint32_t node : m_hits) {
            // emplace reports true the first time a type is seen, so typeName is called for
            // distinct types rather than for every row.
            if (rows.isValue(node) && typeRanks.emplace(rows.type(node), 0).second) {
                names.emplace_back(engine::typeName(rows.type(node)), rows.type(node));
            }
        }
        std::sort(names.begin(), names.end(),
                  [](const auto& a, const auto& b) { return compareText(a.first, b.first) < 0; });
        for (std::size_t i = 0; i < names.size(); ++i) {
            // With REG_BINARY, REG_DWORD and REG_SZ present the ranks are 1, 2 and 3.
            typeRanks[names[i].second] = i + 1; // keys, without a type, first
        }
    }
    // Keys made in the tree's order, which reads the tree front to back, then taken
    // in the present order.
    std::vector<SortKey> keys(m_hits.size());
    for (std::size_t position = 0; position < m_hits.size(); ++position) {
        const std::uint32_t node = m_hits[position];
        const bool value = rows.isValue(node);
        std::uint64_t number = 0;
        SortKey key;
        switch (column) {
        case Key:
            number = ranks[rows.keyOf(node)];
            break;
        case Name:
            key = textKey(rows.name(node));
            break;
        case Kind:
            number = value ? 1 : 0;
            break;
        case Type:
            number = value ? typeRanks[rows.type(node)] : 0;
            break;
        case Data:
            key = textKey(rows.displayText(node));
            break;
        case Size:
            // The added 1 keeps an empty value, at 1, apart from a key, at 0.
            number = value ? rows.size(node) + 1 : 0; // keys, without a size, first
            break;
        case LastWrite:
            number = rows.lastWrite(node);
            break;
        case Source:
            number = position < m_source.size() ? ranks[m_source[position]] : 0;
            break;
        default:
            break;
        }
        keys[position] = column == Name || column == Data ? key : numberKey(number);
    }
    for (std::size_t i = 0; i < m_order.size(); ++i) {
        entries[i] = Entry{keys[m_order[i]], m_order[i]};
    }
    keys = {};
    const bool textColumn = column == Name || column == Data;
    const auto less = [&](const Entry& a, const Entry& b) {
        if (a.key != b.key) {
            return a.key < b.key;
        }
        // Equal keys settle the matter for numbers and for texts that fit; longer texts are read
        // in full.
        if (!textColumn || a.key.whole()) {
            return false;
        }
        const std::uint32_t na = m_hits[a.position];
        const std::uint32_t nb = m_hits[b.position];
        return column == Name ? compareText(rows.name(na), rows.name(nb)) < 0
                              : compareText(rows.displayText(na), rows.displayText(nb)) < 0;
    };
    if (order == Qt::AscendingOrder) {
        std::stable_sort(entries.begin(), entries.end(), less);
    } else {
        // The arguments are swapped instead of the result being reversed, so ties keep their
        // present order in this direction too. Sorting by Name and then by Type thus leaves the
        // names in order within each type.
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const Entry& a, const Entry& b) { return less(b, a); });
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        m_order[i] = entries[i].position;
    }
    rebuildShown();
}

// Compares two positions, not rows, straight from the tree. The ranks sort works with are not
// kept, and new keys would put them out of date anyway.
int HitListModel::compareRows(std::uint32_t a, std::uint32_t b) const {
    const HitRows& rows = *m_rows;
    const std::uint32_t na = m_hits[a];
    const std::uint32_t nb = m_hits[b];
    const bool va = rows.isValue(na);
    const bool vb = rows.isValue(nb);
    const auto number = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (m_sortColumn) {
    case Key: {
        // Level by level from the roots, as keyRanks orders: siblings by name, then
        // by their place in the tree; a key before the keys below it.
        const auto chain = [&](std::size_t node) {
            // Collected from the node's key upwards until parentOf gives -1, then reversed to
            // start at the root.
            std::vector<std::size_t> path;
            for (auto at = static_cast<std::int32_t>(rows.keyOf(node)); at >= 0;
                 at = rows.parentOf(static_cast<std::size_t>(at))) {
                path.push_back(static_cast<std::size_t>(at));
            }
            std::reverse(path.begin(), path.end());
            return path;
        };
        const std::vector<std::size_t> pa = chain(na);
        const std::vector<std::size_t> pb = chain(nb);
        // The first level where the paths part decides. If there is none, one key lies above the
        // other and the shorter path comes first, or both are the same key and tie.
        for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
            if (pa[i] != pb[i]) {
                const int c = compareText(rows.keyName(pa[i]), rows.keyName(pb[i]));
                return c != 0 ? c : number(pa[i], pb[i]);
            }
        }
        return number(pa.size(), pb.size());
    }
    case Name:
        return compareText(rows.name(na), rows.name(nb));
    case Kind:
        return number(va ? 1 : 0, vb ? 1 : 0);
    case Type:
        // Keys have no type and come before values; two keys tie.
        if (!va || !vb) {
            return number(va ? 1 : 0, vb ? 1 : 0);
        }
        return compareText(engine::typeName(rows.type(na)), engine::typeName(rows.type(nb)));
    case Data:
        return compareText(rows.displayText(na), rows.displayText(nb));
    case Size:
        return number(va ? rows.size(na) + 1 : 0, vb ? rows.size(nb) + 1 : 0);
    case LastWrite:
        return number(rows.lastWrite(na), rows.lastWrite(nb));
    case Source:
        return compareText(sourceText(a), sourceText(b));
    default:
        return 0;
    }
}

void HitListModel::sortIn(std::size_t before) {
    const auto less = [this](std::uint32_t a, std::uint32_t b) {
        return m_sortOrder == Qt::AscendingOrder ? compareRows(a, b) < 0 : compareRows(b, a) < 0;
    };
    std::vector<std::uint32_t> joined(m_order.begin() + static_cast<std::ptrdiff_t>(before),
                                      m_order.end());
    std::stable_sort(joined.begin(), joined.end(), less);
    // Each goes after the rows it ties with: they come before it in the tree, as a
    // stable sort of all the rows would leave them.
    std::vector<std::uint32_t> order;
    order.reserve(m_order.size());
    auto from = m_order.begin();
    const auto end = m_order.begin() + static_cast<std::ptrdiff_t>(before);
    for (const std::uint32_t position : joined) {
        // Since `joined` is sorted, each search can begin where the one before ended. Old rows a c
        // c and new rows b c give a, b, c, c and then the new c.
        const auto to = std::upper_bound(from, end, position, less);
        order.insert(order.end(), from, to);
        order.push_back(position);
        from = to;
    }
    order.insert(order.end(), from, end);

    // The rows were shown at the end; they move to their places as a sort moves rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The old rows are kept to translate persistent indexes, such as a selection, from old row to
    // position and on to the new row.
    const std::vector<std::uint32_t> shownBefore = std::move(m_shown);
    m_order = std::move(order);
    m_shown.clear();
    m_shown.reserve(shownBefore.size());
    for (const std::uint32_t position : m_order) {
        if (m_keep[position] != 0) {
            m_shown.push_back(position);
        }
    }
    const QModelIndexList persistent = persistentIndexList();
    if (!persistent.isEmpty()) {
        std::vector<int> rowOf(m_hits.size(), -1);
        for (std::size_t row = 0; row < m_shown.size(); ++row) {
            rowOf[m_shown[row]] = static_cast<int>(row);
        }
        QModelIndexList moved;
        moved.reserve(persistent.size());
        for (const QModelIndex& index : persistent) {
            const int row =
                index.row() >= 0 && static_cast<std::size_t>(index.row()) < shownBefore.size()
                    ? rowOf[shownBefore[static_cast<std::size_t>(index.row())]]
                    : -1;
            moved.push_back(row < 0 ? QModelIndex() : createIndex(row, index.column()));
        }
        changePersistentIndexList(persistent, moved);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::int32_t HitListModel::nodeAt(int row) const {
    // Rows outside the list give -1, which cellText and data turn into an empty answer.
    if (row < 0 || static_cast<std::size_t>(row) >= m_shown.size()) {
        return -1;
    }
    return static_cast<std::int32_t>(m_hits[m_shown[static_cast<std::size_t>(row)]]);
}

QString HitListModel::columnTitle(int column) {
    switch (column) {
    case Key:
        return QStringLiteral("Key");
    case Name:
        return QStringLiteral("Name");
    case Kind:
        return QStringLiteral("Kind");
    case Type:
        return QStringLiteral("Type");
    case Data:
        return QStringLiteral("Data");
    case Size:
        return QStringLiteral("Size");
    case LastWrite:
        return QStringLiteral("Last write");
    case Source:
        return QStringLiteral("Source");
    default:
        return {};
    }
}

// Gives the full text of a cell; data() shortens it for display.
QString HitListModel::cellText(int row, int column) const {
    const std::int32_t at = nodeAt(row);
    if (at < 0) {
        return {};
    }
    const auto node = static_cast<std::size_t>(at);
    const HitRows& rows = *m_rows;
    const bool value = rows.isValue(node);
    switch (column) {
    case Key:
        return fromUtf8(rows.keyPath(node));
    case Name:
        return fromUtf8(std::string(rows.name(node)));
    case Kind:
        return value ? QStringLiteral("value") : QStringLiteral("key");
    case Type:
        return value ? fromUtf8(engine::typeName(rows.type(node))) : QString();
    case Data:
        return fromUtf8(std::string(rows.displayText(node)));
    case Size:
        return value ? QString::number(rows.size(node)) : QString();
    case LastWrite:
        return localTimeText(rows.lastWrite(node));
    case Source:
        return fromUtf8(sourceText(m_shown[static_cast<std::size_t>(row)]));
    default:
        return {};
    }
}

std::string_view HitListModel::sourceText(std::uint32_t position) const {
    // m_source stays empty while sources are not shown, hence the test. Filter threads call this
    // too, so m_source must not grow while they run.
    return position < m_source.size() ? std::string_view(m_sources->text(m_source[position]))
                                      : std::string_view();
}

std::size_t HitListModel::rowBytes() const {
    // Counts capacities, the memory held, which may exceed what the rows need.
    return (m_hits.capacity() + m_order.capacity() + m_shown.capacity() + m_source.capacity()) *
               sizeof(std::uint32_t) +
           m_keep.capacity();
}

int HitListModel::rowCount(const QModelIndex& parent) const {
    // In a flat table the rows lie under the invalid parent index; cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

int HitListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HitListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || nodeAt(index.row()) < 0) {
        return {};
    }
    // A cell as shown: at most MaxCellLength characters, the rest marked by an ellipsis.
    const auto shown = [&] {
        QString text = cellText(index.row(), index.column());
        // Counted in QString's UTF-16 units; a shortened text is one longer than the limit because
        // of the ellipsis.
        if (text.size() > MaxCellLength) {
            text.truncate(MaxCellLength);
            text.append(QChar(0x2026));
        }
        return text;
    };
    switch (role) {
    case Qt::DisplayRole:
        return shown();
    case Qt::ToolTipRole:
        if (index.column() == Key || index.column() == Data || index.column() == Name) {
            const QString text = shown();
            // An invalid QVariant for an empty cell tells the view that there is no tooltip.
            return text.isEmpty() ? QVariant() : QVariant(plainToolTip(text));
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == Size) {
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        }
        return {};
    case NodeRole:
        return nodeAt(index.row());
    default:
        return {};
    }
}

QVariant HitListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        return columnTitle(section);
    }
    return {};
}

} // namespace tolmark::ui
