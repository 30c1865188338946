// The registry backend over one Windows registry hive (regf), read by our own
// reader and never written.
//
// The hive's bytes are a read-only view of its file (FileView: a file another process
// truncates under it reads as zeros past its new end, never faults) or handed in
// already in memory (a copy with its transaction logs replayed, a hive from a pipe);
// names and data are read where they lie in those bytes. Every offset and length is
// checked before it is read.
//
// The hive's root key is the backend's one root, reached as HiveRegistry::RootHandle;
// the mount layer (MountRegistry) puts it wherever it belongs in a six-root registry.
// Subkeys enumerate in the order of their lists (an index of lists read as one list),
// which is the order Windows enumerates them; values in the order the key stores them.
//
// A damaged hive is read as far as it can be. A key cell that cannot be walked (one
// listed by a key that is not its parent, listed twice, leading back to an ancestor,
// nested deeper than Windows allows, or whose name runs past its cell) is still
// enumerated by its name but answers ERROR_FILE_NOT_FOUND at its open, so a walk tests
// it by name and goes on. Because a key is only walked below its own parent, each key
// cell is walked at most once however the lists are crafted. Everything that could
// not be read is described in damage(), naming the file, the key and why.
//
// A fork (fork()) reads the same bytes with handles of its own, so another thread can
// walk part of the hive meanwhile. Its record tells the hive it came from which data it
// claimed and whether it met damage, so the hive can take the fork's work as its own
// where that is what walking it here would have given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Forking.h"
#include "HiveRecovery.h"
#include "Notice.h"
#include "Registry.h"

namespace tolmark::registry {

class FileView;

class HiveRegistry final : public Registry, public Forking {
public:
    // The handle that stands for the hive's root key.
    static constexpr Handle RootHandle = HKEY_LOCAL_MACHINE;
    // Deepest key below the root that can be opened.
    static constexpr std::size_t MaxDepth = MaxKeyDepth;

    // Reads the file. A refused file gives null, and one message naming it and why
    // ("FILE: why") in `err` when given.
    static std::unique_ptr<HiveRegistry> open(const std::string& path, std::string* err);
    // Reads a hive already in memory; `name` stands for it in every message.
    static std::unique_ptr<HiveRegistry> open(std::string name, std::string bytes,
                                              std::string* err);
    // Reads the hive in a view already open (one its logs were replayed into).
    static std::unique_ptr<HiveRegistry> open(std::string name, std::unique_ptr<FileView> view,
                                              std::string* err);

    ~HiveRegistry() override;
    HiveRegistry(const HiveRegistry&) = delete;
    HiveRegistry& operator=(const HiveRegistry&) = delete;

    const std::string& path() const;
    // True when the header's two sequence numbers differ: the hive has changes in
    // transaction logs that were never applied to it.
    bool dirty() const;
    // The name the root key has in the file (often a placeholder such as "ROOT").
    std::string rootName() const;
    // The whole hive as it was read, header included (what its logs replay onto).
    std::string_view bytes() const;
    // Handles currently open (not counting RootHandle).
    std::size_t openHandleCount() const;
    // What could not be read so far, one Damage notice each, its message "FILE: where:
    // why"; a file that changed under the view comes first. Notices about keys are
    // added as the keys are opened.
    const std::vector<Notice>& damage() const;

    // From now on the hive also answers its deleted records (see HiveRecovery.h): a key's
    // recovered subkeys after its live ones, its recovered values after its live values,
    // and below the root "(deleted, parent unknown)" holding the recovered keys with no
    // known parent and "(deleted values, key unknown)" the values no key claims.
    // recordState() tells them apart. Keys opened before keep what they had.
    // The work is shared by up to `helpers` tasks given to `elsewhere` (threads of their
    // own without it) and by the first call that needs the records.
    void includeDeleted(std::size_t helpers = defaultHelpers(), const RunElsewhere& elsewhere = {});
    // One a processor besides the caller's, at most seven.
    static std::size_t defaultHelpers();
    // Before includeDeleted(), on a hive replayed from its logs: `primary` is the file as
    // it stands, whose keys and values that the replay removed or changed are then
    // answered too, after the recovered ones, marked RemovedByLogs.
    void includeRemovedByLogs(std::unique_ptr<HiveRegistry> primary);
    // What includeDeleted() recovered; null before.
    const Recovery* recovery() const;

    Status queryInfoKey(Handle key, std::uint32_t& subkeyCount) override;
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
    RecordState recordState(Handle key, std::uint32_t valueIndex) override;
    Status closeKey(Handle key) override;
    // One file, path(): every record comes from it, its logs' replay included.
    std::size_t sourceCount() const override { return 1; }
    std::string_view sourceName(std::size_t source) const override;
    void recordSources(Handle key, std::uint32_t valueIndex,
                       std::vector<std::uint32_t>& sources) override;

    // The fork shares the bytes (and the file's view) with this hive, which must outlive it.
    std::unique_ptr<Registry> fork() override;
    std::unique_ptr<ForkRecord> takeRecord() override;
    bool nothingToRecord() const override;
    bool canAdopt(const ForkRecord& record) const override;
    void adopt(const ForkRecord& record) override;

private:
    struct Impl;
    explicit HiveRegistry(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tolmark::registry
