#pragma once
// The message record: one row of the Header window as typed fields, with
// the stored text and where the message lives; the status as a value with
// its cell words as the codec.
//
// The Header window's sheet stays the store (the grid's model and what is
// sorted); the operations read a row as an SMessage and write one.

#include <cstdint>
#include <string>
#include <string_view>

#include "messages/message_store.h"
#include "messages/layer.h"

namespace quillmere::sheet {
class CSheet;
}  // namespace quillmere::sheet

namespace quillmere::messages {

// A message's mark. The cell words are the codec, byte for byte:
//   None ""   Spam "SPAM"   SpamStar "SPAM*"   Keep "Keep"   KeepStar "Keep*"
//   UnsureStar "Unsure*"   Deleted "Deleted"   DeletedStar "Deleted*"
// The starred words are the Tarnwick's marks, the others the user's (and
// "Deleted" what a deletion leaves). "Unsure*" is the review band: the
// learned method could not call the message spam or good, and shows it for
// the user to judge; it does not begin with "SPAM", so nothing that deletes
// takes it (nor does an older version reading the offline file). Other is
// any other word, such as one an offline file brings; the record keeps it
// as it is.
enum class EMessageStatus {
    None, Spam, SpamStar, Keep, KeepStar, UnsureStar, Deleted, DeletedStar, Other
};

// The cell word of `status` ("" for None and Other).
std::string_view MessageStatusWord(EMessageStatus status);
// The status a cell word names; exact words only, anything else is Other.
EMessageStatus ParseMessageStatus(std::string_view word);

// A message named across connections: its account's id and its unique id
// on that account's server.
struct SMessageRef {
    std::string accountId;
    std::string uid;
    friend auto operator<=>(const SMessageRef&, const SMessageRef&) = default;
};

struct SMessage {
    EMessageStatus status = EMessageStatus::None;
    // The Status cell's word when `status` is Other ("" otherwise).
    std::string otherStatus;
    // The cells the parser fills from the stored text, as they stand.
    std::string from, subject, size, date, toCc, returnPath;
    // The account's label ("For"): what the window shows and what older
    // offline rows find the account by.
    std::string accountName;
    // Account id and UID. The UID is the UID cell; the id "" for a message
    // of an older offline file.
    SMessageRef ref;
    // The folder and its UIDVALIDITY, for protocols with folders ("" and 0
    // for POP3).
    std::string folder;
    std::uint32_t uidValidity = 0;
    // The stored text as the server sent it (see header_parser.h).
    std::string text;
    // The message number ("nROW"): the slot of its text and reasoning; 0
    // when it has none.
    long number = 0;

    // The Status cell's word.
    std::string StatusWord() const;
    void SetStatusWord(std::string_view word);
    // The status families, as the prefix tests of message_row.h read the
    // word: "SPAM" and "SPAM*" are marked for deletion, "Keep" and "Keep*"
    // kept, "Deleted" and "Deleted*" gone; "Unsure*" awaits the user's
    // review.
    bool MarkedSpam() const;
    bool Kept() const;
    bool Gone() const;
    bool InReview() const { return status == EMessageStatus::UnsureStar; }
    SMessagePlace Place() const { return {ref.accountId, folder, uidValidity}; }
    friend bool operator==(const SMessage&, const SMessage&) = default;
};

// The record of row `row` (an empty one outside the rows): its cells, and
// the text and place its number names in `store`.
// `withText` false leaves the text out, for a pass that reads only the
// cells and the place of many rows.
SMessage MessageOfRow(const CSheet& rows, const CMessageStore& store, int row, bool withText = true);
// Writes `message` as row `row`: the ten cells as the record holds them
// (nROW is its number), and its text and place under that number. Nothing
// is parsed: the cells are the record's.
void WriteMessageRow(CSheet& rows, CMessageStore& store, int row, const SMessage& message);

}  // namespace quillmere::messages
