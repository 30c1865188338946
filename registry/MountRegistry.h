// Composition of registries: one six-root registry made of other registries' trees
// mounted at keys, the way `reg load` puts a hive under a root.
//
// A mount point is a key path ("HKEY_LOCAL_MACHINE\SYSTEM", or a bare root name for
// the whole root). Mount points appear as subkeys of their parent, merged with the
// parent's own subkeys in case-insensitive order. Several trees at one key form one
// merged key: subkeys are the union by name and values the union by name, the tree
// mounted first winning where both have a name (that is how HKEY_CLASSES_ROOT lays
// the user's classes over the machine's). A tree may be a key of this registry
// itself, so views such as HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG are mounts too.
//
// Keys with exactly one tree behind them and no mount points below pass every call
// straight through, so a walk over a mounted hive costs one extra lookup per call.
// HKEY_DYN_DATA does not exist (calls on it answer ERROR_INVALID_HANDLE); a root
// with nothing mounted is an empty key.
//
// A fork forks every registry mounted here and mounts the forks the same way; its record
// is the records of those forks, so the registry takes its work as its own only where
// every backend can.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Forking.h"
#include "HandleTable.h"
#include "Registry.h"

namespace tolmark::registry {

class MountRegistry final : public Registry, public Forking {
public:
    // A key of another registry (or of this one): a handle it answers, usually a
    // predefined root, and a backslash-separated path below it (empty: that key).
    struct Tree {
        Registry* registry = nullptr;
        Handle root = NullHandle;
        std::string path;
    };

    MountRegistry();
    ~MountRegistry() override;
    MountRegistry(const MountRegistry&) = delete;
    MountRegistry& operator=(const MountRegistry&) = delete;

    // Keeps a backend alive as long as this registry and returns it.
    template <class Backend> Backend& adopt(std::unique_ptr<Backend> backend) {
        Backend& kept = *backend;
        m_owned.push_back(std::move(backend));
        return kept;
    }

    // Puts `tree` at `keyPath`. False when the path does not start with the name of an
    // existing root (HKEY_DYN_DATA does not exist). Mount before opening keys: keys
    // already open keep what they had.
    bool mount(std::string_view keyPath, Tree tree);

    // Handles currently open (not counting predefined roots). A root keeps the keys of
    // the trees behind it open from its first use on, and a view's keys count here.
    std::size_t openHandleCount() const { return m_handles.openCount(); }

    Status queryInfoKey(Handle key, std::uint32_t& subkeyCount) override;
    // A merged key's last-write time is the latest of its trees'.
    Status queryKeyInfo(Handle key, KeyInfo& info) override;
    Status enumKey(Handle key, std::uint32_t index, std::string& name,
                   std::uint32_t maxNameLength) override;
    Status openKey(Handle parent, std::string_view name, std::uint32_t access,
                   Handle& result) override;
    Status openEnumerated(Handle parent, std::uint32_t index, std::string_view name,
                          Handle& result) override;
    Status enumValue(Handle key, std::uint32_t index, std::string& name, std::uint32_t& type,
                     std::string& data) override;
    Status enumValueWithout(Handle key, std::uint32_t index, std::string& name, std::uint32_t& type,
                            std::string& data, std::uint32_t unwanted) override;
    // The one tree behind a key that merges nothing.
    Registry& valuesBackend(Handle key, Handle& backendKey) override;
    // The one tree behind a key with no mount point at or below it: every key below is
    // that tree's too.
    Registry& subtreeBackend(Handle key, Handle& backendKey) override;
    RecordState recordState(Handle key, std::uint32_t valueIndex) override;
    Status closeKey(Handle key) override;
    // The sources of every registry mounted here, one after another in the order of
    // backends(). A merged key comes from each of its trees' files; a merged value from
    // the file of the tree that answers it.
    std::size_t sourceCount() const override;
    std::string_view sourceName(std::size_t source) const override;
    void recordSources(Handle key, std::uint32_t valueIndex,
                       std::vector<std::uint32_t>& sources) override;

    // Null when a mounted registry cannot fork.
    std::unique_ptr<Registry> fork() override;
    std::unique_ptr<ForkRecord> takeRecord() override;
    bool canAdopt(const ForkRecord& record) const override;
    void adopt(const ForkRecord& record) override;

    struct MountPoint;

private:
    struct Layer {
        Registry* registry;
        Handle handle;
    };
    struct ValueRef {
        std::uint32_t layer;
        std::uint32_t index;
    };
    struct KeyState {
        const MountPoint* mount = nullptr; // mount points at and below this key, if any
        std::vector<Layer> layers;         // open keys of the trees behind it, first wins
        bool merged = false;               // answered from the lists below, not passed on
        std::vector<std::string> subkeys;  // merged: names in enumeration order
        std::vector<ValueRef> values;      // merged: which layer answers each value
        bool emptyNameEnumerated = false;  // the last subkey enumerated had no name
        // The last subkey enumerated and the buffer it was asked for: a name holding a
        // backslash is checked against it when it is opened.
        std::uint32_t enumerated = UINT32_MAX;
        std::uint32_t enumeratedMaxLength = 0;
    };

    // The state behind `key`; the handle asked about last is answered without a search.
    Status lookup(Handle key, KeyState*& state) {
        if (m_lastState != nullptr && key == m_lastKey) {
            state = m_lastState;
            return ERROR_SUCCESS;
        }
        return lookupOther(key, state);
    }
    Status lookupOther(Handle key, KeyState*& state);
    // Opens the subkey `name` of `parent`; `index`, when it is not UINT32_MAX, is the
    // index the last enumeration of `parent` gave it under.
    Status openChild(KeyState& parent, std::string_view name, Handle& result,
                     std::uint32_t index = UINT32_MAX);
    bool justEnumerated(Handle parent, std::string_view name);
    Status build(KeyState& state);
    // The one tree behind `key` when it merges nothing and every call is passed on to it.
    const Layer* passedOn(Handle key);
    void closeLayers(KeyState& state);
    // Appends the sources of `layer`'s key or value as indices of this registry's table.
    void layerSources(const Layer& layer, std::uint32_t valueIndex,
                      std::vector<std::uint32_t>& sources);
    // Every registry other than this one that a mount point names, once each, in the
    // order of the roots and mount points: the order of a fork's record.
    const std::vector<Registry*>& backends() const;
    // The thread protocol of each of backends(), in the same order; null for one that
    // has none.
    const std::vector<Forking*>& backendForks() const;

    bool m_isFork = false;
    // backends(), found once: every piece of work on a fork asks for them. A new mount
    // point makes them be found again.
    mutable std::vector<Registry*> m_backends;
    mutable std::vector<Forking*> m_backendForks;
    mutable bool m_backendsFound = false;

    std::vector<std::shared_ptr<void>> m_owned;
    // By handle - 0x80000000; null for 0x80000004 and HKEY_DYN_DATA, which do not exist.
    std::array<std::unique_ptr<MountPoint>, RootSlots> m_mounts;
    std::array<KeyState, RootSlots> m_rootStates;
    std::array<Status, RootSlots> m_rootStatus{};
    std::array<bool, RootSlots> m_rootBuilt{};
    HandleTable<KeyState> m_handles;
    // The handle looked up last and its state: a walk asks about one key many times in
    // a row. Forgotten when that handle is closed.
    Handle m_lastKey = NullHandle;
    KeyState* m_lastState = nullptr;
};

// Opens a backslash-separated path below `from` one key at a time, closing the keys
// passed on the way; an empty path opens `from` itself again.
Status openPath(Registry& registry, Handle from, std::string_view path, Handle& result);

} // namespace tolmark::registry
