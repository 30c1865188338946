#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/MemoryRegistry.h"
#include "support/FaultRegistry.h"

using namespace tolmark::registry;

namespace {

std::vector<std::string> subkeyNames(Registry& registry, Handle key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t i = 0; registry.enumKey(key, i, name, MaxSubkeyNameLength) == ERROR_SUCCESS;
         ++i) {
        names.push_back(name);
    }
    return names;
}

} // namespace

TEST(MemoryRegistry, SubkeysEnumerateInCaseInsensitiveOrderAndValuesInStoredOrder) {
    MemoryRegistry reg;
    auto& root = *reg.root(HKEY_CURRENT_USER);
    for (const char* name : {"beta", "Alpha", "_under", "gamma", "ALPHA", "Äpfel", "zeta"}) {
        MemoryRegistry::createSubkey(root, name);
    }
    // "ALPHA" is the same key as "Alpha"; '_' (0x5F) sorts after upper-case letters.
    EXPECT_EQ(subkeyNames(reg, HKEY_CURRENT_USER),
              (std::vector<std::string>{"Alpha", "beta", "gamma", "zeta", "_under", "Äpfel"}));

    auto& key = *MemoryRegistry::findSubkey(root, "alpha");
    MemoryRegistry::setValue(key, "z", REG_SZ, std::string("1\0", 2));
    MemoryRegistry::setValue(key, "a", REG_DWORD, "\x01\x00\x00\x00");
    MemoryRegistry::setValue(key, "Z", REG_SZ, std::string("2\0", 2)); // replaces "z" in place
    Handle h = 0;
    ASSERT_EQ(reg.openKey(HKEY_CURRENT_USER, "ALPHA", KEY_READ, h), ERROR_SUCCESS);
    std::string name, data;
    std::uint32_t type = 0;
    ASSERT_EQ(reg.enumValue(h, 0, name, type, data), ERROR_SUCCESS);
    EXPECT_EQ(name, "z");
    EXPECT_EQ(data, std::string("2\0", 2));
    ASSERT_EQ(reg.enumValue(h, 1, name, type, data), ERROR_SUCCESS);
    EXPECT_EQ(name, "a");
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(reg.enumValue(h, 2, name, type, data), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
    EXPECT_EQ(reg.openHandleCount(), 0u);
}

// Keys created out of order are found at once and enumerate in order through the calls.
TEST(MemoryRegistry, KeysCreatedInReverseAreFoundAndEnumerateInOrder) {
    MemoryRegistry reg;
    auto& root = *reg.root(HKEY_CURRENT_USER);
    std::vector<std::string> expected;
    for (int i = 999; i >= 0; --i) {
        const std::string name = "n" + std::to_string(1000 + i);
        MemoryRegistry::Key& key = MemoryRegistry::createSubkey(root, name);
        EXPECT_EQ(&MemoryRegistry::createSubkey(root, "N" + name.substr(1)), &key);
        EXPECT_EQ(MemoryRegistry::findSubkey(root, name), &key);
        if (i % 3 == 0) {
            expected.insert(expected.begin(), name);
        }
    }
    for (int i = 0; i < 1000; ++i) {
        if (i % 3 != 0) {
            EXPECT_TRUE(MemoryRegistry::deleteSubkey(root, "n" + std::to_string(1000 + i)));
        }
    }
    MemoryRegistry::createSubkey(root, "n0999"); // sorts first, after the others were sorted
    expected.insert(expected.begin(), "n0999");
    std::uint32_t count = 0;
    ASSERT_EQ(reg.queryInfoKey(HKEY_CURRENT_USER, count), ERROR_SUCCESS);
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(subkeyNames(reg, HKEY_CURRENT_USER), expected);
    Handle h = NullHandle;
    ASSERT_EQ(reg.openKey(HKEY_CURRENT_USER, "N1999", KEY_READ, h), ERROR_SUCCESS);
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
}

TEST(MemoryRegistry, HandlesAndStatuses) {
    MemoryRegistry reg;
    auto& root = *reg.root(HKEY_LOCAL_MACHINE);
    MemoryRegistry::createPath(root, "Software\\Acme");
    MemoryRegistry::createSubkey(root, std::string(255, 'x'));
    std::uint32_t count = 99;
    std::string name;
    Handle h = 0;

    EXPECT_EQ(reg.queryInfoKey(HKEY_LOCAL_MACHINE, count), ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(reg.queryInfoKey(HKEY_DYN_DATA, count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.queryInfoKey(NullHandle, count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.enumKey(NullHandle, 0, name, 254), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.closeKey(NullHandle), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.closeKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    EXPECT_EQ(reg.enumKey(HKEY_LOCAL_MACHINE, 0, name, 254), ERROR_SUCCESS);
    EXPECT_EQ(name, "Software");
    EXPECT_EQ(reg.enumKey(HKEY_LOCAL_MACHINE, 1, name, 254), ERROR_MORE_DATA);
    EXPECT_EQ(reg.enumKey(HKEY_LOCAL_MACHINE, 1, name, 255), ERROR_SUCCESS);
    EXPECT_EQ(reg.enumKey(HKEY_LOCAL_MACHINE, 2, name, 254), ERROR_NO_MORE_ITEMS);

    EXPECT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, "missing", KEY_READ, h), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, "software\\ACME", KEY_READ, h), ERROR_SUCCESS);
    EXPECT_LT(h, 0x80000000u);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
    // A closed handle is dead even when its slot is reused.
    Handle again = 0;
    ASSERT_EQ(reg.openKey(HKEY_LOCAL_MACHINE, "Software", KEY_READ, again), ERROR_SUCCESS);
    EXPECT_NE(again, h);
    EXPECT_EQ(reg.queryInfoKey(h, count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.closeKey(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.closeKey(again), ERROR_SUCCESS);
}

TEST(MemoryRegistry, NonAsciiNamesCompareCaseInsensitively) {
    MemoryRegistry reg;
    auto& root = *reg.root(HKEY_CURRENT_USER);
    MemoryRegistry::createSubkey(root, "Привет");
    EXPECT_NE(MemoryRegistry::findSubkey(root, "ПРИВЕТ"), nullptr);
    EXPECT_NE(MemoryRegistry::findSubkey(root, "привет"), nullptr);
    EXPECT_EQ(MemoryRegistry::findSubkey(root, "Привет!"), nullptr);
    EXPECT_TRUE(MemoryRegistry::deleteSubkey(root, "пРИВЕТ"));
    EXPECT_EQ(root.subkeys.size(), 0u);

    // Names are upper-cased per UTF-16 code unit: the Deseret pair U+10400 / U+10428 is
    // a surrogate pair each, which has no case, so they are two keys and two values.
    for (const char* name : {"\uFF41", "𐐨", "𐐀", "\uFF21"}) {
        MemoryRegistry::createSubkey(root, name);
    }
    // Full-width 'A' (U+FF21, one unit) sorts after both surrogate pairs (0xD801 ...).
    EXPECT_EQ(subkeyNames(reg, HKEY_CURRENT_USER), (std::vector<std::string>{"𐐀", "𐐨", "\uFF41"}));
    Handle h = 0;
    EXPECT_EQ(reg.openKey(HKEY_CURRENT_USER, "𐐨", KEY_READ, h), ERROR_SUCCESS);
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
    MemoryRegistry::Key& key = *MemoryRegistry::findSubkey(root, "𐐀");
    MemoryRegistry::setValue(key, "𐐀", REG_SZ, std::string("1\0", 2));
    MemoryRegistry::setValue(key, "𐐨", REG_SZ, std::string("2\0", 2));
    EXPECT_EQ(key.values.size(), 2u);
    EXPECT_FALSE(MemoryRegistry::deleteSubkey(root, "\xF0\x90\x90\x81")); // U+10401: no key
}

// Names and data of every size come back whole, the ones too big to pack their sizes
// too, and a value set again keeps its place and takes the new data whatever its size.
TEST(MemoryRegistry, ValuesOfEverySizeComeBackWhole) {
    MemoryRegistry reg;
    auto& key = MemoryRegistry::createSubkey(*reg.root(HKEY_CURRENT_USER), "k");
    const std::string long4k(4095, 'n'), big(1u << 20, '\x7F');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"a", std::string("x\0", 2)},
        {std::string(4094, 'm'), std::string((1u << 20) - 1, 'd')}, // the largest packed
        {long4k, "d"},
        {"b", big},
        {long4k + "2", big},
    };
    for (const auto& [name, data] : cases) {
        MemoryRegistry::setValue(key, name, REG_BINARY, data);
    }
    // Set again: shorter data in the first and longer in the next.
    MemoryRegistry::setValue(key, "A", REG_SZ, big);
    MemoryRegistry::setValue(key, long4k, REG_DWORD, "");
    Handle h = 0;
    ASSERT_EQ(reg.openKey(HKEY_CURRENT_USER, "k", KEY_READ, h), ERROR_SUCCESS);
    std::string name, data;
    std::uint32_t type = 0;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(reg.enumValue(h, i, name, type, data), ERROR_SUCCESS);
        EXPECT_EQ(name, cases[i].first);
        EXPECT_EQ(data, i == 1 ? big : i == 3 ? "" : cases[i].second);
        EXPECT_EQ(type, i == 1 ? REG_SZ : i == 3 ? REG_DWORD : REG_BINARY);
    }
    EXPECT_EQ(reg.enumValue(h, static_cast<std::uint32_t>(cases.size()), name, type, data),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
}

TEST(FaultRegistry, InjectsByPathAndIndexAndCountsOpenHandles) {
    MemoryRegistry reg;
    auto& root = *reg.root(HKEY_CURRENT_USER);
    auto& a = MemoryRegistry::createPath(root, "A");
    MemoryRegistry::createPath(root, "A\\B");
    MemoryRegistry::setValue(a, "v", REG_SZ, std::string("x\0", 2));
    FaultRegistry faults(reg);
    faults.inject(Call::EnumValue, "hkey_current_user\\a", 5, 0, 1);
    faults.inject(Call::OpenKey, "HKEY_CURRENT_USER\\A\\B", ERROR_ACCESS_DENIED);

    Handle h = 0;
    ASSERT_EQ(faults.openKey(HKEY_CURRENT_USER, "A", KEY_READ, h), ERROR_SUCCESS);
    EXPECT_EQ(faults.pathOf(h), "HKEY_CURRENT_USER\\A");
    std::string name, data;
    std::uint32_t type = 0;
    EXPECT_EQ(faults.enumValue(h, 0, name, type, data), 5);
    EXPECT_EQ(faults.enumValue(h, 0, name, type, data), ERROR_SUCCESS); // fired once only
    Handle b = 0;
    EXPECT_EQ(faults.openKey(h, "B", KEY_READ, b), ERROR_ACCESS_DENIED);
    EXPECT_EQ(faults.openHandleCount(), 1u);
    EXPECT_EQ(faults.closeKey(h), ERROR_SUCCESS);
    EXPECT_EQ(faults.openHandleCount(), 0u);
    ASSERT_EQ(faults.log().size(), 5u);
    EXPECT_EQ(faults.log()[1].status, 5);
}
