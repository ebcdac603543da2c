#pragma once
// Header fields of a stored message as a reader should see them: RFC 2047
// encoded words decoded, every charset turned into UTF-8, folding undone and
// nothing left that could garble or disguise the text on screen.
//
// These forms are for display only (the Header window's From, Subject and
// Date cells, the tool tip, the Preview). The row cells that the key search,
// the offline files and the CLI work on keep coming from ParseStoredText in
// header_parser.h, unchanged.
//
// Every function is safe on any bytes, never throws (allocation failure
// aside) and is linear in its input, give or take a bounded factor.

#include <optional>
#include <string>
#include <string_view>
#include "messages/layer.h"

namespace quillmere::messages {

// One unstructured header value (Subject, or any field shown as text), as it
// follows "Name:" and possibly folded over several lines, to one line of
// UTF-8:
//  - a line break followed by blanks (folding) becomes one space; any other
//    line break, and every tab, becomes a space too;
//  - encoded words "=?charset?B?...?=" and "=?charset?Q?...?=" are decoded,
//    also with a lower-case "b" or "q", with blanks inside the encoded text,
//    or glued to the text around them, as real mail writes them;
//  - the white space between two adjacent encoded words is dropped, and the
//    bytes of adjacent words in one charset are joined before conversion, so
//    a character split over two words comes out whole;
//  - an encoded word that cannot be decoded (bad base64, nothing between the
//    question marks) stands as it was written; one in a charset that iconv
//    does not know is read by the raw 8-bit rule of display_text.h;
//  - bytes outside encoded words follow the raw 8-bit rule (UTF-8 where
//    valid, else windows-1252);
//  - control and bidi characters are removed (see display_text.h), and the
//    result is trimmed.
std::string DecodeHeaderForDisplay(std::string_view raw);

// A From (or Sender, Reply-To, To) header value: each mailbox shown as
// "Display Name <address>", or as the bare address when it has no name, the
// mailboxes separated by ", ". The display name is unquoted (quotes and
// backslash escapes removed, because the cell is read, not parsed again) and
// decoded as above, encoded words inside quotes included, as many mailers
// write them. The old form "address (Name)" is shown as "Name <address>"
// too, so that every From cell reads alike. A value that has no address
// shape at all is shown decoded, as for DecodeHeaderForDisplay.
std::string DecodeFromForDisplay(std::string_view raw);

// The raw value of the first header field `name` (matched without regard to
// case) in a header section: the text after the colon, with its folded
// continuation lines and their line breaks, without the final line break.
// std::nullopt when the field is missing.
std::optional<std::string_view> FindHeaderField(std::string_view header, std::string_view name);

// A stored text (or a MIME part) cut into its header lines and its body.
struct SMessageParts {
    std::string_view header;  // the header lines with their line breaks
    std::string_view body;    // after the empty line; empty when there is none
};

// `stored` as retrieval keeps it: an optional server status line ("+OK ...",
// in any case), the header lines, an empty line, the body. Line breaks may
// be CR LF or LF alone. Without an empty line everything after the status
// line is header.
SMessageParts SplitStoredText(std::string_view stored);

// The same for a MIME part, which has no status line.
SMessageParts SplitEntity(std::string_view entity);

// The display forms of a stored text's From, Subject and Date fields; a
// missing field gives "".
struct SDisplayHeader {
    std::string from, subject, date;
};
SDisplayHeader DisplayHeaderOf(std::string_view stored);

}  // namespace quillmere::messages
