// A table of open key handles for the backends that hand out their own handles.
//
// A handle is a slot number (from 1) with a small generation in the bits above it,
// so it is never 0, never in the predefined range 0x80000000 and up, and a handle
// that was closed stops resolving even after its slot is reused. Slots keep their
// state object between uses, so per-key buffers keep their capacity across opens.
// Slots live in chunks of fixed size that never move: a reference to one stays valid
// while others are added, and finding one is two array indexings.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Registry.h"

namespace tolmark::registry {

template <class State> class HandleTable {
public:
    // Takes a free slot; its state is whatever the last user left there. Returns
    // NullHandle when every slot is taken.
    Handle add(State*& state) {
        std::uint32_t slot;
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
        } else {
            if (m_size >= SlotMask) {
                return NullHandle;
            }
            if (m_size % ChunkSize == 0) {
                m_chunks.push_back(std::make_unique<Slot[]>(ChunkSize));
                // Room for every slot on the free list, so that closing a key, which
                // destructors do, never allocates.
                m_free.reserve(m_chunks.size() * ChunkSize);
            }
            slot = ++m_size;
        }
        Slot& s = at(slot);
        s.used = true;
        ++m_open;
        state = &s.state;
        return ((s.generation & GenerationMask) << SlotBits) | slot;
    }

    // The state of an open handle; nullptr for 0, predefined or closed handles.
    State* find(Handle handle) {
        const std::uint32_t slot = handle & SlotMask;
        if (handle >= 0x80000000u || slot == 0 || slot > m_size) {
            return nullptr;
        }
        Slot& s = at(slot);
        if (!s.used || (s.generation & GenerationMask) != (handle >> SlotBits)) {
            return nullptr;
        }
        return &s.state;
    }

    // Frees the slot of an open handle; false when the handle does not resolve.
    bool remove(Handle handle) {
        if (!find(handle)) {
            return false;
        }
        Slot& s = at(handle & SlotMask);
        s.used = false;
        ++s.generation;
        --m_open;
        m_free.push_back(handle & SlotMask);
        return true;
    }

    std::size_t openCount() const { return m_open; }
    // True when add() would find no free slot.
    bool full() const { return m_free.empty() && m_size >= SlotMask; }

    // Calls `f` with the state of every open handle.
    template <class F> void forEachOpen(F f) {
        for (std::uint32_t slot = 1; slot <= m_size; ++slot) {
            if (Slot& s = at(slot); s.used) {
                f(s.state);
            }
        }
    }

private:
    static constexpr std::uint32_t SlotBits = 24;
    static constexpr std::uint32_t SlotMask = (1u << SlotBits) - 1;
    static constexpr std::uint32_t GenerationMask = 0x7F;

    struct Slot {
        State state{};
        std::uint32_t generation = 0;
        bool used = false;
    };
    // A walk holds one handle a level, rarely more than a few dozen, and every fork of
    // every hive of a search has a table: its slots are made a small chunk at a time.
    static constexpr std::uint32_t ChunkSize = 32;
    Slot& at(std::uint32_t slot) {
        return m_chunks[(slot - 1) / ChunkSize][(slot - 1) % ChunkSize];
    }

    std::vector<std::unique_ptr<Slot[]>> m_chunks;
    std::uint32_t m_size = 0; // slots made
    std::vector<std::uint32_t> m_free;
    std::size_t m_open = 0;
};

} // namespace tolmark::registry
