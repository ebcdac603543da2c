// Any bytes as an offline message file, of either version: decoding must
// neither crash nor allocate wildly, and whatever records it kept must
// survive being written and read back exactly, in the version read and in
// the newest.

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
    std::uint32_t version = 0;
    const bool clean = DecodeOfflineFile(bytes, records, error, &version);
    if (clean != error.empty()) __builtin_trap();
    if (clean && version != kOfflineVersion1 && version != kOfflineVersion2) __builtin_trap();

    // Every record takes at least four bytes of the file.
    if (records.size() > size / 4) __builtin_trap();
    // A record of the first version has no place to come from.
    if (version == kOfflineVersion1)
        for (const auto& r : records)
            if (!r.accountId.empty() || !r.folder.empty() || r.uidValidity != 0) __builtin_trap();

    for (std::uint32_t writeAs : {version == 0 ? kOfflineVersion : version, kOfflineVersion}) {
        const std::string again = EncodeOfflineFile(records, writeAs);
        std::vector<SOfflineRecord> back;
        std::string backError;
        std::uint32_t backVersion = 0;
        if (!DecodeOfflineFile(again, back, backError, &backVersion)) __builtin_trap();
        if (back != records || backVersion != writeAs) __builtin_trap();
        // A clean file written in the canonical forms comes back byte for
        // byte.
        if (clean && writeAs == version && again.size() == bytes.size() && again != bytes)
            __builtin_trap();
    }
    return 0;
}
