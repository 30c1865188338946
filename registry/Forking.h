// The thread protocol of the backends that can be walked by several threads at once:
// a fork walked on another thread, the record of what that work left behind, and the
// registry taking the work as its own. Backends that cannot fork (the live registry, a
// wrapper) implement the plain Registry alone.
#pragma once

#include <memory>

#include "Registry.h"

namespace tolmark::registry {

// What work on a fork (Forking::fork) left behind that the registry it was made from
// must take over to treat that work as its own: the data its values claimed, whether it
// met damage. Only the backend that made the fork reads it.
class ForkRecord {
public:
    virtual ~ForkRecord() = default;
};

class Forking {
public:
    virtual ~Forking() = default;

    // A registry that another thread may walk while this one is walked: it answers
    // every call as this registry would, with handles of its own, sharing what both
    // only read, and it forks too. Null when it cannot be made. A fork must not outlive
    // the registry it was made from, and is used by one thread at a time.
    virtual std::unique_ptr<Registry> fork() = 0;
    // On a fork: what its calls since it was made, or since the last takeRecord(), left
    // behind; the fork then starts afresh (it forgets what it claimed and noted), so
    // each piece of work is judged on its own.
    virtual std::unique_ptr<ForkRecord> takeRecord() = 0;
    // On a fork: true when its calls since the last takeRecord() left nothing behind
    // that a registry adopting them would have to check or take over; the fork is then
    // as fresh as takeRecord() would leave it.
    virtual bool nothingToRecord() const { return false; }
    // On the registry a fork was made from: whether the work `record` describes gives
    // exactly what it would have given had it been done here, now. False when the fork
    // met damage (damage is reported by the registry walked, in walk order) or used data
    // that a value read here has claimed.
    virtual bool canAdopt(const ForkRecord& record) const = 0;
    // Takes over what the work left behind (a value's claim on its data), as if the
    // work had been done here. Only after canAdopt(record) said true.
    virtual void adopt(const ForkRecord& record) = 0;
};

// The thread protocol of `registry`'s backend; null when it has none.
inline Forking* forking(Registry& registry) {
    return dynamic_cast<Forking*>(&registry);
}
inline const Forking* forking(const Registry& registry) {
    return dynamic_cast<const Forking*>(&registry);
}

} // namespace tolmark::registry
