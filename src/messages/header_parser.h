#pragma once
// Turning the stored text of one message into the cells of its message row,
// and cutting the preview body out of it.
//
// The stored text is the TOP reply as retrieval received it (or as an offline
// file gave it back): in its original case, or already lowered when it comes
// from a file an older version wrote. Both functions work on the lowered form
// (LowerStoredText), so the cells and the body they give are the same either
// way; the key search and the keyword table were built on that form. Every
// label is searched for in it, case-sensitively, as its first occurrence
// anywhere in the text; a label that is missing
// leaves its cell alone, which is why every cell below is optional. Nothing
// here touches a sheet: FillMessageRow writes these cells into the Header
// window's row and adds For, UID and nROW itself.
//
// Both functions are linear in the length of the text and safe on any bytes:
// they run once per message of a list of thousands, on texts of up to 64 KiB.

#include <optional>
#include <string>
#include <string_view>
#include "messages/layer.h"

namespace quillmere::messages {

// `stored` with the ASCII capitals A-Z lowered and every other byte as it
// is: the form the parser, the preview body given to extraction and the
// keyword rules read. UTF-8 and 8-bit bytes are left alone on purpose, since
// the keyword table's entries were made from this form.
std::string LowerStoredText(std::string_view stored);

// True when `stored` holds no ASCII capital at all: a text lowered before it
// was kept, as older versions kept every text. Such a text cannot be shown
// as it was written (the letters of base64 are lost), so the display falls
// back to what it has.
bool IsLoweredStoredText(std::string_view stored);

// Cells that FillMessageRow writes from the stored text; a std::nullopt cell
// is left as it was.
struct SParsedHeader {
    std::optional<std::string> size, date, toCc, from, subject, returnPath;
};

// `accountAddress` is the address of the account the message came from,
// already lower case; "" when no account row matched (then the own address is
// not moved to the front of "To, Cc").
SParsedHeader ParseStoredText(const std::string& stored, const std::string& accountAddress);

// The Size cell of a message of `octets` bytes ("  1.17k"), as the size in
// a TOP reply's status line reads; nullopt below 0.01k.
std::optional<std::string> SizeCellOfOctets(long long octets);

// The body that extraction reads, in the lowered form: the body lines of the
// last message part the TOP reply reached, or the whole text when the Header
// box is ticked. (The Preview shows the decoded body instead, see
// body_decoder.h.)
std::string MessageBody(const std::string& stored, bool headerBoxTicked);

}  // namespace quillmere::messages
