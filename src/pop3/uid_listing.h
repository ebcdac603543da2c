#pragma once
// The unique-id listing of a mailbox (the body of a "+" reply to UIDL).
//
// One rule for every use: a listing is trusted whole or not at all. The
// check lists rows by these ids and "Delete!" later finds each row's message
// again by its id, so both must read a listing the same way; a lenient
// reading for the check would hand out ids that the deletion then refuses
// (or, worse, read one line two ways). A listing is refused, with `fault`
// saying why, when it holds
//   - a line that is not "number blank id" (blanks around the id allowed),
//   - an id with a blank or a control byte inside,
//   - a message number outside 1 to the number of lines (in a fresh session
//     the server numbers its messages 1 to n without gaps, so the listing's
//     own length is the count to judge by),
//   - a message number or an id listed twice,
//   - or it was cut short.
// A refused listing names no message at all: the check lists its messages
// without an id ("0"), as for a server without UIDL, and a deletion finds
// nothing by id on that server.

#include <map>
#include <string>
#include <string_view>
#include "pop3/layer.h"

namespace quillmere::pop3 {

struct SUidListing {
    // Why the listing was refused; empty when it was read whole.
    std::string fault;
    std::map<long, std::string> idOfNumber;
    std::map<std::string, long, std::less<>> numberOfId;

    bool Valid() const { return fault.empty(); }
    // The id of message n; "0" when the listing has none (or was refused).
    std::string IdOf(long n) const;
    // The number of the message with exactly this id; 0 when none.
    long NumberOf(std::string_view id) const;
    std::size_t Size() const { return idOfNumber.size(); }
};

// Reads the listing's lines (after the status line, dots unstuffed, without
// the final "." line, as the reply reader gives a body). `cut`: the body was
// cut at its cap.
SUidListing ParseUidListing(std::string_view body, bool cut = false);

}  // namespace quillmere::pop3
