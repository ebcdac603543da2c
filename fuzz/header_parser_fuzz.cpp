// Any bytes as a stored text: the parser must neither crash nor read out of
// bounds, and its cells must keep their documented limits.
//
// The input is split at its first NUL into an own address (when that part
// is short, as addresses are) and the stored text, so the own-address move
// is fuzzed too; the first byte's low bit ticks the Header box.

#include "messages/header_parser.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace quillmere::messages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string address;
    std::string stored = input;
    const auto nul = input.find('\0');
    if (nul != std::string::npos && nul <= 64) {
        address = input.substr(0, nul);
        stored = input.substr(nul + 1);
    }

    const SParsedHeader h = ParseStoredText(stored, address);
    if (h.subject && h.subject->size() > 99) __builtin_trap();
    if (h.toCc && h.toCc->size() > 157) __builtin_trap();
    if (h.from && h.from->find('"') != std::string::npos) __builtin_trap();
    if (h.returnPath && h.returnPath->find_first_of("\"<>") != std::string::npos) __builtin_trap();
    if (h.date && h.date->find_first_of("\r\n") != std::string::npos) __builtin_trap();

    // The body is read from the lowered form (A-Z only), whatever case the
    // stored text has: it is a tail of that form, or all of it.
    const bool headerBox = size > 0 && (data[0] & 1);
    const std::string lowered = LowerStoredText(stored);
    const std::string body = MessageBody(stored, headerBox);
    if (body.size() > lowered.size() ||
        lowered.compare(lowered.size() - body.size(), body.size(), body) != 0)
        __builtin_trap();
    if (headerBox && body != lowered) __builtin_trap();
    return 0;
}
