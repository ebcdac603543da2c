// Any bytes as the body of a UIDL reply: the parser must neither crash nor
// read out of bounds, and a listing it accepts must name each message
// 1..n exactly once with an id of printable bytes, both ways round.
//
// The first byte's low bit says whether the body was cut at its cap.

#include "pop3/uid_listing.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace quillmere::pop3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool cut = size > 0 && (data[0] & 1);
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const SUidListing l = ParseUidListing(body, cut);
    if (!l.Valid()) {
        if (l.Size() != 0 || !l.numberOfId.empty()) __builtin_trap();
        if (l.IdOf(1) != "0") __builtin_trap();
        return 0;
    }
    if (cut) __builtin_trap();
    if (l.idOfNumber.size() != l.numberOfId.size()) __builtin_trap();
    long expected = 1;
    for (const auto& [number, id] : l.idOfNumber) {
        if (number != expected++) __builtin_trap();
        if (id.empty() || id.size() > size) __builtin_trap();
        for (unsigned char c : id)
            if (c <= 0x20 || c == 0x7F) __builtin_trap();
        if (l.NumberOf(id) != number || l.IdOf(number) != id) __builtin_trap();
    }
    return 0;
}
