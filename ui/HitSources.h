// Which file each hit came from, when the registry is made of several: the hit
// list's Source column. The tree keeps no source per node; the registry tells it
// for an open key or value (Registry::recordSources), so the keys of a hit's path
// are opened again, the ones shared with the hit asked about before kept open.
// Asked in the tree's order, as the hit list does, each key is opened once.
//
// A hit gets a small number standing for its text: hits of one file, or of one
// set of files, share it, so a million rows keep no text of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/HitTree.h"
#include "registry/Registry.h"

namespace tolmark::ui {

class HitSources {
public:
    HitSources(registry::Registry& registry, const engine::HitTree& tree);
    ~HitSources();
    HitSources(const HitSources&) = delete;
    HitSources& operator=(const HitSources&) = delete;

    // True when the registry was read from more than one file.
    bool several() const { return m_several; }
    // The source of a key or value node: a number for text(). A key that several files
    // hold names each, the one that wins first, separated by "; "; a key or value that
    // cannot be opened again takes the files of the deepest key of its path that can.
    std::uint32_t sourceOf(std::size_t node);
    const std::string& text(std::uint32_t source) const { return m_texts[source]; }
    // Closes the keys kept open; the next question opens them again.
    void closeAll();

private:
    std::uint32_t idOf(const std::vector<std::uint32_t>& sources);

    registry::Registry& m_registry;
    const engine::HitTree& m_tree;
    bool m_several = false;
    // The keys open, from below the root down: tree node and handle.
    std::vector<std::pair<std::size_t, registry::Handle>> m_open;
    std::vector<std::string> m_texts{std::string()}; // 0: no file known
    std::unordered_map<std::string, std::uint32_t> m_ids;
    std::vector<std::uint32_t> m_idOfSource; // by the registry's source: its number, 0 not yet
    std::vector<std::size_t> m_chain;        // scratch: the path of the node asked about
    std::vector<std::uint32_t> m_found;      // scratch: the registry's answer
};

} // namespace tolmark::ui
