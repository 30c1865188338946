// A hive file of the hostile names: under the key Evidence, each as a key holding a
// REG_SZ "hit" (C:\payload.exe) and each as a REG_SZ value whose data is "hit", and the
// hostile strings as values of Evidence; every key last written at a known time. A
// search for "hit" finds every name and every string.
#pragma once

#include <cstdint>
#include <string>

#include "registry/RegfBuilder.h"
#include "support/HostileNames.h"

namespace tolmark::testing {

inline constexpr std::uint64_t HostileHiveTime =
    133617168001234567ull; // 2024-06-01T12:00:00.1234567Z

inline registry::testing::RegfBuilder hostileHive() {
    using registry::testing::RegfBuilder;
    RegfBuilder b;
    const int evidence = b.addKey(RegfBuilder::Root, "Evidence", true);
    b.setLastWrite(RegfBuilder::Root, HostileHiveTime);
    b.setLastWrite(evidence, HostileHiveTime);
    for (const auto& h : hostileNames()) {
        const int key = b.addKey(evidence, RegfBuilder::utf16(h.units));
        b.setLastWrite(key, HostileHiveTime);
        b.addString(key, "hit", "C:\\payload.exe");
        b.addValue(evidence, RegfBuilder::utf16(h.units), 1, RegfBuilder::utf16(u"hit"s + u'\0'));
    }
    for (const auto& s : hostileStrings()) {
        b.addValue(evidence, s.name, s.type, s.stored, true);
    }
    return b;
}

} // namespace tolmark::testing
