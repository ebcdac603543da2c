#pragma once
// The Preview's text of a stored message: the body as its sender wrote it,
// not as it travelled.
//
// The stored text is the TOP reply retrieval kept: the server's status line,
// the header lines, an empty line and the first body lines, so every body
// here may end anywhere: inside a MIME part, a base64 group, a quoted-
// printable escape, a multibyte character or an HTML tag. All of that is cut
// off quietly rather than shown as garbage.
//
// Which part is shown:
//  - a message that is not multipart shows its own body;
//  - in a multipart message (nested ones and message/rfc822 parts included,
//    to a depth of 8) the first text/plain part that is not an attachment;
//    failing that the first such text/html part; failing that the first
//    text/plain attachment; failing that the first other text part; failing
//    all, nothing. The boundary comes from the Content-Type's "boundary"
//    parameter; the last part may lack its closing delimiter (cut by TOP).
//    A multipart type without a boundary shows its body as plain text.
// How it is decoded:
//  - Content-Transfer-Encoding quoted-printable (soft line breaks joined)
//    or base64 (whole four-character groups only, so a group cut by TOP is
//    dropped, never decoded to garbage); anything else is taken as it is;
//  - the part's charset parameter, converted as in display_text.h; no
//    charset means the raw 8-bit rule;
//  - text/html is turned into text crudely: tags and comments removed,
//    script, style and head contents dropped, line breaks where block tags
//    (p, br, div, tr, li, headings, ...) stand, the common entities and
//    numeric character references decoded, white space collapsed. Spam is
//    mostly markup; the Preview is there to show what a message says, and
//    the markup itself can be seen with the Header box's raw text;
//  - control and bidi characters are removed (display_text.h); line breaks
//    are LF; leading and trailing empty lines are dropped.
//
// Linear in the input (bounded nesting) and safe on any bytes.

#include <string>
#include <string_view>
#include <vector>
#include "messages/layer.h"

namespace quillmere::messages {

struct SBodyPreview {
    std::string text;         // UTF-8 for the Preview
    std::string contentType;  // of the part shown, lower case ("text/plain"); "" for none
};

SBodyPreview BodyPreviewOf(std::string_view stored);

// BodyPreviewOf(stored).text.
std::string BodyPreviewText(std::string_view stored);

// The header lines of a stored text without the server's status line, for
// the Preview's Header box: as they were written (encoded words are left
// encoded, which is what someone ticking the box wants to inspect), bytes by
// the raw 8-bit rule, control and bidi characters removed, tabs as spaces,
// each line ended by LF.
std::string HeaderLinesForDisplay(std::string_view stored);

// One text part of a message, decoded for reading its words: the transfer
// encoding undone (as above: whole base64 groups only, quoted-printable
// escapes cut at the end dropped) and the part's charset turned into UTF-8
// (an incomplete character at the end dropped). HTML stays markup: the
// links are in it.
struct SDecodedTextPart {
    bool html = false;
    // Whether the text ends where the message ends the part (its closing
    // delimiter was met), rather than where the stored text ends, which may
    // have cut it anywhere.
    bool complete = false;
    std::string text;
};

// Every text part of `stored` (a stored text or a whole message behind its
// status line) that is not an attachment, in the order they stand, nested
// and message/rfc822 parts included as for the Preview. A text cut short
// gives a prefix of what the whole text gives, part for part: the parts
// before the cut are the same, the cut one is decoded as far as it goes.
// With `skipBase64`, base64 parts give nothing (a text stored lowered has
// lost what its base64 said).
std::vector<SDecodedTextPart> DecodedTextParts(std::string_view stored, bool skipBase64);

// The text of an HTML part as the Preview reads it (tags and comments
// removed, script, style and head dropped, entities decoded, white space
// collapsed, line breaks where block tags stand). A text cut anywhere gives
// the text of the whole up to where it was cut, give or take the blank that
// ends it.
std::string HtmlPartText(std::string_view html);

}  // namespace quillmere::messages
