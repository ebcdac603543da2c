// Any bytes as an offline message file: decoding must neither crash nor
// allocate wildly, and whatever records it kept must survive being written
// and read back exactly.

#include "messages/offline_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace quillmere::messages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<SOfflineRecord> records;
    std::string error;
    const bool clean = DecodeOfflineFile(bytes, records, error);
    if (clean != error.empty()) __builtin_trap();

    // Every record takes at least four bytes of the file.
    if (records.size() > size / 4) __builtin_trap();

    const std::string again = EncodeOfflineFile(records);
    std::vector<SOfflineRecord> back;
    std::string backError;
    if (!DecodeOfflineFile(again, back, backError)) __builtin_trap();
    if (back != records) __builtin_trap();
    // A clean file written in the canonical forms comes back byte for byte.
    if (clean && again.size() == bytes.size() && again != bytes) __builtin_trap();
    return 0;
}
