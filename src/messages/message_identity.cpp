/*
 * Gives a stored message text an identity key taken from its header. SplitStoredText separates the
 * header, and FindHeaderField looks up each field, whose value is then normalised. A non-empty
 * Message-ID is the key; otherwise From, Date and Subject are joined by line breaks.
 */
#include "messages/message_identity.h"

#include "messages/header_decoder.h"
#include "messages/layer.h"

namespace quillmere::messages {

namespace {

// Leading and trailing blanks are dropped and inner runs become one space; for example, " A\tB  "
// gives "a b".
std::string Normalised(std::string_view value) {
    std::string out;
    bool blank = false;
    for (char c : value) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

std::string Field(std::string_view header, std::string_view name) {
    const auto value = FindHeaderField(header, name);
    // A missing field gives "", so a header with none of the three fields gets the key "\n\n".
    return value ? Normalised(*value) : std::string();
}

}  // namespace

SMessageIdentity IdentityOf(std::string_view stored) {
    const SMessageParts parts = SplitStoredText(stored);
    SMessageIdentity id;
    id.key = Field(parts.header, "message-id");
    // A Message-ID that is absent, or holds only blanks, falls through to the other three fields.
    if (!id.key.empty()) {
        id.byMessageId = true;
        return id;
    }
    // A line break cannot be in a normalised value, so it keeps the three
    // apart.
    id.key = Field(parts.header, "from") + "\n" + Field(parts.header, "date") + "\n" +
             Field(parts.header, "subject");
    return id;
}

}  // namespace quillmere::messages
