// Any bytes as a header value and as a stored text: the display decoders
// must neither crash nor read out of bounds, and what they give must be
// valid UTF-8 with no control or bidi characters, on one line for the
// header cells.

#include "messages/body_decoder.h"
#include "messages/date_display.h"
#include "messages/display_text.h"
#include "messages/header_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace quillmere::messages;

namespace {

// Valid UTF-8 holding nothing CleanForDisplay removes; LF only where
// `lineBreaks` allows it.
bool Displayable(const std::string& s, bool lineBreaks) {
    if (RawBytesToUtf8(s) != s) return false;  // not valid UTF-8
    if (CleanForDisplay(s, lineBreaks) != s) return false;
    return lineBreaks || s.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (!Displayable(DecodeHeaderForDisplay(input), false)) __builtin_trap();
    if (!Displayable(DecodeFromForDisplay(input), false)) __builtin_trap();
    if (!Displayable(DateForDisplay(input), false)) __builtin_trap();

    // The first byte picks a charset, so iconv is fed hostile bytes too.
    static constexpr std::string_view kCharsets[] = {
        "utf-8", "iso-2022-jp", "shift_jis", "gb2312", "koi8-r", "ks_c_5601-1987", "big5", "utf-16", "utf-7"};
    if (size > 0) {
        const std::string_view cs = kCharsets[data[0] % (sizeof kCharsets / sizeof kCharsets[0])];
        if (RawBytesToUtf8(CharsetToUtf8(input.substr(1), cs, data[0] & 0x80)) !=
            CharsetToUtf8(input.substr(1), cs, data[0] & 0x80))
            __builtin_trap();
    }

    const SBodyPreview preview = BodyPreviewOf(input);
    if (!Displayable(preview.text, true)) __builtin_trap();
    if (!Displayable(HeaderLinesForDisplay(input), true)) __builtin_trap();
    const SDisplayHeader h = DisplayHeaderOf(input);
    if (!Displayable(h.from, false) || !Displayable(h.subject, false) || !Displayable(h.date, false))
        __builtin_trap();
    return 0;
}
