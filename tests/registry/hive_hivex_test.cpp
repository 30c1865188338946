// The hive reader against hivex, an independent reader: every hive of the data set
// that hivex opens must read the same through ours, key by key and value by value.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <hivex.h>

#include "registry/HiveData.h"
#include "registry/HiveRegistry.h"
#include "registry/Text.h"

namespace tolmark::registry {
namespace {

using testing::damageLines;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T> using CArray = std::unique_ptr<T[], FreeDeleter>;

std::uint16_t le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    return le16(bytes, at) | (static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16);
}

// A cell's stored name as UTF-8, read from the file at the cell hivex points to (hivex
// converts names only through iconv, which refuses lone surrogates).
std::string storedName(const std::string& file, std::size_t cell, std::size_t lengthAt,
                       std::size_t flagsAt, std::uint16_t latin1Flag, std::size_t nameAt) {
    const std::size_t length = le16(file, cell + lengthAt);
    const std::string_view bytes(file.data() + cell + nameAt, length);
    std::string out;
    if (le16(file, cell + flagsAt) & latin1Flag) {
        appendLatin1(out, bytes);
    } else {
        appendUtf16le(out, bytes);
    }
    return out;
}
std::string keyName(const std::string& file, hive_node_h node) {
    return storedName(file, node, 0x4C, 0x06, 0x0020, 0x50);
}
std::string valueName(const std::string& file, hive_value_h value) {
    return storedName(file, value, 0x06, 0x14, 0x0001, 0x18);
}

bool mentions(const std::vector<std::string>& damage, const std::string& where) {
    for (const std::string& line : damage) {
        if (line.find(": " + where + ":") != std::string::npos ||
            line.find(": " + where + ", value") != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct Compared {
    long keys = 0;
    long values = 0;
    long hivexGaveUp = 0; // keys whose list or value hivex could not read
};

// Walks both readers in step. Where hivex reads a key's lists, ours must give the same
// subkeys and values in the same order; where hivex gives up on one, ours must have
// described that key as damaged.
void compareWithHivex(const std::string& path, Compared& seen) {
    const std::string file = testing::readBytes(path);
    hive_h* h = hivex_open(path.c_str(), 0);
    EXPECT_NE(h, nullptr) << path;
    if (!h) {
        return;
    }
    std::string openedError;
    std::unique_ptr<HiveRegistry> opened = HiveRegistry::open(path, &openedError);
    EXPECT_TRUE(opened) << openedError;
    if (!opened) {
        hivex_close(h);
        return;
    }
    HiveRegistry& ours = *opened;
    EXPECT_EQ(ours.rootName(), keyName(file, hivex_root(h)));

    struct Level {
        hive_node_h node;
        Handle handle;
        std::string where; // as our damage lines name the key
    };
    std::vector<Level> stack{{hivex_root(h), HiveRegistry::RootHandle, "the root key"}};
    std::string name, data;
    std::uint32_t type = 0;
    while (!stack.empty() && !::testing::Test::HasFailure()) {
        const Level level = stack.back();
        stack.pop_back();
        ++seen.keys;
        SCOPED_TRACE(level.where);
        KeyInfo info;
        ASSERT_EQ(ours.queryKeyInfo(level.handle, info), ERROR_SUCCESS);
        EXPECT_EQ(info.lastWriteTime,
                  static_cast<std::uint64_t>(hivex_node_timestamp(h, level.node)));

        const CArray<hive_value_h> values(hivex_node_values(h, level.node));
        if (!values) {
            ++seen.hivexGaveUp;
            EXPECT_TRUE(mentions(damageLines(ours), level.where));
        } else {
            std::uint32_t i = 0;
            for (; values[i] != 0; ++i) {
                ++seen.values;
                ASSERT_EQ(ours.enumValue(level.handle, i, name, type, data), ERROR_SUCCESS) << i;
                EXPECT_EQ(name, valueName(file, values[i])) << i;
                EXPECT_EQ(type, le32(file, values[i] + 0x10)) << i;
                hive_type ignored{};
                std::size_t length = 0;
                const CArray<char> bytes(hivex_value_value(h, values[i], &ignored, &length));
                std::string expected;
                if (!bytes) {
                    // hivex cannot read this data; ours must say so unless there is none.
                    if ((le32(file, values[i] + 0x08) & 0x7FFFFFFFu) != 0) {
                        ++seen.hivexGaveUp;
                        EXPECT_TRUE(mentions(damageLines(ours), level.where)) << name;
                        continue;
                    }
                } else if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
                    appendUtf16leData(expected, {bytes.get(), length});
                } else {
                    expected.assign(bytes.get(), length);
                }
                EXPECT_EQ(data, expected) << "value " << name;
            }
            EXPECT_EQ(ours.enumValue(level.handle, i, name, type, data), ERROR_NO_MORE_ITEMS);
        }

        const CArray<hive_node_h> children(hivex_node_children(h, level.node));
        if (!children) {
            ++seen.hivexGaveUp;
            EXPECT_TRUE(mentions(damageLines(ours), level.where));
        } else {
            std::uint32_t count = 0;
            EXPECT_EQ(ours.queryInfoKey(level.handle, count), ERROR_SUCCESS);
            std::uint32_t i = 0;
            std::vector<Level> below;
            for (; children[i] != 0; ++i) {
                ASSERT_EQ(ours.enumKey(level.handle, i, name, 0xFFFFFFFFu), ERROR_SUCCESS) << i;
                ASSERT_EQ(name, keyName(file, children[i])) << i;
                Handle child = NullHandle;
                ASSERT_EQ(ours.openKey(level.handle, name, KEY_READ, child), ERROR_SUCCESS) << name;
                const std::string prefix =
                    level.handle == HiveRegistry::RootHandle ? "key " : level.where + "\\";
                below.push_back({children[i], child, prefix + name});
            }
            EXPECT_EQ(count, i);
            EXPECT_EQ(ours.enumKey(level.handle, i, name, 0xFFFFFFFFu), ERROR_NO_MORE_ITEMS);
            // Depth first, in list order.
            stack.insert(stack.end(), below.rbegin(), below.rend());
        }
        if (level.handle != HiveRegistry::RootHandle) {
            EXPECT_EQ(ours.closeKey(level.handle), ERROR_SUCCESS);
        }
    }
    for (const Level& left : stack) {
        ours.closeKey(left.handle);
    }
    if (seen.hivexGaveUp == 0) {
        EXPECT_TRUE(damageLines(ours).empty()) << damageLines(ours).front();
    }
    EXPECT_EQ(ours.openHandleCount(), 0u);
    hivex_close(h);
}

TEST(HiveAgainstHivex, EveryHiveHivexOpensReadsTheSame) {
    int seen = 0;
    for (const auto& row : testing::readManifest()) {
        if (!row.opens) {
            continue;
        }
        SCOPED_TRACE(row.file);
        Compared c;
        compareWithHivex((testing::sharedData() / row.file).string(), c);
        if (c.hivexGaveUp == 0 && row.keys >= 0) {
            EXPECT_EQ(c.keys, row.keys);
            EXPECT_EQ(c.values, row.values);
        }
        ++seen;
    }
    if (seen == 0) {
        GTEST_SKIP() << "shared registry data not found: " << testing::sharedData();
    }
}

} // namespace
} // namespace tolmark::registry
