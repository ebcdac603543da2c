#pragma once
// Turning the stored text of one message into the cells of its message row,
// and cutting the preview body out of it.
//
// The stored text is the lowered TOP reply as retrieval received it (or as an
// offline file gave it back). Every label is searched for, case-sensitively,
// as its first occurrence anywhere in the text; a label that is missing
// leaves its cell alone, which is why every cell below is optional. Nothing
// here touches a sheet: FillMessageRow writes these cells into the Header
// window's row and adds For, UID and nROW itself.
//
// Both functions are linear in the length of the text and safe on any bytes:
// they run once per message of a list of thousands, on texts of up to 64 KiB.

#include <optional>
#include <string>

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

// The preview text: the body lines of the last message part the TOP reply
// reached, or the whole text when the Header box is ticked.
std::string MessageBody(const std::string& stored, bool headerBoxTicked);
