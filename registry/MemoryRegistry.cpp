#include "MemoryRegistry.h"

#include <algorithm>
#include <cstring>

#include "Text.h"

namespace tolmark::registry {

namespace {

using Key = MemoryRegistry::Key;

// A fork's record: nothing to take over.
class MemoryRecord final : public ForkRecord {};

// An insertion this close to the end of the sorted subkeys moves them in place.
constexpr std::ptrdiff_t NearTheEnd = 64;

bool lessBySortKey(const std::unique_ptr<Key>& key, const std::u16string& sortKey) {
    return key->sortKey < sortKey;
}

bool inOrder(const std::unique_ptr<Key>& a, const std::unique_ptr<Key>& b) {
    return a->sortKey < b->sortKey;
}

// End of the subkeys that are in enumeration order.
std::vector<std::unique_ptr<Key>>::iterator sortedEnd(Key& parent) {
    return parent.unsorted
               ? parent.subkeys.begin() + static_cast<std::ptrdiff_t>(parent.unsorted->from)
               : parent.subkeys.end();
}

std::uint32_t hashOf(const std::u16string& sortKey) {
    return static_cast<std::uint32_t>(std::hash<std::u16string_view>{}(sortKey));
}

// The slot of `sortKey` in the index of the unsorted subkeys of `parent`: the slot
// that names it, or the free slot where it would go.
std::pair<std::uint32_t, std::uint32_t>& slotOf(Key& parent, const std::u16string& sortKey,
                                                std::uint32_t hash) {
    auto& index = parent.unsorted->index;
    const std::size_t mask = index.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        auto& slot = index[i];
        if (slot.second == 0 ||
            (slot.first == hash && parent.subkeys[slot.second - 1]->sortKey == sortKey)) {
            return slot;
        }
    }
}

// Enters the last subkey of `parent` into the index, growing it first when needed.
void indexLastSubkey(Key& parent) {
    auto& index = parent.unsorted->index;
    const std::size_t count = parent.subkeys.size() - parent.unsorted->from; // with the new one
    if (2 * count > index.size()) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> old(
            std::max<std::size_t>(16, 2 * index.size()));
        old.swap(index);
        for (const auto& slot : old) {
            if (slot.second != 0) {
                slotOf(parent, parent.subkeys[slot.second - 1]->sortKey, slot.first) = slot;
            }
        }
    }
    const std::uint32_t hash = hashOf(parent.subkeys.back()->sortKey);
    slotOf(parent, parent.subkeys.back()->sortKey,
           hash) = {hash, static_cast<std::uint32_t>(parent.subkeys.size())};
}

// The direct subkey with this sort key; nullptr when there is none.
Key* findBySortKey(Key& parent, const std::u16string& sortKey) {
    const auto end = sortedEnd(parent);
    const auto it = std::lower_bound(parent.subkeys.begin(), end, sortKey, lessBySortKey);
    if (it != end && (*it)->sortKey == sortKey) {
        return it->get();
    }
    if (parent.unsorted) {
        const std::uint32_t position = slotOf(parent, sortKey, hashOf(sortKey)).second;
        return position != 0 ? parent.subkeys[position - 1].get() : nullptr;
    }
    return nullptr;
}

bool isAsciiOnly(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool namesMatch(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    // ASCII names compare without folding whole strings.
    bool ascii = true;
    if (a.size() == b.size()) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto x = static_cast<unsigned char>(a[i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if ((x | y) >= 0x80) {
                ascii = false;
                break;
            }
            const auto ux = (x >= 'a' && x <= 'z') ? x - 32 : x;
            const auto uy = (y >= 'a' && y <= 'z') ? y - 32 : y;
            if (ux != uy) {
                return false;
            }
        }
        if (ascii) {
            return true;
        }
    } else if (isAsciiOnly(a) && isAsciiOnly(b)) {
        return false;
    }
    return caseFoldKey(a) == caseFoldKey(b);
}

} // namespace

bool MemoryRegistry::sameName(std::string_view a, std::string_view b) {
    return namesMatch(a, b);
}

std::u16string caseFoldKey(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t c = decodeUtf8(utf8, pos);
        if (c >= InvalidByteBase) {
            out.push_back(static_cast<char16_t>(0xDC00 + (c - InvalidByteBase))); // stays distinct
            continue;
        }
        appendUtf16(out, foldCase(c));
    }
    return out;
}

MemoryRegistry::MemoryRegistry(bool withDynData) {
    for (const PredefinedRoot& root : Roots) {
        if (root.handle != HKEY_DYN_DATA) {
            m_roots[root.handle - HKEY_CLASSES_ROOT] = std::make_unique<Key>();
            m_roots[root.handle - HKEY_CLASSES_ROOT]->store = &m_store;
        }
    }
    if (withDynData) {
        ensureRoot(HKEY_DYN_DATA);
    }
}

MemoryRegistry::~MemoryRegistry() {
    // Tear the trees down iteratively: a deep chain of keys would overflow the
    // stack through nested destructors.
    std::vector<std::unique_ptr<Key>> pending;
    for (auto& root : m_roots) {
        if (root) {
            pending.push_back(std::move(root));
        }
    }
    while (!pending.empty()) {
        std::unique_ptr<Key> key = std::move(pending.back());
        pending.pop_back();
        for (auto& sub : key->subkeys) {
            pending.push_back(std::move(sub));
        }
    }
}

MemoryRegistry::Key* MemoryRegistry::root(Handle predefined) {
    if (predefined < HKEY_CLASSES_ROOT || predefined > HKEY_DYN_DATA) {
        return nullptr;
    }
    return roots()[predefined - HKEY_CLASSES_ROOT].get();
}

MemoryRegistry::Key& MemoryRegistry::ensureRoot(Handle predefined) {
    auto& slot = roots().at(predefined - HKEY_CLASSES_ROOT);
    if (!slot) {
        slot = std::make_unique<Key>();
        slot->store = &m_tree->m_store;
    }
    return *slot;
}

MemoryRegistry::Key* MemoryRegistry::findSubkey(Key& parent, std::string_view name) {
    return findBySortKey(parent, caseFoldKey(name));
}

MemoryRegistry::Key& MemoryRegistry::createSubkey(Key& parent, std::string_view name) {
    std::u16string sortKey = caseFoldKey(name);
    auto& subkeys = parent.subkeys;
    // Files usually list siblings in order, so appending is the common case. A name
    // that belongs further back goes in place when that moves few keys, and otherwise
    // after the sorted ones, to be sorted in at the next enumeration: inserting each
    // one in place would make siblings listed in reverse cost quadratic time.
    auto at = subkeys.end();
    bool sorted = true;
    if (parent.unsorted || (!subkeys.empty() && !(subkeys.back()->sortKey < sortKey))) {
        if (Key* existing = findBySortKey(parent, sortKey)) {
            return *existing;
        }
        if (!parent.unsorted) {
            at = std::lower_bound(subkeys.begin(), subkeys.end(), sortKey, lessBySortKey);
        }
        sorted = !parent.unsorted && subkeys.end() - at < NearTheEnd;
    }
    auto key = std::make_unique<Key>();
    key->name = std::string(name);
    key->sortKey = std::move(sortKey);
    key->parent = &parent;
    key->store = parent.store;
    if (!parent.store->sources.empty()) {
        key->source = static_cast<std::uint32_t>(parent.store->sources.size() - 1);
    }
    if (sorted) {
        return **subkeys.insert(at, std::move(key));
    }
    if (!parent.unsorted) {
        parent.unsorted = std::make_unique<UnsortedSubkeys>();
        parent.unsorted->from = subkeys.size();
    }
    Key& added = *subkeys.emplace_back(std::move(key));
    indexLastSubkey(parent);
    return added;
}

void MemoryRegistry::sortSubkeys(Key& key) {
    if (!key.unsorted) {
        return;
    }
    const auto from = sortedEnd(key);
    // Names listed in reverse need no sort, only turning round.
    const auto reversed = [](const std::unique_ptr<Key>& a, const std::unique_ptr<Key>& b) {
        return inOrder(b, a);
    };
    if (std::is_sorted(from, key.subkeys.end(), reversed)) {
        std::reverse(from, key.subkeys.end());
    } else {
        std::sort(from, key.subkeys.end(), inOrder);
    }
    std::inplace_merge(key.subkeys.begin(), from, key.subkeys.end(), inOrder);
    key.unsorted.reset();
}

void MemoryRegistry::sortSubtree(Key& from) {
    std::vector<Key*> pending{&from};
    while (!pending.empty()) {
        Key& key = *pending.back();
        pending.pop_back();
        sortSubkeys(key);
        for (const auto& sub : key.subkeys) {
            if (!sub->subkeys.empty()) {
                pending.push_back(sub.get());
            }
        }
    }
}

MemoryRegistry::Key* MemoryRegistry::findPath(Key& from, std::string_view path) {
    Key* key = &from;
    while (key && !path.empty()) {
        const std::size_t cut = path.find('\\');
        key = findSubkey(*key, path.substr(0, cut));
        path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    }
    return key;
}

MemoryRegistry::Key& MemoryRegistry::createPath(Key& from, std::string_view path) {
    Key* key = &from;
    while (!path.empty()) {
        const std::size_t cut = path.find('\\');
        key = &createSubkey(*key, path.substr(0, cut));
        path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    }
    return *key;
}

bool MemoryRegistry::deleteSubkey(Key& parent, std::string_view name) {
    sortSubkeys(parent);
    const std::u16string sortKey = caseFoldKey(name);
    const auto it =
        std::lower_bound(parent.subkeys.begin(), parent.subkeys.end(), sortKey, lessBySortKey);
    if (it == parent.subkeys.end() || (*it)->sortKey != sortKey) {
        return false;
    }
    std::vector<std::unique_ptr<Key>> pending;
    pending.push_back(std::move(*it));
    parent.subkeys.erase(it);
    while (!pending.empty()) {
        std::unique_ptr<Key> key = std::move(pending.back());
        pending.pop_back();
        for (auto& sub : key->subkeys) {
            pending.push_back(std::move(sub));
        }
    }
    return true;
}

void MemoryRegistry::setValue(Key& key, std::string_view name, std::uint32_t type,
                              std::string_view data) {
    for (std::size_t i = 0; i < key.values.size(); ++i) {
        if (namesMatch(key.values[i].name(), name)) {
            replaceValue(key, i, type, data);
            return;
        }
    }
    addValue(key, name, type, data);
}

namespace {

// A value's bytes in `arena`: its sizes (when they do not pack), name and data.
MemoryRegistry::Value placeValue(ByteArena& arena, std::uint32_t type, std::string_view name,
                                 std::string_view data) {
    MemoryRegistry::Value value;
    value.type = type;
    // A name of 4095 bytes would pack to Unpacked itself.
    const bool packed = name.size() < (1u << 12) - 1 && data.size() < (1u << 20);
    const std::size_t header = packed ? 0 : 2 * sizeof(std::uint64_t);
    // At least a byte, so that even a blank value without data lies in the arena, where
    // its place tells which file it came from.
    char* bytes = arena.allocate(std::max<std::size_t>(1, header + name.size() + data.size()));
    if (packed) {
        value.sizes = static_cast<std::uint32_t>(name.size() << 20 | data.size());
    } else {
        const std::uint64_t sizes[2] = {name.size(), data.size()};
        std::memcpy(bytes, sizes, sizeof sizes);
        value.sizes = MemoryRegistry::Value::Unpacked;
    }
    bytes += header;
    if (!name.empty()) {
        std::memcpy(bytes, name.data(), name.size());
    }
    if (!data.empty()) {
        std::memcpy(bytes + name.size(), data.data(), data.size());
    }
    value.bytes = bytes;
    return value;
}

} // namespace

std::size_t MemoryRegistry::Value::nameSize() const {
    if (sizes != Unpacked) {
        return sizes >> 20;
    }
    std::uint64_t size = 0;
    std::memcpy(&size, bytes - 2 * sizeof size, sizeof size);
    return static_cast<std::size_t>(size);
}

std::size_t MemoryRegistry::Value::dataSize() const {
    if (sizes != Unpacked) {
        return sizes & ((1u << 20) - 1);
    }
    std::uint64_t size = 0;
    std::memcpy(&size, bytes - sizeof size, sizeof size);
    return static_cast<std::size_t>(size);
}

void MemoryRegistry::addValue(Key& key, std::string_view name, std::uint32_t type,
                              std::string_view data) {
    key.values.push_back(placeValue(key.store->arena, type, name, data));
}

void MemoryRegistry::replaceValue(Key& key, std::size_t index, std::uint32_t type,
                                  std::string_view data) {
    Value& value = key.values[index];
    const std::string name(value.name());
    value = placeValue(key.store->arena, type, name, data);
}

void MemoryRegistry::shrinkValues(Key& from) {
    std::vector<Key*> pending{&from};
    while (!pending.empty()) {
        Key& key = *pending.back();
        pending.pop_back();
        if (key.values.capacity() > key.values.size() + key.values.size() / 8) {
            key.values.shrink_to_fit();
        }
        for (const auto& sub : key.subkeys) {
            pending.push_back(sub.get());
        }
    }
}

bool MemoryRegistry::deleteValue(Key& key, std::string_view name) {
    auto it = std::find_if(key.values.begin(), key.values.end(),
                           [&](const Value& value) { return namesMatch(value.name(), name); });
    if (it == key.values.end()) {
        return false;
    }
    key.values.erase(it);
    return true;
}

MemoryRegistry::Key* MemoryRegistry::resolve(Handle key) {
    if (key >= HKEY_CLASSES_ROOT) {
        return root(key);
    }
    Key** open = m_handles.find(key);
    return open ? *open : nullptr;
}

Status MemoryRegistry::queryInfoKey(Handle key, std::uint32_t& subkeyCount) {
    Key* k = resolve(key);
    if (!k) {
        return ERROR_INVALID_HANDLE;
    }
    subkeyCount = static_cast<std::uint32_t>(k->subkeys.size());
    return ERROR_SUCCESS;
}

Status MemoryRegistry::queryKeyInfo(Handle key, KeyInfo& info) {
    Key* k = resolve(key);
    if (!k) {
        return ERROR_INVALID_HANDLE;
    }
    info.subkeys = static_cast<std::uint32_t>(k->subkeys.size());
    info.values = static_cast<std::uint32_t>(k->values.size());
    info.lastWriteTime = k->lastWriteTime;
    return ERROR_SUCCESS;
}

Status MemoryRegistry::enumKey(Handle key, std::uint32_t index, std::string& name,
                               std::uint32_t maxNameLength) {
    Key* k = resolve(key);
    if (!k) {
        return ERROR_INVALID_HANDLE;
    }
    if (index >= k->subkeys.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    sortSubkeys(*k);
    const Key& sub = *k->subkeys[index];
    // Byte length bounds the UTF-16 length, so most names need no count.
    if (sub.name.size() > maxNameLength && utf16Length(sub.name) > maxNameLength) {
        return ERROR_MORE_DATA;
    }
    name.assign(sub.name);
    m_lastParent = k;
    m_lastIndex = index;
    return ERROR_SUCCESS;
}

Status MemoryRegistry::openKey(Handle parent, std::string_view name, std::uint32_t /*access*/,
                               Handle& result) {
    Key* k = resolve(parent);
    if (!k) {
        return ERROR_INVALID_HANDLE;
    }
    // A walk opens the subkey it has just enumerated: take it without a lookup.
    Key* target = nullptr;
    if (k == m_lastParent && m_lastIndex < k->subkeys.size() &&
        k->subkeys[m_lastIndex]->name == name) {
        target = k->subkeys[m_lastIndex].get();
    } else {
        target = findPath(*k, name);
    }
    if (!target) {
        return ERROR_FILE_NOT_FOUND;
    }
    Key** open = nullptr;
    const Handle handle = m_handles.add(open);
    if (handle == NullHandle) {
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    *open = target;
    result = handle;
    return ERROR_SUCCESS;
}

Status MemoryRegistry::enumValue(Handle key, std::uint32_t index, std::string& name,
                                 std::uint32_t& type, std::string& data) {
    Key* k = resolve(key);
    if (!k) {
        return ERROR_INVALID_HANDLE;
    }
    if (index >= k->values.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const Value& value = k->values[index];
    // Appending to an emptied string copies without the checks an assignment makes.
    name.clear();
    name.append(value.name());
    type = value.type;
    data.clear();
    data.append(value.data());
    return ERROR_SUCCESS;
}

Status MemoryRegistry::closeKey(Handle key) {
    if (key >= HKEY_CLASSES_ROOT) {
        return root(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
    return m_handles.remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

void MemoryRegistry::beginSource(std::string_view name) {
    auto& sources = m_tree->m_store.sources;
    if (sources.empty() || sources.back().first != name) {
        sources.emplace_back(std::string(name), m_tree->m_store.arena.mark());
    }
}

std::uint32_t MemoryRegistry::sourceOf(const Value& value) const {
    const Store& store = m_tree->m_store;
    ByteArena::Mark place;
    if (store.sources.empty() || !store.arena.placeOf(value.bytes, place, &m_lastBlock)) {
        return NoSource;
    }
    // The last file whose bytes begin at or before the value's.
    const auto after = std::upper_bound(store.sources.begin(), store.sources.end(), place,
                                        [](const ByteArena::Mark& at, const auto& source) {
                                            return ByteArena::placedBefore(at, source.second);
                                        });
    return after == store.sources.begin()
               ? NoSource
               : static_cast<std::uint32_t>(after - store.sources.begin() - 1);
}

std::string_view MemoryRegistry::sourceName(std::size_t source) const {
    const auto& sources = m_tree->m_store.sources;
    return source < sources.size() ? std::string_view(sources[source].first) : std::string_view();
}

void MemoryRegistry::recordSources(Handle key, std::uint32_t valueIndex,
                                   std::vector<std::uint32_t>& sources) {
    const Key* k = resolve(key);
    if (!k) {
        return;
    }
    std::uint32_t source = NoSource;
    if (valueIndex == KeyItself) {
        source = k->source;
    } else if (valueIndex < k->values.size()) {
        source = sourceOf(k->values[valueIndex]);
    }
    if (source != NoSource) {
        sources.push_back(source);
    }
}

MemoryRegistry::MemoryRegistry(ForkTag, MemoryRegistry& tree) : m_tree(&tree) {}

std::unique_ptr<Registry> MemoryRegistry::fork() {
    // Sorting every key now leaves no lazy sort for a fork's enumeration to do on the
    // shared tree; it changes no answer, since keys are sorted before they enumerate.
    if (!m_tree->m_sortedForForks) {
        for (auto& key : roots()) {
            if (key) {
                sortSubtree(*key);
            }
        }
        m_tree->m_sortedForForks = true;
    }
    return std::unique_ptr<MemoryRegistry>(new MemoryRegistry(ForkTag{}, *m_tree));
}

std::unique_ptr<ForkRecord> MemoryRegistry::takeRecord() {
    return m_tree != this ? std::make_unique<MemoryRecord>() : nullptr;
}

bool MemoryRegistry::nothingToRecord() const {
    return m_tree != this; // a fork's record is always empty
}

bool MemoryRegistry::canAdopt(const ForkRecord& record) const {
    return dynamic_cast<const MemoryRecord*>(&record) != nullptr;
}

void MemoryRegistry::adopt(const ForkRecord& /*record*/) {}

} // namespace tolmark::registry
