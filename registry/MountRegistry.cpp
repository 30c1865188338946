#include "MountRegistry.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "MemoryRegistry.h"

namespace tolmark::registry {

struct MountRegistry::MountPoint {
    std::string name;
    std::u16string fold;
    std::vector<Tree> trees;
    std::vector<std::unique_ptr<MountPoint>> children;

    MountPoint* find(const std::u16string& wanted) const {
        for (const auto& child : children) {
            if (child->fold == wanted) {
                return child.get();
            }
        }
        return nullptr;
    }
};

namespace {

// A fork's record: the records of the forks of its backends, in the order of backends().
class MountRecord final : public ForkRecord {
public:
    std::vector<std::unique_ptr<ForkRecord>> parts;
};

// A copy of a mount point and those below it, with each tree's registry replaced.
template <class Map>
std::unique_ptr<MountRegistry::MountPoint> copyMountPoint(const MountRegistry::MountPoint& from,
                                                          const Map& map) {
    auto to = std::make_unique<MountRegistry::MountPoint>();
    to->name = from.name;
    to->fold = from.fold;
    to->trees = from.trees;
    for (MountRegistry::Tree& tree : to->trees) {
        tree.registry = map(tree.registry);
    }
    for (const auto& child : from.children) {
        to->children.push_back(copyMountPoint(*child, map));
    }
    return to;
}

// Splits a backslash-separated path into its non-empty parts.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('\\');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return parts;
}

} // namespace

Status openPath(Registry& registry, Handle from, std::string_view path, Handle& result) {
    const std::vector<std::string_view> parts = splitPath(path);
    if (parts.empty()) {
        return registry.openKey(from, {}, KEY_READ, result);
    }
    Handle at = from;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Handle next = NullHandle;
        const Status status = registry.openKey(at, parts[i], KEY_READ, next);
        if (i > 0) {
            registry.closeKey(at);
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        at = next;
    }
    result = at;
    return ERROR_SUCCESS;
}

MountRegistry::MountRegistry() {
    for (const PredefinedRoot& root : Roots) {
        if (root.handle != HKEY_DYN_DATA) {
            auto& mountPoint = m_mounts[root.handle - HKEY_CLASSES_ROOT];
            mountPoint = std::make_unique<MountPoint>();
            mountPoint->name = root.name;
        }
    }
}

MountRegistry::~MountRegistry() = default;

bool MountRegistry::mount(std::string_view keyPath, Tree tree) {
    m_backendsFound = false;
    const std::vector<std::string_view> parts = splitPath(keyPath);
    if (parts.empty() || !tree.registry) {
        return false;
    }
    const Handle root = rootHandleByName(parts.front());
    if (root == NullHandle || !m_mounts[root - HKEY_CLASSES_ROOT]) {
        return false;
    }
    MountPoint* at = m_mounts[root - HKEY_CLASSES_ROOT].get();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::u16string fold = caseFoldKey(parts[i]);
        MountPoint* next = at->find(fold);
        if (!next) {
            at->children.push_back(std::make_unique<MountPoint>());
            next = at->children.back().get();
            next->name = parts[i];
            next->fold = fold;
        }
        at = next;
    }
    at->trees.push_back(std::move(tree));
    // A root built before this mount is rebuilt at its next use.
    const std::size_t index = root - HKEY_CLASSES_ROOT;
    if (m_rootBuilt[index]) {
        closeLayers(m_rootStates[index]);
        m_rootBuilt[index] = false;
    }
    return true;
}

void MountRegistry::closeLayers(KeyState& state) {
    for (const Layer& layer : state.layers) {
        layer.registry->closeKey(layer.handle);
    }
    state.layers.clear();
}

Status MountRegistry::build(KeyState& state) {
    state.subkeys.clear();
    state.values.clear();
    state.merged = !(state.layers.size() == 1 && (!state.mount || state.mount->children.empty()));
    if (!state.merged) {
        return ERROR_SUCCESS;
    }
    struct Entry {
        std::u16string fold;
        std::string name;
    };
    std::vector<Entry> entries;
    if (state.mount) {
        for (const auto& child : state.mount->children) {
            entries.push_back({child->fold, child->name});
        }
    }
    std::string name;
    std::string data;
    std::uint32_t type = 0;
    for (const Layer& layer : state.layers) {
        for (std::uint32_t i = 0;
             layer.registry->enumKey(layer.handle, i, name, UINT32_MAX) == ERROR_SUCCESS; ++i) {
            entries.push_back({caseFoldKey(name), name});
        }
    }
    // Mount points come first, then the layers in order, so the first of equal names wins.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.fold < b.fold; });
    const auto last = std::unique(entries.begin(), entries.end(),
                                  [](const Entry& a, const Entry& b) { return a.fold == b.fold; });
    entries.erase(last, entries.end());
    for (Entry& e : entries) {
        state.subkeys.push_back(std::move(e.name));
    }

    std::unordered_set<std::u16string> seen;
    for (std::uint32_t l = 0; l < state.layers.size(); ++l) {
        const Layer& layer = state.layers[l];
        for (std::uint32_t i = 0;; ++i) {
            const Status status = layer.registry->enumValue(layer.handle, i, name, type, data);
            if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
                break;
            }
            if (seen.insert(caseFoldKey(name)).second) {
                state.values.push_back({l, i});
            }
        }
    }
    return ERROR_SUCCESS;
}

Status MountRegistry::lookupOther(Handle key, KeyState*& state) {
    if (key >= HKEY_CLASSES_ROOT) {
        const std::size_t index = key - HKEY_CLASSES_ROOT;
        if (index >= m_mounts.size() || !m_mounts[index]) {
            return ERROR_INVALID_HANDLE;
        }
        state = &m_rootStates[index];
        if (!m_rootBuilt[index]) {
            m_rootBuilt[index] = true;
            state->mount = m_mounts[index].get();
            state->layers.clear();
            for (const Tree& tree : state->mount->trees) {
                Handle opened = NullHandle;
                if (openPath(*tree.registry, tree.root, tree.path, opened) == ERROR_SUCCESS) {
                    state->layers.push_back({tree.registry, opened});
                }
            }
            m_rootStatus[index] = build(*state);
        }
        return m_rootStatus[index];
    }
    state = m_handles.find(key);
    if (!state) {
        return ERROR_INVALID_HANDLE;
    }
    m_lastKey = key;
    m_lastState = state;
    return ERROR_SUCCESS;
}

Status MountRegistry::openChild(KeyState& parent, std::string_view name, Handle& result,
                                std::uint32_t index) {
    if (name.empty() && parent.emptyNameEnumerated) {
        // A subkey without a name (a damaged hive) was just enumerated: "" would mean the
        // key itself, and the walk would go round in circles. It is tested by name only.
        return ERROR_FILE_NOT_FOUND;
    }
    const MountPoint* mountPoint = name.empty() ? parent.mount : nullptr;
    if (!name.empty() && parent.mount && !parent.mount->children.empty()) {
        mountPoint = parent.mount->find(caseFoldKey(name));
    }
    KeyState* state = nullptr;
    const Handle handle = m_handles.add(state);
    if (handle == NullHandle) {
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    state->mount = mountPoint;
    state->layers.clear();
    state->emptyNameEnumerated = false;
    state->enumerated = UINT32_MAX;
    if (mountPoint && !name.empty()) {
        for (const Tree& tree : mountPoint->trees) {
            Handle opened = NullHandle;
            if (openPath(*tree.registry, tree.root, tree.path, opened) == ERROR_SUCCESS) {
                state->layers.push_back({tree.registry, opened});
            }
        }
    }
    Status failure = ERROR_SUCCESS;
    for (std::size_t i = 0; i < parent.layers.size(); ++i) {
        // Read the layer afresh each time: opening a key of this registry itself
        // adds slots, and `parent` may be one of them.
        const Layer layer = parent.layers[i];
        Handle opened = NullHandle;
        // Unmerged, the key's one layer was enumerated under the same index.
        const Status status =
            index != UINT32_MAX && !parent.merged
                ? layer.registry->openEnumerated(layer.handle, index, name, opened)
                : layer.registry->openKey(layer.handle, name, KEY_READ, opened);
        if (status == ERROR_SUCCESS) {
            state->layers.push_back({layer.registry, opened});
        } else if (failure == ERROR_SUCCESS) {
            failure = status;
        }
    }
    if (state->layers.empty() && !mountPoint) {
        m_handles.remove(handle);
        return failure != ERROR_SUCCESS ? failure : ERROR_FILE_NOT_FOUND;
    }
    build(*state);
    // A walk asks about the key it has just opened next.
    m_lastKey = handle;
    m_lastState = state;
    result = handle;
    return ERROR_SUCCESS;
}

Status MountRegistry::queryInfoKey(Handle key, std::uint32_t& subkeyCount) {
    KeyState* state = nullptr;
    if (const Status status = lookup(key, state); status != ERROR_SUCCESS) {
        return status;
    }
    if (!state->merged) {
        const Layer& layer = state->layers.front();
        return layer.registry->queryInfoKey(layer.handle, subkeyCount);
    }
    subkeyCount = static_cast<std::uint32_t>(state->subkeys.size());
    return ERROR_SUCCESS;
}

Status MountRegistry::queryKeyInfo(Handle key, KeyInfo& info) {
    KeyState* state = nullptr;
    if (const Status status = lookup(key, state); status != ERROR_SUCCESS) {
        return status;
    }
    if (!state->merged) {
        const Layer& layer = state->layers.front();
        return layer.registry->queryKeyInfo(layer.handle, info);
    }
    info = {};
    info.subkeys = static_cast<std::uint32_t>(state->subkeys.size());
    info.values = static_cast<std::uint32_t>(state->values.size());
    for (const Layer& layer : state->layers) {
        KeyInfo own;
        if (layer.registry->queryKeyInfo(layer.handle, own) == ERROR_SUCCESS) {
            info.lastWriteTime = std::max(info.lastWriteTime, own.lastWriteTime);
        }
    }
    return ERROR_SUCCESS;
}

bool MountRegistry::justEnumerated(Handle parent, std::string_view name) {
    KeyState* state = nullptr;
    if (lookup(parent, state) != ERROR_SUCCESS || state->enumerated == UINT32_MAX) {
        return false;
    }
    // Made again: enumeration by index gives the same name each time.
    std::string again;
    return enumKey(parent, state->enumerated, again, state->enumeratedMaxLength) == ERROR_SUCCESS &&
           again == name;
}

Status MountRegistry::enumKey(Handle key, std::uint32_t index, std::string& name,
                              std::uint32_t maxNameLength) {
    KeyState* state = nullptr;
    if (const Status status = lookup(key, state); status != ERROR_SUCCESS) {
        return status;
    }
    if (!state->merged) {
        const Layer& layer = state->layers.front();
        const Status status = layer.registry->enumKey(layer.handle, index, name, maxNameLength);
        state->emptyNameEnumerated = status == ERROR_SUCCESS && name.empty();
        state->enumerated = status == ERROR_SUCCESS ? index : UINT32_MAX;
        state->enumeratedMaxLength = maxNameLength;
        return status;
    }
    if (index >= state->subkeys.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::string& found = state->subkeys[index];
    if (found.size() > maxNameLength && utf16Length(found) > maxNameLength) {
        return ERROR_MORE_DATA;
    }
    name.assign(found);
    state->emptyNameEnumerated = found.empty();
    state->enumerated = index;
    state->enumeratedMaxLength = maxNameLength;
    return ERROR_SUCCESS;
}

Status MountRegistry::openKey(Handle parent, std::string_view name, std::uint32_t /*access*/,
                              Handle& result) {
    KeyState* state = nullptr;
    if (name.find('\\') != std::string_view::npos) {
        // The subkey just enumerated is opened as the one key it is, even when a damaged
        // name holds a backslash: read as a path ("\\" is the key itself) it would open
        // the parent again, and a walk would never end.
        if (!justEnumerated(parent, name)) {
            return openPath(*this, parent, name, result);
        }
    }
    if (const Status status = lookup(parent, state); status != ERROR_SUCCESS) {
        return status;
    }
    return openChild(*state, name, result);
}

Status MountRegistry::openEnumerated(Handle parent, std::uint32_t index, std::string_view name,
                                     Handle& result) {
    KeyState* state = nullptr;
    if (lookup(parent, state) != ERROR_SUCCESS || state->enumerated != index) {
        return openKey(parent, name, KEY_READ, result);
    }
    return openChild(*state, name, result, index);
}

Status MountRegistry::enumValue(Handle key, std::uint32_t index, std::string& name,
                                std::uint32_t& type, std::string& data) {
    return enumValueWithout(key, index, name, type, data, 0);
}

Status MountRegistry::enumValueWithout(Handle key, std::uint32_t index, std::string& name,
                                       std::uint32_t& type, std::string& data,
                                       std::uint32_t unwanted) {
    KeyState* state = nullptr;
    if (const Status status = lookup(key, state); status != ERROR_SUCCESS) {
        return status;
    }
    if (!state->merged) {
        const Layer& layer = state->layers.front();
        return layer.registry->enumValueWithout(layer.handle, index, name, type, data, unwanted);
    }
    if (index >= state->values.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const ValueRef ref = state->values[index];
    const Layer& layer = state->layers[ref.layer];
    return layer.registry->enumValueWithout(layer.handle, ref.index, name, type, data, unwanted);
}

const MountRegistry::Layer* MountRegistry::passedOn(Handle key) {
    // An unmerged key has one tree and no mount points below it, nor have its subkeys.
    KeyState* state = nullptr;
    if (lookup(key, state) != ERROR_SUCCESS || state->merged || state->layers.empty()) {
        return nullptr;
    }
    return &state->layers.front();
}

Registry& MountRegistry::valuesBackend(Handle key, Handle& backendKey) {
    if (const Layer* layer = passedOn(key)) {
        return layer->registry->valuesBackend(layer->handle, backendKey);
    }
    backendKey = key;
    return *this;
}

Registry& MountRegistry::subtreeBackend(Handle key, Handle& backendKey) {
    // The whole subtree of a key passed on is the one tree's.
    if (const Layer* layer = passedOn(key)) {
        return layer->registry->subtreeBackend(layer->handle, backendKey);
    }
    backendKey = key;
    return *this;
}

RecordState MountRegistry::recordState(Handle key, std::uint32_t valueIndex) {
    KeyState* state = nullptr;
    if (lookup(key, state) != ERROR_SUCCESS || state->layers.empty()) {
        return {};
    }
    if (!state->merged || valueIndex == KeyItself) {
        const Layer& layer = state->layers.front();
        return layer.registry->recordState(layer.handle, valueIndex);
    }
    if (valueIndex >= state->values.size()) {
        return {};
    }
    const ValueRef ref = state->values[valueIndex];
    const Layer& layer = state->layers[ref.layer];
    return layer.registry->recordState(layer.handle, ref.index);
}

Status MountRegistry::closeKey(Handle key) {
    if (key >= HKEY_CLASSES_ROOT) {
        const std::size_t index = key - HKEY_CLASSES_ROOT;
        return index < m_mounts.size() && m_mounts[index] ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
    KeyState* state = m_handles.find(key);
    if (!state) {
        return ERROR_INVALID_HANDLE;
    }
    closeLayers(*state);
    m_handles.remove(key);
    if (key == m_lastKey) {
        m_lastState = nullptr;
    }
    return ERROR_SUCCESS;
}

std::size_t MountRegistry::sourceCount() const {
    std::size_t count = 0;
    for (const Registry* backend : backends()) {
        count += backend->sourceCount();
    }
    return count;
}

std::string_view MountRegistry::sourceName(std::size_t source) const {
    for (const Registry* backend : backends()) {
        const std::size_t count = backend->sourceCount();
        if (source < count) {
            return backend->sourceName(source);
        }
        source -= count;
    }
    return {};
}

void MountRegistry::layerSources(const Layer& layer, std::uint32_t valueIndex,
                                 std::vector<std::uint32_t>& sources) {
    std::vector<std::uint32_t> found;
    std::size_t offset = 0;
    if (layer.registry == this) {
        recordSources(layer.handle, valueIndex, found); // a view: indices of this table already
    } else {
        for (const Registry* backend : backends()) {
            if (backend == layer.registry) {
                break;
            }
            offset += backend->sourceCount();
        }
        layer.registry->recordSources(layer.handle, valueIndex, found);
    }
    for (const std::uint32_t local : found) {
        const auto source = static_cast<std::uint32_t>(offset + local);
        if (std::find(sources.begin(), sources.end(), source) == sources.end()) {
            sources.push_back(source);
        }
    }
}

void MountRegistry::recordSources(Handle key, std::uint32_t valueIndex,
                                  std::vector<std::uint32_t>& sources) {
    KeyState* state = nullptr;
    if (lookup(key, state) != ERROR_SUCCESS || state->layers.empty()) {
        return;
    }
    if (valueIndex == KeyItself) {
        // Copied: a view's layers are looked up in this registry, which moves the state.
        const std::vector<Layer> layers = state->layers;
        for (const Layer& layer : layers) {
            layerSources(layer, KeyItself, sources);
        }
        return;
    }
    if (!state->merged) {
        const Layer layer = state->layers.front();
        layerSources(layer, valueIndex, sources);
        return;
    }
    if (valueIndex < state->values.size()) {
        const ValueRef ref = state->values[valueIndex];
        const Layer layer = state->layers[ref.layer];
        layerSources(layer, ref.index, sources);
    }
}

const std::vector<Registry*>& MountRegistry::backends() const {
    if (m_backendsFound) {
        return m_backends;
    }
    std::vector<Registry*>& found = m_backends;
    found.clear();
    std::vector<const MountPoint*> pending;
    for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) {
        if (*it) {
            pending.push_back(it->get());
        }
    }
    while (!pending.empty()) {
        const MountPoint* at = pending.back();
        pending.pop_back();
        for (const Tree& tree : at->trees) {
            if (tree.registry != this &&
                std::find(found.begin(), found.end(), tree.registry) == found.end()) {
                found.push_back(tree.registry);
            }
        }
        for (auto it = at->children.rbegin(); it != at->children.rend(); ++it) {
            pending.push_back(it->get());
        }
    }
    m_backendForks.clear();
    for (Registry* backend : found) {
        m_backendForks.push_back(forking(*backend));
    }
    m_backendsFound = true;
    return found;
}

const std::vector<Forking*>& MountRegistry::backendForks() const {
    backends();
    return m_backendForks;
}

std::unique_ptr<Registry> MountRegistry::fork() {
    auto copy = std::make_unique<MountRegistry>();
    copy->m_isFork = true;
    std::unordered_map<Registry*, Registry*> forks{{this, copy.get()}};
    const std::vector<Registry*>& parts = backends();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Registry* backend = parts[i];
        Forking* protocol = backendForks()[i];
        std::unique_ptr<Registry> forked = protocol ? protocol->fork() : nullptr;
        if (!forked) {
            return nullptr;
        }
        forks.emplace(backend, forked.get());
        copy->m_owned.push_back(std::shared_ptr<Registry>(std::move(forked)));
    }
    const auto map = [&forks](Registry* registry) { return forks.at(registry); };
    for (std::size_t i = 0; i < m_mounts.size(); ++i) {
        copy->m_mounts[i] = m_mounts[i] ? copyMountPoint(*m_mounts[i], map) : nullptr;
    }
    return copy;
}

std::unique_ptr<ForkRecord> MountRegistry::takeRecord() {
    if (!m_isFork) {
        return nullptr;
    }
    // A search of many hives walks one at a time: the others have nothing to say.
    auto record = std::make_unique<MountRecord>();
    for (Forking* backend : backendForks()) {
        record->parts.push_back(!backend || backend->nothingToRecord() ? nullptr
                                                                       : backend->takeRecord());
    }
    return record;
}

bool MountRegistry::canAdopt(const ForkRecord& record) const {
    const auto* own = dynamic_cast<const MountRecord*>(&record);
    if (!own) {
        return false;
    }
    const std::vector<Forking*>& parts = backendForks();
    if (parts.size() != own->parts.size()) {
        return false;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (own->parts[i] && (!parts[i] || !parts[i]->canAdopt(*own->parts[i]))) {
            return false;
        }
    }
    return true;
}

void MountRegistry::adopt(const ForkRecord& record) {
    const auto* own = dynamic_cast<const MountRecord*>(&record);
    if (!own) {
        return;
    }
    const std::vector<Forking*>& parts = backendForks();
    for (std::size_t i = 0; i < parts.size() && i < own->parts.size(); ++i) {
        if (own->parts[i] && parts[i]) {
            parts[i]->adopt(*own->parts[i]);
        }
    }
}

} // namespace tolmark::registry
