// Any bytes as an mbox file: reading must neither crash nor hold more than
// the bound, every message must come out with CRLF line ends only, and its
// stored view must stay within its cap.

#include "messages/folder_message.h"
#include "messages/mbox_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

using namespace quillmere::messages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* f = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!f) return 0;
    constexpr std::size_t kBound = 4096;
    CMboxReader reader(f, kBound);
    std::string message;
    std::size_t messages = 0;
    while (reader.Next(message)) {
        ++messages;
        if (message.empty() || message.size() > kBound) __builtin_trap();
        if (message.compare(message.size() - 2, 2, "\r\n") != 0) __builtin_trap();
        for (std::size_t i = 0; i < message.size(); ++i)
            if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) __builtin_trap();
        const std::string view = FolderMessageStoredText(message, 10, 1000);
        if (view.size() > 1000 || view.compare(0, 4, "+OK ") != 0) __builtin_trap();
    }
    // Every message, kept or passed over, began with a postmark line.
    const std::size_t seen = messages + reader.TooLarge() + reader.Expunged() + reader.Truncated();
    if (seen > size / 5 + 1) __builtin_trap();
    std::fclose(f);
    return 0;
}
