// Writes small regf hive files for tests: shapes no real hive in the data set has
// (a subkey list that leads back to an ancestor, two keys sharing one list, nesting
// past 512 levels, names with lone surrogates, data in big-data segments). After
// build() the offsets of the cells it wrote are known, so a test can damage them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolmark::registry::testing {

class RegfBuilder {
public:
    // Names are given as stored: UTF-16LE bytes, or Latin-1 bytes with `latin1`.
    static std::string utf16(std::u16string_view text) {
        std::string out;
        for (char16_t c : text) {
            out.push_back(static_cast<char>(c & 0xFF));
            out.push_back(static_cast<char>(c >> 8));
        }
        return out;
    }

    explicit RegfBuilder(std::string rootName = utf16(u"ROOT")) {
        m_nodes.push_back({rootName, false, -1, {}, {}, -1});
    }

    static constexpr int Root = 0;

    int addKey(int parent, std::string name, bool latin1 = false) {
        m_nodes.push_back({std::move(name), latin1, parent, {}, {}, -1});
        const int id = static_cast<int>(m_nodes.size()) - 1;
        m_nodes[parent].children.push_back(id);
        return id;
    }
    // The key at a backslash path of ASCII names below the root, made as needed.
    int ensurePath(std::string_view path) {
        int at = Root;
        while (!path.empty()) {
            const std::size_t slash = path.find('\\');
            const std::string part(path.substr(0, slash));
            int found = -1;
            for (int c : m_nodes[at].children) {
                if (m_nodes[c].latin1 && m_nodes[c].name == part) {
                    found = c;
                }
            }
            at = found >= 0 ? found : addKey(at, part, true);
            path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        }
        return at;
    }
    // A REG_SZ value with an ASCII name, stored as UTF-16LE with its NUL.
    void addString(int key, std::string name, std::string_view text) {
        std::u16string wide(text.begin(), text.end());
        wide.push_back(u'\0');
        addValue(key, std::move(name), 1, utf16(wide), true);
    }

    // What the base block names the hive (ASCII), as Windows writes it: often a path.
    std::string fileName;

    // Lists `node` once more as a subkey of `parent` (a loop when it is an ancestor).
    void linkChild(int parent, int node) { m_nodes[parent].children.push_back(node); }
    // The key's last-write time (FILETIME); 0, unknown, unless set.
    void setLastWrite(int key, std::uint64_t time) { m_nodes[key].lastWrite = time; }
    // Makes `key` point at the subkey list of `owner` instead of a list of its own.
    void shareList(int key, int owner) { m_nodes[key].listOf = owner; }

    void addValue(int key, std::string name, std::uint32_t type, std::string data,
                  bool latin1 = false) {
        m_nodes[key].values.push_back({std::move(name), latin1, type, std::move(data)});
    }

    // Offsets (from the first hive bin, as the hive's own fields count them) of what
    // the last build() wrote: a key's cell, a value's cell, a key's subkey list.
    std::uint32_t keyCell(int key) const { return m_keyCells[key]; }
    std::uint32_t valueCell(int key, int index) const { return m_valueCells[key][index]; }
    std::uint32_t listCell(int key) const { return m_listCells[key]; }
    // Where in the file a cell's content (after its size) begins.
    static std::size_t fileOffset(std::uint32_t cell) { return 4096 + cell + 4; }
    // Overwrites four bytes of `file` at `at` (little-endian).
    static void patch32(std::string& file, std::size_t at, std::uint32_t value) {
        file.replace(at, 4, le32(value));
    }

    // The whole file; `dirty` makes the header's sequence numbers differ.
    std::string build(bool dirty = false) const {
        std::string bins;
        std::vector<std::uint32_t>& nk = m_keyCells;
        nk.assign(m_nodes.size(), 0);
        m_valueCells.assign(m_nodes.size(), {});
        m_listCells.assign(m_nodes.size(), 0xFFFFFFFFu);
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            nk[i] = cell(bins, std::string(0x4C, '\0') + m_nodes[i].name);
        }
        std::vector<std::uint32_t> valueLists(m_nodes.size(), 0xFFFFFFFFu);
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            const Node& n = m_nodes[i];
            if (!n.children.empty()) {
                std::string li = "li" + le16(static_cast<std::uint16_t>(n.children.size()));
                for (int c : n.children) {
                    li += le32(nk[c]);
                }
                m_listCells[i] = cell(bins, li);
            }
            if (!n.values.empty()) {
                std::string offsets;
                for (const Value& v : n.values) {
                    std::uint32_t length = static_cast<std::uint32_t>(v.data.size());
                    std::string inlineData(4, '\0');
                    std::uint32_t dataOffset = 0;
                    if (length <= 4) {
                        inlineData.replace(0, length, v.data);
                        length |= 0x80000000u;
                    } else if (length > BigDataSegment) {
                        // Big data: a "db" cell naming a list of segment cells.
                        std::string segments;
                        std::uint16_t count = 0;
                        for (std::size_t at = 0; at < v.data.size(); at += BigDataSegment) {
                            segments += le32(cell(bins, v.data.substr(at, BigDataSegment)));
                            ++count;
                        }
                        dataOffset =
                            cell(bins, "db" + le16(count) + le32(cell(bins, segments)) + le32(0));
                    } else {
                        dataOffset = cell(bins, v.data);
                    }
                    std::string vk = "vk" + le16(static_cast<std::uint16_t>(v.name.size())) +
                                     le32(length) +
                                     (length & 0x80000000u ? inlineData : le32(dataOffset)) +
                                     le32(v.type) + le16(v.latin1 ? 1 : 0) + le16(0) + v.name;
                    m_valueCells[i].push_back(cell(bins, vk));
                    offsets += le32(m_valueCells[i].back());
                }
                valueLists[i] = cell(bins, offsets);
            }
        }
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            const Node& n = m_nodes[i];
            const std::size_t listOwner = n.listOf >= 0 ? static_cast<std::size_t>(n.listOf) : i;
            const std::uint32_t list = m_listCells[listOwner];
            const std::uint32_t values = valueLists[i];
            std::string fields =
                "nk" +
                le16(static_cast<std::uint16_t>((i == 0 ? 0x2C : 0) | (n.latin1 ? 0x20 : 0))) +
                le32(static_cast<std::uint32_t>(n.lastWrite)) +
                le32(static_cast<std::uint32_t>(n.lastWrite >> 32)) + le32(0) +
                le32(n.parent < 0 ? 0 : nk[n.parent]) +
                le32(static_cast<std::uint32_t>(m_nodes[listOwner].children.size())) + le32(0) +
                le32(list) + le32(0xFFFFFFFFu) + le32(static_cast<std::uint32_t>(n.values.size())) +
                le32(values) + le32(0xFFFFFFFFu) + le32(0xFFFFFFFFu) + std::string(16, '\0') +
                std::string(4, '\0') + le16(static_cast<std::uint16_t>(n.name.size())) + le16(0);
            bins.replace(nk[i] - 0x20 + 4, fields.size(), fields);
        }
        // One hive bin: its header, the cells, and a free cell up to the page end.
        std::size_t used = 0x20 + bins.size();
        std::size_t binSize = (used + 8 + 0xFFF) / 0x1000 * 0x1000;
        std::string bin = "hbin" + le32(0) + le32(static_cast<std::uint32_t>(binSize)) +
                          std::string(0x14, '\0') + bins;
        bin += le32(static_cast<std::uint32_t>(binSize - used)) +
               std::string(binSize - used - 4, '\0');

        std::string header(4096, '\0');
        auto put = [&](std::size_t at, const std::string& bytes) {
            header.replace(at, bytes.size(), bytes);
        };
        put(0, "regf");
        put(4, le32(7));
        put(8, le32(dirty ? 6 : 7));
        put(0x14, le32(1));
        put(0x18, le32(5));
        put(0x20, le32(1));
        put(0x24, le32(nk[0]));
        put(0x28, le32(static_cast<std::uint32_t>(binSize)));
        put(0x2C, le32(1));
        // The file name Windows gave the hive: UTF-16LE, its last 31 units and a NUL.
        std::string name;
        for (char c : fileName.substr(fileName.size() > 31 ? fileName.size() - 31 : 0)) {
            name += c;
            name += '\0';
        }
        put(0x30, name);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < 0x1FC; i += 4) {
            sum ^= static_cast<unsigned char>(header[i]) |
                   (static_cast<unsigned char>(header[i + 1]) << 8) |
                   (static_cast<unsigned char>(header[i + 2]) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(header[i + 3])) << 24);
        }
        put(0x1FC, le32(sum));
        return header + bin;
    }

    void writeTo(const std::filesystem::path& path, bool dirty = false) const {
        std::ofstream(path, std::ios::binary) << build(dirty);
    }

private:
    struct Value {
        std::string name;
        bool latin1;
        std::uint32_t type;
        std::string data;
    };
    struct Node {
        std::string name;
        bool latin1;
        int parent;
        std::vector<int> children;
        std::vector<Value> values;
        int listOf = -1; // the key whose subkey list this one points at
        std::uint64_t lastWrite = 0;
    };
    static constexpr std::size_t BigDataSegment = 16344;

    static std::string le16(std::uint16_t v) {
        return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    }
    static std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

    // Appends a used cell holding `content`; returns its offset from the first bin.
    static std::uint32_t cell(std::string& bins, const std::string& content) {
        const std::size_t size = (4 + content.size() + 7) / 8 * 8;
        const auto offset = static_cast<std::uint32_t>(0x20 + bins.size());
        bins += le32(static_cast<std::uint32_t>(-static_cast<std::int32_t>(size)));
        bins += content;
        bins.append(size - 4 - content.size(), '\0');
        return offset;
    }

    std::vector<Node> m_nodes;
    mutable std::vector<std::uint32_t> m_keyCells;
    mutable std::vector<std::vector<std::uint32_t>> m_valueCells;
    mutable std::vector<std::uint32_t> m_listCells;
};

} // namespace tolmark::registry::testing
