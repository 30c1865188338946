// The in-memory registry backend: a tree of keys with typed values behind the
// five registry calls. Fixtures, .reg files, Wine files and the bundled sample
// registry all load into it.
//
// As in Windows, subkeys enumerate in case-insensitive name order (upper-cased
// UTF-16 code units) and values in stored order; key and value names are unique
// case-insensitively. Values come back whole. Creating keys costs about the same in
// any order: siblings that arrive out of order are sorted once, when first enumerated.
//
// A fork reads the same tree with handles of its own; the tree is not changed once it
// has been forked (every key is sorted then, so no call of a fork writes to it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ByteArena.h"
#include "Forking.h"
#include "HandleTable.h"
#include "Registry.h"

namespace tolmark::registry {

class MemoryRegistry final : public Registry, public Forking {
public:
    // A value's name and data lie side by side in the registry's arena, 16 bytes a value
    // beside them, as a .reg file of millions of values is mostly values. Their sizes
    // are packed in one word when the name is under 4095 bytes and the data under 1 MiB, and
    // lie in the arena just before the name otherwise.
    struct Value {
        std::string_view name() const { return std::string_view(bytes, nameSize()); }
        std::string_view data() const { return std::string_view(bytes + nameSize(), dataSize()); }
        std::size_t nameSize() const;
        std::size_t dataSize() const;
        const char* bytes = nullptr;
        std::uint32_t type = REG_SZ;
        std::uint32_t sizes = 0; // name size << 20 | data size, or Unpacked
        static constexpr std::uint32_t Unpacked = 0xFFFFFFFF;
    };

    // The source of a key or value made before any file was loaded (the roots).
    static constexpr std::uint32_t NoSource = 0xFFFFFFFFu;

    // What the keys of one registry share: the arena their values' names and data lie
    // in, and the files loaded into it. A value comes from the file whose load placed its
    // bytes, so it needs no field of its own: each file's bytes begin at a mark of the
    // arena, and the marks follow each other as the files were loaded.
    struct Store {
        ByteArena arena{1 << 20};
        std::vector<std::pair<std::string, ByteArena::Mark>> sources; // the last: loading now
    };

    struct Key;
    // Subkeys created out of enumeration order while loading: they stay after the sorted
    // ones, found by name here, until the next enumeration merges them into place.
    struct UnsortedSubkeys {
        std::size_t from = 0; // subkeys[from] and after
        // Open-addressing table of those subkeys, a power of two in size and at most half
        // full: a slot holds 32 bits of a sort key's hash and the subkey's position + 1
        // (0 in a free slot).
        std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
    };

    struct Key {
        std::string name;
        std::u16string sortKey; // upper-cased UTF-16 name: the enumeration order
        Key* parent = nullptr;
        // In enumeration order, but for the unsorted ones while a load goes on.
        std::vector<std::unique_ptr<Key>> subkeys;
        std::vector<Value> values;       // stored order
        std::uint64_t lastWriteTime = 0; // FILETIME; 0 when not known
        std::unique_ptr<UnsortedSubkeys> unsorted;
        Store* store = nullptr; // the registry's
        // The file being loaded when the key was made: a key that several files name
        // comes from the first of them. An index into the store's sources, or NoSource.
        std::uint32_t source = NoSource;
    };

    // Six roots; HKEY_DYN_DATA exists only when `withDynData` is set (it is absent on
    // the NT family, where querying it answers ERROR_INVALID_HANDLE).
    explicit MemoryRegistry(bool withDynData = false);
    ~MemoryRegistry() override;
    MemoryRegistry(const MemoryRegistry&) = delete;
    MemoryRegistry& operator=(const MemoryRegistry&) = delete;

    // The root key of a predefined handle; nullptr for an absent root or another handle.
    Key* root(Handle predefined);
    // Makes an absent root (HKEY_DYN_DATA) exist.
    Key& ensureRoot(Handle predefined);

    // Building and changing the tree is for loading, before any handle is opened.

    // Direct subkey by name, case-insensitively; nullptr when absent.
    static Key* findSubkey(Key& parent, std::string_view name);
    // Finds or creates the direct subkey `name`.
    static Key& createSubkey(Key& parent, std::string_view name);
    // Backslash-separated path below `from` (empty path is `from` itself).
    static Key* findPath(Key& from, std::string_view path);
    static Key& createPath(Key& from, std::string_view path);
    // Removes the direct subkey `name` with everything below it. False when absent.
    static bool deleteSubkey(Key& parent, std::string_view name);
    // Puts the subkeys of `key` in enumeration order (the registry calls do this
    // themselves); sortSubtree does it for every key at and below `from`.
    static void sortSubkeys(Key& key);
    static void sortSubtree(Key& from);

    // Sets a value, replacing one of the same name (case-insensitive) in place.
    static void setValue(Key& key, std::string_view name, std::uint32_t type,
                         std::string_view data);
    // Appends a value the caller knows to be new to the key.
    static void addValue(Key& key, std::string_view name, std::uint32_t type,
                         std::string_view data);
    // Gives the key's value `index` a new type and data, keeping its name.
    static void replaceValue(Key& key, std::size_t index, std::uint32_t type,
                             std::string_view data);
    // Whether two names are the same name, case-insensitively.
    static bool sameName(std::string_view a, std::string_view b);
    // Gives back the room the value lists of `from` and its subkeys keep for more.
    static void shrinkValues(Key& from);
    static bool deleteValue(Key& key, std::string_view name);

    // From now on the keys made and the values set come from the file `name`; loaders
    // call it before they load a file. The name of the file loaded last changes nothing.
    void beginSource(std::string_view name);
    // The file the value lies in the bytes of; NoSource when none was loaded.
    std::uint32_t sourceOf(const Value& value) const;

    // Handles currently open (not counting predefined roots); tests use it to check
    // that a walk closed every key it opened.
    std::size_t openHandleCount() const { return m_handles.openCount(); }

    Status queryInfoKey(Handle key, std::uint32_t& subkeyCount) override;
    Status queryKeyInfo(Handle key, KeyInfo& info) override;
    Status enumKey(Handle key, std::uint32_t index, std::string& name,
                   std::uint32_t maxNameLength) override;
    Status openKey(Handle parent, std::string_view name, std::uint32_t access,
                   Handle& result) override;
    Status enumValue(Handle key, std::uint32_t index, std::string& name, std::uint32_t& type,
                     std::string& data) override;
    Status closeKey(Handle key) override;
    // The files loaded, by the order they began.
    std::size_t sourceCount() const override { return m_tree->m_store.sources.size(); }
    std::string_view sourceName(std::size_t source) const override;
    void recordSources(Handle key, std::uint32_t valueIndex,
                       std::vector<std::uint32_t>& sources) override;

    std::unique_ptr<Registry> fork() override;
    // A fork's work leaves nothing behind that the registry must take over: the tree
    // holds no state that one walk changes for the next.
    std::unique_ptr<ForkRecord> takeRecord() override;
    bool nothingToRecord() const override;
    bool canAdopt(const ForkRecord& record) const override;
    void adopt(const ForkRecord& record) override;

private:
    struct ForkTag {};
    MemoryRegistry(ForkTag, MemoryRegistry& tree);
    Key* resolve(Handle key);
    std::array<std::unique_ptr<Key>, RootSlots>& roots() { return m_tree->m_roots; }

    Store m_store; // the values' names and data, for every key of the tree
    std::array<std::unique_ptr<Key>, RootSlots> m_roots; // indexed by handle - 0x80000000
    // The registry whose roots this one reads: itself, or for a fork the one it came from.
    MemoryRegistry* m_tree = this;
    bool m_sortedForForks = false; // every key of the tree is in enumeration order
    HandleTable<Key*> m_handles;
    // The subkey enumerated last, which a walk opens next.
    const Key* m_lastParent = nullptr;
    std::uint32_t m_lastIndex = 0;
    // The arena block sourceOf found a value in last, looked in first the next time.
    mutable std::size_t m_lastBlock = 0;
};

// Upper-cased UTF-16 form of a name: the key for case-insensitive ordering and equality.
std::u16string caseFoldKey(std::string_view utf8);

} // namespace tolmark::registry
