// libFuzzer entry: a hive file with up to three transaction logs, searched for its
// deleted records.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolmark::fuzz::runRecovery(data, size);
    return 0;
}
