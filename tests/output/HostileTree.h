// The hit tree of the hostile names, each as a matched key (holding a value "v") and as
// a matched value whose data is its own name, and of the hostile strings, for the
// outputs' tests.
#pragma once

#include <string>

#include "engine/QuietWindow.h"
#include "engine/Scan.h"
#include "registry/MemoryRegistry.h"
#include "registry/Text.h"
#include "support/HostileNames.h"
#include "support/TestRegistry.h"

namespace tolmark::testing {

inline const std::string Keys = "HKEY_CURRENT_USER\\Software\\Evidence\\Keys";
inline const std::string Values = "HKEY_CURRENT_USER\\Software\\Evidence\\Values";
inline const std::string Strings = "HKEY_CURRENT_USER\\Software\\Evidence\\Strings";

// A hostile string's data as the registry interface hands it out.
inline std::string handedOut(const HostileString& s) {
    std::string data;
    registry::appendUtf16leData(data, s.stored);
    return data;
}

// Each hostile name as a subkey of Keys (holding a value "v") and as a value of Values,
// each hostile string as a value of Strings; the search text "" matches every name.
inline engine::HitTree hostileTree() {
    registry::MemoryRegistry reg;
    registry::MemoryRegistry::Key& keys = tolmark::testing::key(reg, Keys);
    registry::MemoryRegistry::Key& values = tolmark::testing::key(reg, Values);
    for (const auto& h : hostileNames()) {
        registry::MemoryRegistry::Key& k = registry::MemoryRegistry::createSubkey(keys, h.utf8);
        registry::MemoryRegistry::setValue(k, "v", registry::REG_SZ, tolmark::testing::sz("x"));
        registry::MemoryRegistry::setValue(values, h.utf8, registry::REG_SZ,
                                           tolmark::testing::sz(h.utf8));
    }
    registry::MemoryRegistry::Key& strings = tolmark::testing::key(reg, Strings);
    for (const auto& s : hostileStrings()) {
        registry::MemoryRegistry::setValue(strings, s.name, s.type, handedOut(s));
    }
    engine::QuietWindow window;
    engine::Session session;
    engine::SearchOptions options;
    options.roots[static_cast<int>(engine::Root::CurrentUser)] = true;
    engine::Scan scan(reg, window, session, "", options);
    EXPECT_TRUE(scan.setUp());
    EXPECT_EQ(scan.scanMajorKeys(), engine::DriverResult::Finished);
    return scan.tree();
}

} // namespace tolmark::testing
