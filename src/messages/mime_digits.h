#pragma once
// The digit values of the MIME encodings, shared by the header and body
// decoders: the hex pairs of quoted-printable and of the Q encoding, and the
// alphabet of base64 and of the B encoding.
#include "messages/layer.h"

namespace quillmere::messages {

namespace mime_digits {

// 0 to 15, or -1 for a character that is no hex digit (either case).
inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 0 to 63, or -1 for a character outside the base64 alphabet ('=' too).
inline int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace mime_digits

}  // namespace quillmere::messages
