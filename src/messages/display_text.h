#pragma once
// Bytes of a message, in whatever charset it declares (or none), turned into
// clean UTF-8 for the Header window's cells, the tool tip and the Preview.
//
// The rules, shared by the header and the body decoders:
//  - a declared charset is converted with glibc iconv, after a few aliases
//    that real mail uses but glibc lacks are mapped (ks_c_5601-1987 -> CP949,
//    x-mac-cyrillic -> MAC-CYRILLIC, gb2312 -> GB18030, shift_jis -> CP932,
//    iso-8859-1 -> windows-1252, ...); a byte the charset cannot take becomes
//    U+FFFD and conversion goes on after it;
//  - bytes with no charset, or with one nobody can convert ("unknown-8bit",
//    "us-ascii" holding 8-bit bytes, a name iconv does not know), follow the
//    raw 8-bit rule: every valid UTF-8 sequence stands as it is, every other
//    byte is read as windows-1252. Latin-1 mail thus shows its accents, and
//    UTF-8 mail is untouched, even when the two are mixed in one header;
//  - the result never holds C0 or C1 control characters or the bidi
//    embedding, override and isolate characters (U+202A-U+202E,
//    U+2066-U+2069), with which spam reverses or hides text. Tabs become
//    spaces; line breaks are kept only where asked for.
//
// Nothing here throws (allocation failure aside) and every function is safe
// on any bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include "base/utf8.h"
#include "messages/layer.h"

namespace quillmere::messages {

// `charset` as the message wrote it (any case, quotes and an RFC 2231
// language suffix "*en" allowed). With `cutAtEnd`, an incomplete multibyte
// character at the very end of `bytes` is dropped instead of shown as U+FFFD:
// a preview body is cut by TOP wherever its line count ended.
std::string CharsetToUtf8(std::string_view bytes, std::string_view charset, bool cutAtEnd = false);

// The raw 8-bit rule above, for bytes that declare no charset.
std::string RawBytesToUtf8(std::string_view bytes, bool cutAtEnd = false);

// Drops the characters listed above from valid UTF-8. Tabs become spaces.
// With `keepLineBreaks`, LF is kept and CR LF or a lone CR become LF;
// without, every CR, LF or CR LF becomes one space.
std::string CleanForDisplay(std::string_view utf8, bool keepLineBreaks);

// The charset name that CharsetToUtf8 hands to iconv for `charset`; "" for
// a name it treats by the raw 8-bit rule. Exposed for tests.
std::string IconvCharsetName(std::string_view charset);

}  // namespace quillmere::messages
