// What the fuzz targets do with one input, shared by the libFuzzer programs and by
// the ordinary test that replays the seed corpus and every input a fuzzer found.
//
// Each loads the input the way the programs would and then walks everything it
// loaded through the registry interface: every key opened, every value read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolmark::fuzz {

// Separates the hive from its logs in a hive target's input: HIVE [SEP LOG]...
inline constexpr std::string_view LogSeparator = "\n#tolmark-log#\n";

// A hive and up to three transaction logs: replayed when the hive is dirty, then read.
void runHive(const std::uint8_t* data, std::size_t size);
// The same input searched for deleted records too: the recovery's pass over the bytes as
// they are (even those the reader refuses), then the hive opened asking for its deleted
// records and what its logs removed, and everything walked with each record's state.
void runRecovery(const std::uint8_t* data, std::size_t size);
// A .reg text, loaded into the in-memory registry.
void runRegFile(const std::uint8_t* data, std::size_t size);

} // namespace tolmark::fuzz
