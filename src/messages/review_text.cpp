/*
 * Picks the From, Subject and message text that a review shows: the header fields come from the
 * stored text when it has them, with the parser's forms as the fallback, and the server's status
 * line is cut from the front of the text.
 */
#include "messages/review_text.h"

#include "messages/header_decoder.h"
#include "messages/layer.h"

namespace quillmere::messages {

SReviewHeader ReviewHeaderOf(const std::string& storedText, const std::string& from,
                             const std::string& subject) {
    SReviewHeader shown{from, subject};
    // An empty stored text has no header to decode, so the parser's forms stand as they are.
    if (storedText.empty()) return shown;
    const SDisplayHeader decoded = DisplayHeaderOf(storedText);
    // Each field is replaced on its own: a text with a From but no Subject keeps the given
    // subject.
    if (!decoded.from.empty()) shown.from = decoded.from;
    if (!decoded.subject.empty()) shown.subject = decoded.subject;
    return shown;
}

std::string ReviewStoredText(const std::string& storedText) {
    // The status line as SplitStoredText knows it: "+OK" in any case, up to
    // its line feed.
    if (storedText.size() < 3 || storedText[0] != '+' ||
        (storedText[1] != 'O' && storedText[1] != 'o') ||
        (storedText[2] != 'K' && storedText[2] != 'k'))
        return storedText;
    // The line feed ends the status line, so a carriage return before it goes with it: "+OK 120
    // octets\r\nFrom: a" gives "From: a". A status line with no line feed leaves nothing to show.
    const std::size_t end = storedText.find('\n');
    return end == std::string::npos ? std::string() : storedText.substr(end + 1);
}

}  // namespace quillmere::messages
