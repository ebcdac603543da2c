#pragma once
// Text from a server shown to the user.

#include <cstddef>
#include <string>
#include "mailbox/layer.h"

namespace quillmere::mailbox {

// At most `cap` bytes, control bytes as "?", so a hostile line cannot fill
// or break a status line.
inline std::string ShownServerText(const std::string& text, std::size_t cap = 80) {
    std::string out;
    for (unsigned char c : text.substr(0, cap)) out += c < 0x20 || c == 0x7F ? '?' : char(c);
    if (text.size() > cap) out += "...";
    return out;
}

}  // namespace quillmere::mailbox
