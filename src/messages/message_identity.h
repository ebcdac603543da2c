#pragma once
// Which message a stored text is, as far as its header can tell: used to make
// sure that the message a server now lists under a unique id is the one that
// was marked under that id, before it is deleted. A server may hand an id on
// to another message (after its mailbox was rebuilt, or by a fault); the id
// alone would then delete the wrong mail.
//
// The key is the Message-ID when the header has one; otherwise From, Date
// and Subject together, since no single one of them tells messages apart.
// Values are compared as the check stores them: folded lines joined, runs of
// blanks made one, ASCII letters in lower case (the stored text is kept in
// lower case).

#include <string>
#include <string_view>
#include "messages/layer.h"

namespace quillmere::messages {

struct SMessageIdentity {
    bool byMessageId = false;   // the key is the Message-ID (else From, Date, Subject)
    std::string key;

    bool operator==(const SMessageIdentity& o) const {
        return byMessageId == o.byMessageId && key == o.key;
    }
    bool operator!=(const SMessageIdentity& o) const { return !(*this == o); }
};

// The identity of a stored text (or a TOP reply in the same form: an
// optional status line, the header, an empty line, the body).
SMessageIdentity IdentityOf(std::string_view stored);

}  // namespace quillmere::messages
